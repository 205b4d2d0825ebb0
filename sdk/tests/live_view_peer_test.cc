// Live view as an integrator's C program gets it, on the simulated world's
// own road (nothing scripted): the installed library asks the cloud for the
// stream address, its relay client (relay mode 1) asks that address for a
// relay, the relay joins the stream to the world's device, and the device's
// live SMPTE bars play into the program's X11 window under Xvfb.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "net/gateway/tests/cloud_sim_fixture.h"
#include "sdk/tests/installed_client.h"
#include "tests/support/alsa_tone_capture.h"
#include "tests/support/private_loopback.h"
#include "tests/support/private_mount.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

using nlohmann::json;

struct Case {
  const char* name;
  const char* qrCode;
  const char* deviceId;
  const char* relayVersion;
  const char* streamingVersion;
};

// The world's devices' versions, as the cloud's device information gives
// them to an integrator; the unlisted ones are reached by their QR code.
json worldDevice(const json& world, const std::string& deviceId) {
  for (const char* list : {"devices", "unlistedDevices"}) {
    for (const json& device : world.value(list, json::array())) {
      if (device["deviceId"] == deviceId) return device;
    }
  }
  return json();
}

// Runs the C program against the world under Xvfb with the world's keys;
// extra are its arguments after the QR code. Gives its exit status.
int runClient(const std::string& client, const zeltest::XvfbServer& xvfb, const json& keys, const std::string& env,
              const std::string& extra, std::string* output) {
  const bool sanitized = !std::string(ZEL_SDK_SANITIZE).empty();
  return zeltest::runCommand(
      (sanitized ? "LSAN_OPTIONS=suppressions=" +
                       zeltest::shellQuoted(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/support/mesa_lsan.supp") +
                       ":print_suppressions=0 "
                 : std::string()) +
          env + " DISPLAY=" + xvfb.display() +
          " ZELSIM_ACCESS_KEY=" + zeltest::shellQuoted(keys["accessKey"].get<std::string>()) +
          " ZELSIM_SECRET_KEY=" + zeltest::shellQuoted(keys["secretKey"].get<std::string>()) + " " +
          zeltest::shellQuoted(client) + " " + extra + " 2>&1",
      output);
}

// The value the program printed after "key ", or "".
std::string printedValue(const std::string& output, const std::string& key) {
  const size_t at = output.find("\n" + key + " ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size() + 2;
  return output.substr(from, output.find('\n', from) - from);
}

// What ffprobe reads in the file the program printed: its container
// (ffprobe's format name) and "codec,width,height" of its first stream.
void expectMedia(const std::string& path, const std::string& format, const std::string& stream) {
  SCOPED_TRACE(path);
  ASSERT_FALSE(path.empty());
  std::string probe;
  EXPECT_EQ(zeltest::runCommand("ffprobe -v error -show_entries format=format_name:stream=codec_name,width,height "
                                "-of csv=p=0 " +
                                    zeltest::shellQuoted(path),
                                &probe),
            0);
  EXPECT_NE(probe.find(stream), std::string::npos) << probe;
  EXPECT_NE(probe.find(format), std::string::npos) << probe;
  std::printf("%s: %s", path.c_str(), probe.c_str());
}

// Whether a stream socket connects to the Unix address path (a leading '@'
// names an abstract one).
bool unixConnects(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = 0;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The program's server lives in the test's network namespace, where a
// fresh number is always 0, while the host's server of that number owns
// /tmp/.X11-unix/X0. Taking the file over would send the host server's
// clients in other namespaces to this one (a window on another test's
// screen stayed black, and that test's end broke the connection); the
// program must reach its own server all the same.
TEST(LiveViewDisplayTest, TheProgramsServerLeavesTheSharedSocketFileAlone) {
  const std::string report = zeltest::runInChildProcess([]() -> std::string {
    const std::string folder = "/tmp/.X11-unix";
    ::mkdir(folder.c_str(), 01777);
    if (std::string r = zeltest::mountPrivateTmpfs(folder, "1m"); !r.empty()) return r;
    if (!zeltest::enterPrivateLoopback()) return "SKIP: no network namespace of our own";
    // The host server's file: bound, never listening, so a client sent
    // there is refused at once.
    const std::string file = folder + "/X0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.data(), file.size());
    const int hostSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (hostSocket < 0 || ::bind(hostSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return "could not bind " + file;
    }
    struct stat before {};
    ::stat(file.c_str(), &before);
    std::string failure;
    {
      zeltest::XvfbServer xvfb(320, 200, 10000, zeltest::XvfbServer::kOwnNetwork);
      struct stat after {};
      if (!xvfb.started()) {
        failure = "Xvfb did not start";
      } else if (xvfb.display() != ":0") {
        failure = "a fresh namespace gave " + xvfb.display();
      } else if (::stat(file.c_str(), &after) != 0 || after.st_ino != before.st_ino) {
        failure = "the server replaced the host server's socket file";
      } else if (!unixConnects("@" + file)) {
        failure = "the program's namespace does not reach its server";
      } else if (unixConnects(file)) {
        failure = "the socket file leads to a server";
      }
    }
    ::close(hostSocket);
    return failure;
  });
  if (report.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The C program built on the installed header, Xvfb, and the world's
// cloud, relay and stream device, as every test here needs them.
class LiveViewPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = vsdk::test::installAndBuildClient(
        temp_.path().string(), "live_view_client.c",
        std::string("$(pkg-config --cflags --libs x11)") + vsdk::test::drawingClientFlags());
    ASSERT_FALSE(client_.empty());
    zeltest::enterPrivateLoopback();
    // The program runs in this namespace: its server must be one it reaches
    // here, not whichever server holds the number's socket file.
    xvfb_ = std::make_unique<zeltest::XvfbServer>(1280, 720, 10000, zeltest::XvfbServer::kOwnNetwork);
    ASSERT_TRUE(xvfb_->started());
    setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
    sim_ = std::make_unique<zeltest::SimProcess>(std::vector<std::string>{"cloud", "relay", "device-session"});
    unsetenv("ZELSIM_CLOUD_API_PORT");
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    std::ifstream worldFile(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/sim/world.json");
    world_ = json::parse(worldFile);
  }

  std::unique_ptr<zeltest::XvfbServer> xvfb_;
  zeltest::ScopedTempDir temp_;
  std::string client_;
  std::unique_ptr<zeltest::SimProcess> sim_;
  json world_;
};

TEST_F(LiveViewPeerTest, TheCProgramPlaysTheDevicesBarsThroughTheRelay) {
  const zeltest::XvfbServer& xvfb = *xvfb_;
  const zeltest::ScopedTempDir& temp = temp_;
  const std::string& client = client_;
  zeltest::SimProcess& sim = *sim_;
  ASSERT_EQ(sim.Port("cloud-api"), 18443);
  const json& world = world_;
  const json keys = world["credentials"]["api"];

  const Case cases[] = {
      {"relay 1.3, streaming 1.0", "SIMQR000000000001", "simdev0001", "1.3", "1.0"},
      // A WebSocket relay stream carrying MULTITRANS: RTP from the device.
      {"relay 2.0, streaming 2.0", "SIMQR000000000200", "simdev0200", "2.0", "2.0"},
  };
  int64_t requestsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row reads only the logs and requests of its own run.
    const size_t logFrom = sim.OutputLines().size();
    const json device = worldDevice(world, c.deviceId);
    ASSERT_EQ(device.value("relayVersion", ""), c.relayVersion);
    ASSERT_EQ(device.value("streamingVersion", ""), c.streamingVersion);
    const std::string folder = (temp.path() / (std::string("media-") + c.deviceId)).string();
    std::filesystem::create_directories(folder);
    std::string output;
    const int status = runClient(
        client, xvfb, keys, "",
        std::string(c.qrCode) + " " + c.relayVersion + " " + c.streamingVersion + " " + zeltest::shellQuoted(folder),
        &output);
    std::printf("%s", output.c_str());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("ALL OK"), std::string::npos) << output;
    // The recording is an MP4 of the stream, the snapshot a JPEG of its
    // picture.
    expectMedia(printedValue(output, "record-file"), "mov,mp4", "h264,640,360");
    expectMedia(printedValue(output, "snapshot-file"), "image2", "mjpeg,640,360");

    // The device saw the preview start and then its client go.
    const auto logged = [&](const std::string& text) {
      const std::vector<std::string> lines = sim.OutputLines();
      for (size_t i = logFrom; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(logged("device-session start preview"));
    EXPECT_TRUE(zeltest::waitFor([&] { return logged("device-session end session 17 client closed"); }, 5000));
    std::string log;
    const std::vector<std::string> lines = sim.OutputLines();
    for (size_t i = logFrom; i < lines.size(); ++i) {
      if (lines[i].rfind("device-session", 0) == 0 || lines[i].rfind("relay-forward", 0) == 0) {
        log += lines[i] + "\n";
      }
    }
    std::printf("%s", log.c_str());

    // The stream request of the row's relay version: relay 2.0 asks for a
    // WebSocket upgrade, 1.3 for a plain stream.
    int streamRequests = 0;
    for (size_t i = logFrom; i < lines.size(); ++i) {
      if (lines[i].rfind("relay-request ", 0) != 0) continue;
      const json request = json::parse(lines[i].substr(14), nullptr, false);
      if (!request.is_object() || request.value("path", "").rfind("/relayservice", 0) != 0) continue;
      const std::string upgrade = request["headers"].value("Upgrade", "");
      std::printf("relay stream request %s %s upgrade '%s'\n", request.value("method", "").c_str(),
                  request.value("path", "").c_str(), upgrade.c_str());
      EXPECT_EQ(upgrade, std::string(c.relayVersion) == "2.0" ? "websocket" : "");
      ++streamRequests;
    }
    EXPECT_EQ(streamRequests, 1);

    // Relay mode 1: the relay was asked at the stream address itself, with
    // its query; tryType 1: no other pipe kind was tried.
    const json requests = vnet::gateway::test::simControl(sim.Port("cloud-control"), "GET",
                                                          "/__sim/requests?since=" + std::to_string(requestsBefore));
    int relayAsks = 0;
    for (const json& entry : requests["requests"]) {
      requestsBefore = std::max(requestsBefore, entry.value("seq", int64_t{0}));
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

// Playback through the exports on the world's road: the program views the
// first device live and then, on the same handle, plays back the first
// recording the video search gives for 2024-03-05. The device's log shows
// what the library asked: the search's user identifier as client, the
// types {5, 1, 7} reduced by typeMode 1 to 1 and 2, speed 2/1, which ends
// the recording the program runs, and the seek a day later held to
// 23:59:59 UTC+8 of the start's day whatever the local zone.
TEST_F(LiveViewPeerTest, TheSameHandlePlaysBackARecordingTheSearchFound) {
  const zeltest::XvfbServer& xvfb = *xvfb_;
  const zeltest::ScopedTempDir& temp = temp_;
  const std::string& client = client_;
  zeltest::SimProcess& sim = *sim_;
  const json& world = world_;
  const json keys = world["credentials"]["api"];
  const std::string userId = std::to_string(world["media"]["userId"].get<int64_t>());

  // 1709596800 is 2024-03-05 00:00 UTC+8: its day ends at 1709654399.
  constexpr int64_t kStart = 1709596800;
  constexpr int64_t kEnd = 1709600400;
  constexpr int64_t kDayEnd = 1709654399;
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    const size_t logFrom = sim.OutputLines().size();
    const std::string folder = (temp.path() / (std::string("media-") + zone[0])).string();
    std::filesystem::create_directories(folder);
    std::string output;
    const int status = runClient(client, xvfb, keys, std::string("TZ=") + zone,
                                 "SIMQR000000000001 1.3 1.0 " + zeltest::shellQuoted(folder) + " 20240305", &output);
    std::printf("%s", output.c_str());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("ALL OK"), std::string::npos) << output;
    EXPECT_EQ(printedValue(output, "playback"), std::to_string(kStart) + " " + std::to_string(kEnd));
    EXPECT_EQ(printedValue(output, "seek-asked"), std::to_string((kStart + 86400 + 600) * 1000));

    const auto loggedSince = [&](const std::string& text) {
      const std::vector<std::string> lines = sim.OutputLines();
      for (size_t i = logFrom; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(loggedSince("device-session start preview"));
    EXPECT_TRUE(loggedSince("device-session playback " + std::to_string(kStart) + "-" + std::to_string(kEnd) +
                            " client " + userId + " types 1,2 speed 1/1"));
    EXPECT_TRUE(zeltest::waitFor([&] { return loggedSince("device-session seek " + std::to_string(kDayEnd)); }, 5000));
    EXPECT_TRUE(zeltest::waitFor([&] { return loggedSince("device-session speed 2/1"); }, 5000));
    // The speed change ended the recording the program ran: a whole MP4
    // of the played recording.
    expectMedia(printedValue(output, "playback: record-file"), "mov,mp4", "h264,640,360");
    const std::vector<std::string> lines = sim.OutputLines();
    for (size_t i = logFrom; i < lines.size(); ++i) {
      if (lines[i].rfind("device-session playback", 0) == 0 || lines[i].rfind("device-session seek", 0) == 0 ||
          lines[i].rfind("device-session speed", 0) == 0 || lines[i].rfind("device-session command", 0) == 0) {
        std::printf("%s\n", lines[i].c_str());
      }
    }
  }
}

// Two-way talk through the exports while the program views the device
// live: the device's microphone takes {8000, 16000} Hz and its speaker
// {16000}, so the library sends 16 kHz mu-law; ALSA's default capture is a
// 1 kHz tone, and the device names the tone it decodes from what it heard.
TEST_F(LiveViewPeerTest, TwoWayTalkReachesTheDeviceAsTheCapturedTone) {
  zeltest::SimProcess& sim = *sim_;
  const json keys = world_["credentials"]["api"];
  const std::string folder = (temp_.path() / "media-talk").string();
  std::filesystem::create_directories(folder);
  const std::string tone = zeltest::toneCaptureEnvironment(temp_.path(), 1000);
  ASSERT_FALSE(tone.empty());
  std::string output;
  const int status = runClient(client_, *xvfb_, keys, tone,
                               "SIMQR000000000001 1.3 1.0 " + zeltest::shellQuoted(folder) + " talk", &output);
  std::printf("%s", output.c_str());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("ALL OK"), std::string::npos) << output;
  // The talk started (2) and then ended (4 to 6), nothing after the end.
  const std::string states = printedValue(output, "talk states");
  EXPECT_TRUE(std::regex_search(states, std::regex(R"(\(2, 0\)( \(\d+, -?\d+\))* \([456], -?\d+\)$)"))) << states;
  // The library's account of the voice it sends: G.711 mu-law (211), 16 kHz.
  EXPECT_NE(output.find("talk to SIMQR000000000001: codec 211 at 16000 Hz"), std::string::npos);

  // The device names its tone when the talk's session closes.
  const std::regex heard(R"(device-session talk tone ([0-9.]+) Hz rate (\d+) samples (\d+))");
  std::smatch found;
  std::string line;
  EXPECT_TRUE(zeltest::waitFor(
      [&] {
        for (const std::string& each : sim.OutputLines()) {
          if (std::regex_search(each, found, heard)) {
            line = each;
            return true;
          }
        }
        return false;
      },
      10000));
  for (const std::string& each : sim.OutputLines()) {
    if (each.rfind("device-session", 0) == 0 && each.find("talk") != std::string::npos) {
      std::printf("%s\n", each.c_str());
    }
  }
  ASSERT_FALSE(line.empty()) << "the device named no tone";
  std::regex_search(line, found, heard);
  EXPECT_NEAR(std::stod(found[1].str()), 1000.0, 10.0) << line;
  EXPECT_EQ(found[2].str(), "16000") << line;
  // At least a second of voice.
  EXPECT_GE(std::stoi(found[3].str()), 16000) << line;
}

}  // namespace
