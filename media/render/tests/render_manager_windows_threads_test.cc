/*
 * Lets two threads add the first programs of a new manager at the same moment, over twenty rounds,
 * and checks that they end up sharing one audio and one video manager with a video render for each
 * handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/render/render_manager_windows.h"
#include "media/render/tests/recording_display.h"
#include "standins/dsound/dsound_output.h"
#include "standins/window/native_window.h"

namespace vmedia::render {
namespace {

// Two players adding their first programs at once: one audio and one video
// render manager, never two of either.
TEST(RenderManagerWindowsRace, FirstProgramsAtOnceMakeOneManagerEach) {
  testing::RecordingDisplays displays;
  vutil::platform::setRenderSinkFactory([] { return vutil::platform::makeNullRenderSink(); });
  auto window = vutil::platform::createVirtualWindow(32, 18);
  for (int round = 0; round < 20; ++round) {
    // Only the first programs can race to create the managers, so every round needs a new one.
    RenderManagerWindows manager;
    std::atomic<int> ready{0};
    std::vector<std::thread> players;
    for (int64_t handle = 1; handle <= 2; ++handle) {
      players.emplace_back([&, handle] {
        RenderProgram program;
        program.window = window;
        program.handle = handle;
        program.audioQueue = std::make_shared<FrameQueue>(4);
        program.videoQueue = std::make_shared<FrameQueue>(4);
        ready.fetch_add(1);
        // Both threads spin until the other has built its queues too, which brings the two
        // addProgram calls as close together as possible.
        while (ready.load() < 2) {
        }
        manager.addProgram(program);
      });
    }
    for (auto& p : players) p.join();
    // Both programs carry an audio and a video queue, so the right total is one manager of each
    // kind.
    EXPECT_EQ(manager.managersCreatedForTesting(), 2);
    EXPECT_NE(manager.videoManagerForTesting()->find(1), nullptr);
    EXPECT_NE(manager.videoManagerForTesting()->find(2), nullptr);
  }
  vutil::platform::destroyVirtualWindow(window);
  vutil::platform::setRenderSinkFactory({});
}

}  // namespace
}  // namespace vmedia::render
