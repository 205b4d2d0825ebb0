// A live player on the real render manager: a device client thread sends a
// recorded stream through the real source and decode stage, the render
// manager's video and audio renders play it into a recording display and a
// silent audio sink, and the end of the stream drains every stage before
// the master thread lets the player go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/player/tests/fake_net_device_client.h"
#include "media/player/tests/live_render_run.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

NetDeviceClientFactory clientsOf(std::shared_ptr<test::Script> script) {
  return [script](const transport::SessionParam&, bool, transport::NetDeviceClient::Callback* callback,
                  transport::NetDeviceClient::CallbackQueue* queue) -> std::unique_ptr<NetDeviceClientPort> {
    return std::make_unique<test::FakeNetDeviceClient>(script, callback, queue);
  };
}

std::shared_ptr<test::Script> scriptOf(std::vector<uint8_t> stream) {
  auto script = std::make_shared<test::Script>();
  script->contentType = 0;
  script->bytes = std::move(stream);
  return script;
}

// A device client that hands over all of stream at once.
NetDeviceClientFactory wholeStream(std::vector<uint8_t> stream) { return clientsOf(scriptOf(std::move(stream))); }

TEST(LiveRender, PlaysOnTheRenderManagerAndDrainsAtTheStreamsEnd) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  // The player draws into a recording display: there is no platform EGL
  // display to prepare for its window.
  struct RecordingDisplaysOnly : render::RenderManagerWindows {
    void prepareDisplay(void*) override {}
  } manager;
  test::playLive(manager, wholeStream(zelmedia::readBytes(zelmedia::fixtureDir() / "av.ts")));
}

TEST(LiveRender, ABurstOverflowsTheAudioOnceAndSettlesWithASyncReset) {
  // The whole recording arriving at once is the device's burst.
  std::vector<uint8_t> stream = test::makeBurstStream(std::filesystem::absolute("live-burst-8k.ts"));
  ASSERT_FALSE(stream.empty());
  zeltest::LogCapture log;
  test::NotingRenderManager manager;
  test::playLive(manager, wholeStream(std::move(stream)));
  test::expectAudioOverflowOnce(log.Lines(), manager.Calls());
}

// The paused render takes no pictures, so its five-frame queue holds far less
// than the second a playback re-buffers: playing on rests on the packet
// queue filling up to what the source queues.
TEST(LiveRender, APlaybackRunDryPausesTheRenderAndBuffersAgainBeforePlayingOn) {
  // Video only: no audio can carry the play over the device's stall.
  const std::filesystem::path media = std::filesystem::absolute("playback-stall.ts");
  const std::string made = zelmedia::runCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 12 -pix_fmt yuv420p -c:v libx264"
      " -preset ultrafast -g 25 -bf 0 -x264-params log-level=none -an -f mpegts " +
      zelmedia::quote(media) + " 2>&1; echo rc=$?");
  ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
  auto script = scriptOf(zelmedia::readBytes(media));
  script->holdAt = script->bytes.size() / 6 / 188 * 188;  // two seconds in
  zeltest::LogCapture log;
  test::NotingRenderManager manager;
  script->atHold = [&manager] { manager.WaitFor("mode 2", std::chrono::seconds(20)); };
  test::playLive(manager, clientsOf(script), {}, 2);

  const std::vector<std::string> calls = manager.Calls();
  const auto firstPlay = std::find(calls.begin(), calls.end(), "mode 1");
  const auto pause = std::find(firstPlay, calls.end(), "mode 2");
  ASSERT_NE(pause, calls.end());
  EXPECT_NE(std::find(pause, calls.end(), "mode 1"), calls.end());
  // Between the pause and playing on, the video was buffered again: a
  // second, or a packet queue as full as the source fills it. A program is
  // found ready once per start, so the second finding is the re-buffer's.
  std::vector<std::string> readyLines;
  for (const std::string& line : log.Lines()) {
    if (line.find("video stream buffer ready") != std::string::npos) readyLines.push_back(line);
  }
  ASSERT_GE(readyLines.size(), 2u);
  const std::string& ready = readyLines[1];
  std::printf("%s\n", ready.c_str());
  const int buffered = test::bufferedAfter(ready, "buffer duration[");
  const int packets = test::bufferedAfter(ready, "es num[");
  EXPECT_TRUE(buffered >= 1000 || packets >= kSourceQueueLimit) << ready;
}

// Options that keep the position and the end (-1) and set the speed (0 keeps
// it too).
PlayOptions speed(int32_t num, int32_t den) {
  PlayOptions options;
  options.startTime = -1;
  options.endTime = -1;
  options.speedNum = num;
  options.speedDen = den;
  return options;
}

// Calls made at or after from.
std::vector<std::string> callsFrom(test::NotingRenderManager& manager, size_t from) {
  std::vector<std::string> calls = manager.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())));
  return calls;
}

bool madeInOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
  auto at = calls.begin();
  for (const std::string& call : wanted) {
    at = std::find(at, calls.end(), call);
    if (at == calls.end()) return false;
    ++at;
  }
  return true;
}

TEST(LiveRender, APlaybackSeeksAndChangesSpeedOnTheRenderManager) {
  // Each flush drops the packets queued, a few seconds: the stream is long
  // enough to leave pictures to show after four of them.
  const std::filesystem::path media = std::filesystem::absolute("playback-seek.ts");
  const std::string made = zelmedia::runCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
      " -t 24 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params log-level=none"
      " -c:a aac -ar 48000 -ac 1 -f mpegts " +
      zelmedia::quote(media) + " 2>&1; echo rc=$?");
  ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
  zeltest::LogCapture log;
  test::NotingRenderManager manager;
  constexpr auto kWait = std::chrono::seconds(10);
  test::playLive(manager, wholeStream(zelmedia::readBytes(media)), {}, 2, [&](Player& player) {
    ASSERT_TRUE(manager.WaitFor("mode 1", kWait));
    // A seek while paused flushes every stage to its end, then plays on.
    size_t from = manager.CallCount();
    ASSERT_TRUE(player.Pause(test::kHandle, test::kDataId));
    ASSERT_TRUE(manager.WaitFor("mode 2", kWait, from));
    from = manager.CallCount();
    const int finishedBefore = log.Count("Flush[1] finished");
    ASSERT_TRUE(player.ChangePlayOptions(speed(0, 0), test::kDataId));
    ASSERT_TRUE(manager.WaitFor("mode 1", kWait, from));
    EXPECT_EQ(log.Count("Flush[1] finished"), finishedBefore + 1);
    EXPECT_TRUE(madeInOrder(callsFrom(manager, from), {"flush", "reset", "mode 1"}));

    // Double speed: the device sends faster and the render drops its audio.
    ASSERT_TRUE(player.SetVolume(0.25f, test::kHandle, test::kDataId));
    from = manager.CallCount();
    ASSERT_TRUE(player.ChangePlayOptions(speed(2, 1), test::kDataId));
    ASSERT_TRUE(manager.WaitFor("speed 1", kWait, from));
    EXPECT_TRUE(madeInOrder(callsFrom(manager, from), {"update audio 0", "speed 1"}));
    // Back to normal speed: audio again, at the volume set before.
    from = manager.CallCount();
    ASSERT_TRUE(player.ChangePlayOptions(speed(1, 1), test::kDataId));
    ASSERT_TRUE(manager.WaitFor("speed 1", kWait, from));
    EXPECT_TRUE(madeInOrder(callsFrom(manager, from), {"update audio 1", "volume 0.25", "speed 1"}));
    // Half speed: the render slows down and audio stays off.
    from = manager.CallCount();
    ASSERT_TRUE(player.ChangePlayOptions(speed(1, 2), test::kDataId));
    ASSERT_TRUE(manager.WaitFor("speed 0.5", kWait, from));
    EXPECT_TRUE(madeInOrder(callsFrom(manager, from), {"update audio 0", "speed 0.5"}));
    const std::vector<std::string> calls = manager.Calls();
    std::printf("render calls:");
    for (const std::string& call : calls) std::printf(" [%s]", call.c_str());
    std::printf("\n");
  });
}

}  // namespace
}  // namespace vmedia::player
