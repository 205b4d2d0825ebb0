// Live view as an integrator's C program gets it: the installed library
// asks the simulated cloud for the stream address, its relay client (relay
// mode 1) asks that address for a relay, the simulated relay joins the
// stream to the simulated device session, and the device's SMPTE bars play
// into the program's X11 window under Xvfb.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/gateway/tests/cloud_sim_fixture.h"
#include "sdk/tests/installed_client.h"
#include "tests/support/private_loopback.h"
#include "tests/support/relay_sim_script.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

using nlohmann::json;

// Ten seconds of SMPTE bars (H.264 640x360) with 16 kHz AAC as the device
// streams them: MPEG-TS.
std::string makeBarsStream(const std::string& dir) {
  const std::string ts = dir + "/bars.ts";
  std::string output;
  const int rc = zeltest::runCommand(
      "ffmpeg -v error -y -f lavfi -i smptebars=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 "
      "-t 10 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params log-level=none -c:a aac "
      "-ar 16000 -ac 1 -f mpegts " + zeltest::shellQuoted(ts),
      &output);
  return rc == 0 ? ts : "";
}

std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct Case {
  const char* name;
  const char* qrCode;
  const char* deviceId;
  const char* relayVersion;
  const char* streamingVersion;
};

TEST(LiveViewPeerTest, TheCProgramPlaysTheDevicesBarsThroughTheRelay) {
  zeltest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  zeltest::ScopedTempDir temp;
  const std::string client = vsdk::test::installAndBuildClient(temp.path().string(), "live_view_client.c",
                                                              "$(pkg-config --cflags --libs x11)");
  ASSERT_FALSE(client.empty());
  const std::string media = makeBarsStream(temp.path().string());
  ASSERT_FALSE(media.empty());

  zeltest::enterPrivateLoopback();
  setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
  zeltest::SimProcess sim({"cloud", "relay", "device-session"});
  unsetenv("ZELSIM_CLOUD_API_PORT");
  ASSERT_TRUE(sim.ready()) << sim.error();
  ASSERT_EQ(sim.Port("cloud-api"), 18443);

  std::ifstream worldFile(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/sim/world.json");
  const json keys = json::parse(worldFile)["credentials"]["api"];

  const Case cases[] = {
      {"relay 1.3, streaming 1.0", "SIMQR000000000001", "simdev0001", "1.3", "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relay = "https://localhost:" + std::to_string(sim.Port("relay"));
    const json placed = {{"error_code", 0},
                         {"result",
                          {{"relayVersion", c.relayVersion},
                           {"cookie", "cookie-1"},
                           {"token", "relay-token"},
                           {"clientUUID", "uuid-1"},
                           {"url", relay + "/relayservice?deviceid=" + c.deviceId + "&type=video&resolution=HD"}}}};
    ASSERT_TRUE(vnet::gateway::test::simControl(sim.Port("cloud-control"), "POST",
                                                "/__sim/relay?path=/vms/open/webServer/v1/requestRelayUrl&answers=" +
                                                    percentEncoded(json::array({placed}).dump()))
                    .is_object());
    const json forward = {{"status", 200},
                          {"headers", {{"Content-Type", "multipart/mixed; boundary=device-session-boundary"}}},
                          {"forward",
                           {{"port", sim.Port("stream-device")},
                            {"scenario", {{"mode", "device-session"}, {"version", 3}, {"clock", true}, {"media", media}}}}}};
    ASSERT_TRUE(zeltest::postRelayScript(sim.Port("relay-control"), json{{"stream", json::array({forward})}}.dump()));

    std::string output;
    const int status = zeltest::runCommand(
        "DISPLAY=" + xvfb.display() + " ZELSIM_ACCESS_KEY=" + zeltest::shellQuoted(keys["accessKey"].get<std::string>()) +
            " ZELSIM_SECRET_KEY=" + zeltest::shellQuoted(keys["secretKey"].get<std::string>()) + " " +
            zeltest::shellQuoted(client) + " " + c.qrCode + " " + c.relayVersion + " " + c.streamingVersion + " 2>&1",
        &output);
    std::printf("%s", output.c_str());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("ALL OK"), std::string::npos) << output;
    // The device saw the preview start and then its client go.
    const auto logged = [&](const std::string& text) {
      for (const std::string& line : sim.OutputLines()) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(logged("device-session start preview"));
    EXPECT_TRUE(zeltest::waitFor([&] { return logged("device-session end session 17 client closed"); }, 5000));
    std::string log;
    for (const std::string& line : sim.OutputLines()) {
      if (line.rfind("device-session", 0) == 0 || line.rfind("relay-forward", 0) == 0) log += line + "\n";
    }
    std::printf("%s", log.c_str());

    // Relay mode 1: the relay was asked at the stream address itself, with
    // its query; tryType 1: no other pipe kind was tried.
    const json requests = vnet::gateway::test::simControl(sim.Port("cloud-control"), "GET", "/__sim/requests");
    int relayAsks = 0;
    for (const json& entry : requests["requests"]) {
      const std::string target = entry.value("target", "");
      std::printf("cloud %s\n", target.c_str());
      if (target.rfind("/vms/open/webServer/v1/requestRelayUrl?deviceId=", 0) == 0) {
        EXPECT_NE(target.find("deviceId=" + std::string(c.deviceId) + "&channelId=1&streamType=video"),
                  std::string::npos);
        ++relayAsks;
      }
      EXPECT_EQ(target.find("P2P"), std::string::npos) << target;
      EXPECT_EQ(target.find("/wexa/relay"), std::string::npos) << target;
    }
    EXPECT_EQ(relayAsks, 1);
  }
}

}  // namespace
