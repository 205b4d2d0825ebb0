/*
 * Runs a render manager through a table of short scenarios, each in its own World. A World puts
 * recording displays, a null audio sink and a virtual window in place of real devices, so a
 * scenario sees the effects through the display log, the status counters and the manager's query
 * methods. Renders work on threads of their own, so a scenario polls with eventually for what
 * happens there, while return values of the manager are compared at once.
 */
#include "media/render/render_manager_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "media/render/tests/fake_render.h"
#include "media/render/tests/recording_display.h"
#include "standins/dsound/dsound_output.h"
#include "standins/window/native_window.h"

namespace vmedia::render {
namespace {

using testing::eventually;
using testing::RecordingDisplays;

// The callbacks made by listen hold a pointer to this object, so a World has to stay where it was
// built until its manager is gone.
struct World {
  RecordingDisplays displays;
  vutil::platform::NativeWindow window = vutil::platform::createVirtualWindow(64, 36);
  std::unique_ptr<RenderManagerWindows> manager = std::make_unique<RenderManagerWindows>();
  std::atomic<int> flushed{0};
  std::atomic<int> finished{0};

  World() {
    vutil::platform::setRenderSinkFactory([] { return vutil::platform::makeNullRenderSink(); });
  }
  ~World() {
    // The manager goes first, while the window, the display log and the counters that its renders
    // and callbacks use still exist.
    manager.reset();
    vutil::platform::destroyVirtualWindow(window);
    // The factory is set through a free function, not in a member, so it would outlast this World
    // if it were not replaced here.
    vutil::platform::setRenderSinkFactory({});
  }

  // A queue that is not asked for stays null; that is how a scenario gets a program with video
  // only.
  RenderProgram program(int64_t handle, bool audio, bool video) {
    RenderProgram p;
    p.window = window;
    p.handle = handle;
    if (audio) p.audioQueue = std::make_shared<FrameQueue>(8);
    if (video) {
      p.videoQueue = std::make_shared<FrameQueue>(8);
      p.videoQueue->keepLast = true;
    }
    return p;
  }
  // The callbacks ignore which handle they are called for, so handles 1 and 2 add to the same
  // counters. The counters are atomic because the callbacks can run on a render's thread while the
  // test reads them.
  void listen(int64_t handle) {
    StatusCallbacks callbacks;
    callbacks.flushed = [this](int64_t) { flushed.fetch_add(1); };
    callbacks.finished = [this](int64_t) { finished.fetch_add(1); };
    manager->registerStatusCallback(handle, callbacks);
  }
  // Whether the recording displays were asked for `line` (a prefix match).
  bool displayed(const std::string& line) {
    // Renders may add lines on their own threads while the test is searching.
    std::lock_guard<std::mutex> lock(displays.log->mutex);
    for (const std::string& l : displays.log->lines) {
      // Searching backwards from position 0 can match only at the start of the line, so "3:" finds
      // whatever a display of type 3 logged.
      if (l.rfind(line, 0) == 0) return true;
    }
    return false;
  }
};

TEST(RenderManagerWindows, Operations) {
  struct Case {
    const char* name;
    std::function<void(World&)> run;
  };
  const Case cases[] = {
      {"video only makes no audio manager",
       [](World& w) {
         w.manager->addProgram(w.program(1, false, true));
         EXPECT_NE(w.manager->videoManagerForTesting(), nullptr);
         EXPECT_EQ(w.manager->audioManagerForTesting(), nullptr);
         EXPECT_EQ(w.manager->getAudioLatency(1), -1);
       }},
      {"stop answers -2 only with a render; pause always 0",
       [](World& w) {
         // Nothing has been added yet, so the same call that answers -2 below answers 0 here.
         // Handle 2 gets no program at all and keeps answering 0.
         EXPECT_EQ(w.manager->setRenderMode(1, 4), 0);
         w.manager->addProgram(w.program(1, false, true));
         EXPECT_EQ(w.manager->setRenderMode(1, 2), 0);
         EXPECT_EQ(w.manager->setRenderMode(1, 4), -2);
         EXPECT_EQ(w.manager->setRenderMode(2, 4), 0);
         EXPECT_EQ(w.manager->setRenderMode(2, 2), 0);
       }},
      {"scale mode before the program reaches the new render",
       [](World& w) {
         // Handle 1 has no render at this point, so the manager itself must hold on to the mode
         // and ratio until addProgram.
         w.manager->setScaleMode(1, 1, 1.5);
         w.manager->addProgram(w.program(1, false, true));
         EXPECT_TRUE(eventually([&] { return w.displayed("4:scale 1 1.5"); }));
         // Afterwards it goes straight to the render.
         w.manager->setScaleMode(1, 0, 0);
         EXPECT_TRUE(eventually([&] { return w.displayed("4:scale 0 0.0"); }));
       }},
      {"display type after creation leaves the render's display",
       [](World& w) {
         w.manager->addProgram(w.program(1, false, true));
         // The display is built on the render's thread. Waiting for it ensures that the type set
         // next comes after creation.
         ASSERT_TRUE(eventually([&] { return w.manager->getDisplay(1) != nullptr; }));
         w.manager->setDisplayType(1, kDisplayDDraw);
         // The layout line serves as a marker: once it is logged, the render has handled work
         // queued after the type change, so the check for no "3:" line is not simply made too
         // early.
         w.manager->onSize(1);
         EXPECT_TRUE(eventually([&] { return w.displayed("4:layout"); }));
         EXPECT_EQ(w.manager->getDisplay(1)->getType(), kDisplayEgl);
         EXPECT_FALSE(w.displayed("3:"));
       }},
      {"display type before creation chooses the display",
       [](World& w) {
         w.manager->setDisplayType(1, kDisplayDDraw);
         w.manager->addProgram(w.program(1, false, true));
         ASSERT_TRUE(eventually([&] { return w.manager->getDisplay(1) != nullptr; }));
         EXPECT_EQ(w.manager->getDisplay(1)->getType(), kDisplayDDraw);
       }},
      {"sync speed 0 keeps the speed",
       [](World& w) {
         w.manager->addProgram(w.program(1, false, true));
         w.manager->setSyncSpeed(1, 2.0f);
         // The speed set just before must survive, so 2.0 is expected and not 0.
         w.manager->setSyncSpeed(1, 0.0f);
         EXPECT_EQ(w.manager->syncForTesting(1)->Speed(), 2.0f);
       }},
      {"a master without an AVSync leaves none",
       [](World& w) {
         w.manager->addProgram(w.program(1, false, true));
         w.manager->addProgram(w.program(2, false, true));
         w.manager->syncForTesting(2)->OnVideoPts(0, 1);
         // Following handle 2, a frame one second ahead of it waits; with
         // no master it is paced from itself and is due at once.
         w.manager->setSyncMode(1, AVSync::kSyncMaster, 99);
         EXPECT_EQ(w.manager->syncForTesting(1)->SyncVideo(90000), 0);
         w.manager->setSyncMode(1, AVSync::kSyncMaster, 2);
         // One second is 1000 ms; the limit of 900 leaves room for time passing between the calls.
         // An empty result counts as 0 and fails the check.
         EXPECT_GT(w.manager->syncForTesting(1)->SyncVideo(90000).value_or(0), 900);
       }},
      {"flush answers -2; only a handle with renders reports it",
       [](World& w) {
         w.listen(1);
         w.listen(2);
         EXPECT_EQ(w.manager->flush(2), -2);
         w.manager->addProgram(w.program(1, false, true));
         EXPECT_EQ(w.manager->flush(1), -2);
         EXPECT_TRUE(eventually([&] { return w.flushed.load() == 1; }));
         // Handle 2 was flushed too and shares the counter, so the pause gives a wrong second
         // report time to show up.
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         EXPECT_EQ(w.flushed.load(), 1);
       }},
      {"a second addProgram keeps the first",
       [](World& w) {
         w.manager->addProgram(w.program(1, false, true));
         auto render = w.manager->videoManagerForTesting()->find(1);
         auto sync = w.manager->syncForTesting(1);
         w.manager->addProgram(w.program(1, false, true));
         EXPECT_EQ(w.manager->videoManagerForTesting()->find(1), render);
         EXPECT_EQ(w.manager->syncForTesting(1), sync);
       }},
      {"status of a handle without an AVSync is left as filled",
       [](World& w) {
         // Five different non-zero values make a field that was written to, even with zero, stand
         // out.
         RenderStatus status{11, 12, 13, 14, 15};
         w.manager->getRenderStatus(5, &status);
         EXPECT_EQ(status.lastVideoPts, 11);
         EXPECT_EQ(status.audioBufferedMs, 15);
         EXPECT_EQ(w.manager->getAudioStartTime(5), -1);
         EXPECT_EQ(w.manager->getDisplayFrameRate(5), -1.0f);
         DisplayParam param{7};
         EXPECT_FALSE(w.manager->getDisplayParam(5, &param));
         EXPECT_EQ(param.displayMode, 7);
         EXPECT_EQ(w.manager->windowToFramePoint(5, {3, 3}), (Point{0, 0}));
         EXPECT_FALSE(w.manager->setDrawRectsInfo(5, 3, 3));
       }},
      {"stop finishes the handle once and drops its AVSync",
       [](World& w) {
         w.listen(1);
         // Audio and video both end here, yet the handle as a whole must report finished once.
         w.manager->addProgram(w.program(1, true, true));
         w.manager->stopProgram(1);
         EXPECT_TRUE(eventually([&] { return w.finished.load() == 1; }));
         EXPECT_EQ(w.manager->syncForTesting(1), nullptr);
         EXPECT_TRUE(eventually([&] { return w.manager->videoManagerForTesting()->find(1) == nullptr; }));
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         EXPECT_EQ(w.finished.load(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World per case keeps handles, counters and log lines apart. A failing ASSERT leaves
    // only the case's lambda, so later cases still run.
    World world;
    c.run(world);
  }
}

}  // namespace
}  // namespace vmedia::render
