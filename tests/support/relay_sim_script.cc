/*
 * Talks to the simulated relay in two directions: postRelayScript sends it a script as one
 * hand-written HTTP request, and relayRequests turns the marked JSON lines of its output into
 * RelayRequestLine values. Neither keeps state between calls, so each relayRequests call parses
 * the whole output again.
 */
#include "tests/support/relay_sim_script.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace zeltest {

std::string RelayRequestLine::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::string();
}

std::string RelayRequestLine::Command() const {
  if (path.rfind("/relaycontrol", 0) != 0) return std::string();
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which fails
  // is_object and gives "".
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("service") || !parsed["service"].is_string()) return std::string();
  return parsed["service"].get<std::string>();
}

bool postRelayScript(uint16_t controlPort, const std::string& json, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(controlPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (ok) {
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(json.size()) +
                                "\r\nConnection: close\r\n\r\n" + json;
    // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer into an
    // error here instead of a SIGPIPE that would end the test program.
    ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  // The request asks for "Connection: close", so reading until recv returns 0 collects the whole
  // answer without parsing its length.
  std::string answer;
  char chunk[512];
  ssize_t n = 0;
  while (ok && (n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
  close(fd);
  return ok && answer.rfind("HTTP/1.1 200", 0) == 0;
}

std::vector<RelayRequestLine> relayRequests(const SimProcess& sim) {
  static const std::string kPrefix = "relay-request ";
  std::vector<RelayRequestLine> lines;
  for (const std::string& line : sim.OutputLines()) {
    if (line.rfind(kPrefix, 0) != 0) continue;
    const nlohmann::json parsed = nlohmann::json::parse(line.substr(kPrefix.size()), nullptr, false);
    // A marked line whose rest is not a JSON object is skipped, not reported.
    if (!parsed.is_object()) continue;
    RelayRequestLine request;
    request.listener = parsed.value("listener", "");
    request.method = parsed.value("method", "");
    request.path = parsed.value("path", "");
    request.body = parsed.value("body", "");
    if (parsed.contains("headers") && parsed["headers"].is_object()) {
      // The JSON object keeps its keys sorted, so headers come out in name order. A value that is
      // not a string is stored as its JSON text, the number 5 as "5".
      for (const auto& [name, value] : parsed["headers"].items()) {
        request.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
    lines.push_back(std::move(request));
  }
  return lines;
}

}  // namespace zeltest
