// The library as an integrator gets it: installed into a prefix, found
// through pkg-config by a C99 program that is built against nothing else,
// and run against the simulated platform at the library's built-in
// endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "sdk/tests/installed_client.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;

using zeltest::shellQuoted;

using zeltest::runCommand;

// GET of a path on a plain-HTTP loopback port; the body, or "" on failure.
std::string httpGet(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t head = reply.find("\r\n\r\n");
  return head == std::string::npos ? "" : reply.substr(head + 4);
}

TEST(InstalledPackageTest, CProgramBuiltThroughPkgConfigTalksToTheSimulatedPlatform) {
  zeltest::ScopedTempDir temp;
  std::string libdir;
  const std::string client = vsdk::test::installAndBuildClient(temp.path().string(), "c99_client.c", "", &libdir);
  ASSERT_FALSE(client.empty());
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "prefix/include/ZELCloudSDK.h"));
  EXPECT_TRUE(std::filesystem::exists(libdir + "/libZELCloudSDK.so.1"));
  EXPECT_TRUE(std::filesystem::exists(libdir + "/cmake/ZELCloudSDK/ZELCloudSDKConfig.cmake"));

  // The library's built-in endpoint is the simulated platform's fixed port;
  // a loopback of our own keeps anything else on the machine off it.
  zeltest::enterPrivateLoopback();
  setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
  zeltest::SimProcess sim({"cloud"});
  unsetenv("ZELSIM_CLOUD_API_PORT");
  ASSERT_TRUE(sim.ready()) << sim.error();
  ASSERT_EQ(sim.Port("cloud-api"), 18443);

  std::ifstream worldFile(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/sim/world.json");
  const json keys = json::parse(worldFile)["credentials"]["api"];
  std::string output;
  const int status = runCommand("ZELSIM_ACCESS_KEY=" + shellQuoted(keys["accessKey"].get<std::string>()) +
                                    " ZELSIM_SECRET_KEY=" + shellQuoted(keys["secretKey"].get<std::string>()) + " " +
                                    shellQuoted(client),
                                &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("ALL OK"), std::string::npos) << output;

  // Each instance signed with its own terminal identifier.
  const json log = json::parse(httpGet(sim.Port("cloud-control"), "/__sim/requests"));
  const std::regex guid("TerminalId=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})");
  std::set<std::string> terminals;
  int added = 0;
  for (const json& entry : log["requests"]) {
    if (entry["target"] != "/wexa/open/resource/v1/addRegion") continue;
    for (const json& header : entry["headers"]) {
      std::smatch match;
      const std::string value = header[1];
      if (header[0] == "X-Authorization" && std::regex_search(value, match, guid)) terminals.insert(match[1]);
    }
    if (entry["status"] == 200 && entry["answer"]["error_code"] == 0) ++added;
  }
  EXPECT_EQ(added, 3) << log.dump();
  EXPECT_EQ(terminals.size(), 2u) << log.dump();
}

}  // namespace
