// The network floor of a live start over a relay, as benchmarks measure it
// beside the road they time: a bare OpenSSL client on a fresh TLS
// connection to the simulated relay (TCP connect, TLS 1.3 handshake, one
// relay control request and its answer: three round trips). Header-only,
// so benchmark programs can use it without the GoogleTest support library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

// Milliseconds for the three round trips to the relay listening on
// 127.0.0.1:port, its leaf checked against the root at caPath for
// serverName; -1 when any step failed.
inline double relayTlsRoundTripsMs(uint16_t port, const std::string& caPath, const std::string& serverName) {
  using Clock = std::chrono::steady_clock;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return -1;
  SSL_CTX_load_verify_locations(ctx, caPath.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  double ms = -1;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // Small writes go out at once, so that the figure is round trips and
  // not the kernel's wait for an acknowledgement.
  const int on = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const auto start = Clock::now();
  SSL* ssl = nullptr;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, serverName.c_str());
    const std::string body = R"({"service":"getPrePostConnectLifetime"})";
    const std::string request = "POST /relaycontrol HTTP/1.1\r\nHost: " + serverName +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
      std::string answer;
      char chunk[4096];
      while (answer.find("\r\n\r\n") == std::string::npos || answer.find('}') == std::string::npos) {
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
      }
      if (answer.rfind("HTTP/1.1 200", 0) == 0) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
  }
  if (ssl != nullptr) SSL_free(ssl);
  if (fd >= 0) close(fd);
  SSL_CTX_free(ctx);
  return ms;
}

// count runs of the above into out; false (out partly filled) at the first
// that failed.
inline bool relayTlsRoundTripsRuns(int count, uint16_t port, const std::string& caPath, const std::string& serverName,
                                   std::vector<double>* out) {
  for (int i = 0; i < count; ++i) {
    const double ms = relayTlsRoundTripsMs(port, caPath, serverName);
    if (ms < 0) return false;
    out->push_back(ms);
  }
  return true;
}

// The other half of the anchor: the simulated device's own times from
// reading a start request to writing its first media part, from the
// "device-session first-part MS" lines of its output.
inline std::vector<double> deviceFirstPartMs(const std::vector<std::string>& lines) {
  static const std::string prefix = "device-session first-part ";
  std::vector<double> ms;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) ms.push_back(std::stod(line.substr(prefix.size())));
  }
  return ms;
}

}  // namespace zeltest
