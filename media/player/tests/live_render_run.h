// Shared by the live render suites: one live player on the real render
// manager, run to its end, and the render manager noting what the engine
// told it about buffering.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/master_thread.h"
#include "media/player/player.h"
#include "media/render/render_manager_windows.h"
#include "media/render/tests/recording_display.h"
#include "standins/dsound/dsound_output.h"
#include "standins/window/native_window.h"

namespace vmedia::player::test {

inline constexpr int32_t kDataId = 1;
inline constexpr int64_t kHandle = 77;

struct LiveSeen {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<bool> ended{false};
  int32_t reason = 99;
};

// The real render manager, noting the buffer reports and sync resets the
// engine sends it, in order, before carrying them out.
class NotingRenderManager : public render::RenderManagerWindows {
 public:
  // These players draw into recording displays, not through EGL: a start's
  // set-up of the platform display for its window has nothing to prepare.
  void prepareDisplay(void*) override {}
  int setRenderMode(int64_t handle, unsigned mode) override {
    Note("mode " + std::to_string(mode));
    return RenderManagerWindows::setRenderMode(handle, mode);
  }
  void resetSync(int64_t handle) override {
    Note("reset");
    RenderManagerWindows::resetSync(handle);
  }
  void updateProgram(const render::RenderProgram& program) override {
    Note(std::string("update audio ") + (program.audioQueue ? "1" : "0"));
    RenderManagerWindows::updateProgram(program);
  }
  void setSyncSpeed(int64_t handle, float speed) override {
    Note("speed " + formatted(speed));
    RenderManagerWindows::setSyncSpeed(handle, speed);
  }
  void setVolume(int64_t handle, float volume) override {
    Note("volume " + formatted(volume));
    RenderManagerWindows::setVolume(handle, volume);
  }
  int flush(int64_t handle) override {
    Note("flush");
    return RenderManagerWindows::flush(handle);
  }
  void setBufferStatus(int64_t handle, int videoStatus, int audioStatus) override {
    Note("buffer " + std::to_string(videoStatus) + " " + std::to_string(audioStatus));
    RenderManagerWindows::setBufferStatus(handle, videoStatus, audioStatus);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Waits up to timeout for call, made at or after index from; true when
  // it was made.
  bool WaitFor(const std::string& call, std::chrono::milliseconds timeout, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return made_.wait_for(lock, timeout, [&] {
      return from <= calls_.size() &&
             std::find(calls_.begin() + static_cast<std::ptrdiff_t>(from), calls_.end(), call) != calls_.end();
    });
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  static std::string formatted(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
  }
  void Note(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    made_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable made_;
  std::vector<std::string> calls_;
};

// Plays one player (live unless playType says otherwise) whose device clients factory makes, with params,
// into a virtual window and an audio sink (silent unless sink says otherwise) until the player ends;
// checks the set-up, the start, the drain's reason and that the master
// thread lets the player go. whilePlaying, when given, runs on the caller's
// thread once the program plays, with the player still held (a recording
// starts there, for instance). start goes to the source's start (its first
// field turns the media cache on). shownBefore, when given, gets the time
// of the last picture shown before whilePlaying ran.
inline void playLive(render::RenderManagerWindows& manager, NetDeviceClientFactory factory,
                     transport::SessionParam params = {}, int32_t playType = 1,
                     const std::function<void(Player&)>& whilePlaying = {}, StartParams start = {},
                     vutil::platform::RenderSinkFactory sink = {}, int64_t* shownBefore = nullptr) {
  render::testing::RecordingDisplays displays;
  if (!sink) sink = [] { return vutil::platform::makeNullRenderSink(); };
  vutil::platform::setRenderSinkFactory(std::move(sink));
  vutil::platform::NativeWindow window = vutil::platform::createVirtualWindow(320, 240);
  LiveSeen seen;
  {
    ScopedEngineRenderManager scope(manager);
    // A failed check returns early: the players must still stop before the
    // window, the render manager and the caller's fakes go.
    struct StopPlayers {
      ~StopPlayers() { MasterThread::Destroy(); }
    } stopPlayers;
    auto player = std::make_shared<Player>(false);
    std::weak_ptr<Player> weak = player;
    player->SetStatusFunction(
        [&seen, weak](Player::StatusType type, const MediaID& id, void*) {
          auto self = weak.lock();
          if (!self) return;
          std::lock_guard<std::mutex> lock(seen.mutex);
          if (type == Player::kStatusStreamState) {
            seen.events.push_back("stream " + std::to_string(self->GetStreamState(id).status));
          } else if (type == Player::kStatusRunState && self->GetProgramRunState(kDataId).status == 0) {
            seen.reason = self->GetProgramRunState(kDataId).error;
            seen.ended = true;
          }
        },
        nullptr);
    player->SetEngineMode(1, kDataId);
    player->SetPlayType(playType, kDataId);
    player->SetRenderHandles(kDataId, {{-1, kHandle}});
    player->SetChannelParams(kDataId, {{-1, reinterpret_cast<intptr_t>(window)}});
    player->SetupDataSource(std::make_shared<DataSourceNetDevice>(std::move(params), false, std::move(factory)), 1,
                            kDataId);
    player->RestartSource(std::move(start), kDataId);
    ASSERT_TRUE(player->Start());
    int shown = 0;
    auto countShown = [&] {
      for (const std::string& line : displays.log->take()) {
        const size_t at = line.find("show ");
        if (at == std::string::npos) continue;
        ++shown;
        if (shownBefore != nullptr && line.compare(at + 5, 4, "none") != 0) {
          *shownBefore = std::atoll(line.c_str() + at + 5);
        }
      }
    };
    if (whilePlaying) {
      // Playing means a picture on the window, not only the program's report.
      const auto playing = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (shown == 0 && std::chrono::steady_clock::now() < playing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        countShown();
      }
      ASSERT_GT(shown, 0);
      countShown();
      shownBefore = nullptr;
      whilePlaying(*player);
    }
    player.reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen.ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen.ended.load());
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      // Set up, then playing once buffered, then finished with the end of
      // the stream as its reason.
      ASSERT_GE(seen.events.size(), 2u);
      EXPECT_EQ(seen.events.front(), "stream 1");
      EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "stream 2"), seen.events.end());
      EXPECT_EQ(seen.reason, 1);
    }
    countShown();
    EXPECT_GT(shown, 0);
    const auto dropDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weak.expired() && std::chrono::steady_clock::now() < dropDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(weak.expired());
  }
  vutil::platform::destroyVirtualWindow(window);
  vutil::platform::setRenderSinkFactory({});
}

// The milliseconds a buffer log line reports after marker ("[a:" or the
// "normal " of the audio line); -1 when it has none.
inline int bufferedAfter(const std::string& line, const std::string& marker) {
  const size_t at = line.find(marker);
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + marker.size());
}

// Checks the audio buffer log lines of a burst: an overflow above the
// 1,000 ms limit is reported once, until the buffer is normal again at or
// below 500 ms (a second wave of the burst may overflow again after that);
// the render hears each overflow once and resets its sync after the last
// return to normal. Prints the figures of the first overflow.
inline void expectAudioOverflowOnce(const std::vector<std::string>& lines, const std::vector<std::string>& calls) {
  std::vector<int> overflowAt;
  std::vector<int> normalAt;
  for (const std::string& line : lines) {
    if (line.find("audio buffer overflow") != std::string::npos) {
      EXPECT_EQ(overflowAt.size(), normalAt.size()) << "overflow reported again without normal between: " << line;
      overflowAt.push_back(bufferedAfter(line, "[a:"));
    } else if (line.find("audio buffer normal ") != std::string::npos && overflowAt.size() > normalAt.size()) {
      normalAt.push_back(bufferedAfter(line, "audio buffer normal "));
    }
  }
  ASSERT_FALSE(overflowAt.empty());
  ASSERT_EQ(normalAt.size(), overflowAt.size());
  for (size_t i = 0; i < overflowAt.size(); ++i) {
    EXPECT_GT(overflowAt[i], 1000);
    EXPECT_GE(normalAt[i], 0);
    EXPECT_LE(normalAt[i], 500);
  }
  std::printf("audio overflow at %d ms, normal again at %d ms (%zu overflow(s))\n", overflowAt[0], normalAt[0],
              overflowAt.size());
  EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "buffer -1 2")), overflowAt.size());
  const auto last = std::find(calls.rbegin(), calls.rend(), "buffer -1 2");
  ASSERT_NE(last, calls.rend());
  EXPECT_NE(std::find(calls.rbegin(), last, "reset"), last);
}

// The bytes command wrote to media; empty when it failed (its output is
// printed).
inline std::vector<uint8_t> makeStream(const std::filesystem::path& media, const std::string& command) {
  const std::string made = zelmedia::runCommand(command + " 2>&1; echo rc=$?");
  if (made.find("rc=0") == std::string::npos) {
    std::printf("fixture failed: %s\n", made.c_str());
    return {};
  }
  return zelmedia::readBytes(media);
}

// An H.264 + AAC recording with camera audio at 8 kHz: 1,024 samples are
// 128 ms, so the ten frames of the audio queue hold more than the 1,000 ms
// a live player allows. Empty when ffmpeg failed (the reason is printed).
inline std::vector<uint8_t> makeBurstStream(const std::filesystem::path& media) {
  return makeStream(media,
                    "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                    "sine=frequency=440:sample_rate=8000 -t 6 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25"
                    " -bf 0 -x264-params log-level=none -c:a aac -ar 8000 -ac 1 -f mpegts " +
                        zelmedia::quote(media));
}

}  // namespace vmedia::player::test
