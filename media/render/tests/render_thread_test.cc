#include "media/render/render_thread.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/render/tests/fake_render.h"

namespace vmedia::render {
namespace {

using testing::eventually;
using testing::FakeRender;
using Pool = RenderThreadPool<FakeRender>;

// Threads of this process whose name is `name`, as the kernel reports them.
int threadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  closedir(dir);
  return count;
}

// Collects the log lines of one tag while it lives.
class LogCapture {
 public:
  LogCapture() {
    vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { vutil::Log::Instance().SetSinkForTesting({}); }
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(RenderThreads, NineVideoRendersMakeTwoThreads) {
  auto pool = Pool::create("VideoThread", 8, false);
  std::vector<std::shared_ptr<FakeRender>> renders;
  for (int64_t h = 1; h <= 9; ++h) {
    renders.push_back(std::make_shared<FakeRender>());
    pool->attach(h, std::make_shared<FrameQueue>(4), renders.back());
  }
  auto threads = pool->threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0]->size(), 8u);
  EXPECT_EQ(threads[1]->size(), 1u);
  EXPECT_EQ(pool->threadOf(9), threads[1]);
  EXPECT_TRUE(eventually([] { return threadsNamed("VideoThread") == 2; })) << threadsNamed("VideoThread");
  // Every render is stepped, and got the wake signal of its own thread.
  EXPECT_TRUE(eventually([&] {
    for (auto& r : renders) {
      if (r->steps.load() == 0) return false;
    }
    return true;
  }));
  EXPECT_EQ(std::atomic_load(&renders[8]->wake), threads[1]->wake());

  // The ninth goes: its thread stops and is dropped; the first one stays.
  EXPECT_TRUE(pool->remove(9));
  EXPECT_FALSE(threads[1]->running());
  EXPECT_EQ(pool->threads().size(), 1u);
  EXPECT_TRUE(eventually([] { return threadsNamed("VideoThread") == 1; }));
}

TEST(RenderThreads, AudioThreadStopsWithItsLastRenderAndRestarts) {
  LogCapture log;
  auto pool = Pool::create("AudioThread", SIZE_MAX, true);
  pool->attach(1, std::make_shared<FrameQueue>(4), std::make_shared<FakeRender>());
  auto thread = pool->threadOf(1);
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->running());
  EXPECT_TRUE(pool->remove(1));
  EXPECT_FALSE(thread->running());
  EXPECT_EQ(log.count("AudioThread stopped"), 1);
  EXPECT_FALSE(pool->remove(1));

  // The thread object is kept and its thread starts again.
  pool->attach(2, std::make_shared<FrameQueue>(4), std::make_shared<FakeRender>());
  EXPECT_EQ(pool->threadOf(2), thread);
  EXPECT_TRUE(thread->running());
  EXPECT_TRUE(eventually([] { return threadsNamed("AudioThread") == 1; }));
}

TEST(RenderThreads, UnknownHandlesAndSecondRendersChangeNothing) {
  auto pool = Pool::create("VideoThread", 8, false);
  auto first = std::make_shared<FakeRender>();
  auto second = std::make_shared<FakeRender>();
  int applied = 0;
  EXPECT_FALSE(pool->apply(5, [&](FakeRender&) { ++applied; }));
  EXPECT_EQ(pool->find(5), nullptr);

  pool->attach(5, std::make_shared<FrameQueue>(4), first);
  pool->attach(5, std::make_shared<FrameQueue>(4), second);
  EXPECT_EQ(pool->find(5), first);
  EXPECT_EQ(pool->threads().front()->size(), 1u);
  EXPECT_TRUE(pool->apply(5, [&](FakeRender&) { ++applied; }));
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(eventually([&] { return first->steps.load() > 0; }));
  EXPECT_EQ(second->steps.load(), 0);
  EXPECT_EQ(std::atomic_load(&second->wake), nullptr);
}

TEST(RenderThreads, FinishedRenderIsRemovedOffItsThread) {
  auto pool = Pool::create("VideoThread", 8, false);
  auto render = std::make_shared<FakeRender>();
  render->finishOnStep.store(true);
  pool->attach(3, std::make_shared<FrameQueue>(4), render);
  auto thread = pool->threadOf(3);
  EXPECT_TRUE(eventually([&] { return pool->find(3) == nullptr && !thread->running(); }));
  // A finished render is stepped no more.
  EXPECT_EQ(render->steps.load(), 1);
}

// The thread is asleep on the clock: registered as its one waiter and making
// no pass over a stretch of real time. A waiter that was just posted stays
// registered until it wakes, so the count alone can be one pass early.
bool asleep(Pool::Thread& thread, vutil::ManualClock& clock) {
  return eventually([&] {
    if (clock.WaiterCount() != 1) return false;
    const int64_t passes = thread.passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return clock.WaiterCount() == 1 && thread.passes() == passes;
  });
}

TEST(RenderThreads, IdleThreadSleepsADayUnlessWoken) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  auto pool = Pool::create("VideoThread", 8, false);
  auto render = std::make_shared<FakeRender>();
  pool->attach(1, std::make_shared<FrameQueue>(4), render);
  auto thread = pool->threadOf(1);
  ASSERT_TRUE(asleep(*thread, clock));
  const int64_t passes = thread->passes();

  clock.AdvanceMs(86399999);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(thread->passes(), passes);
  EXPECT_EQ(clock.WaiterCount(), 1);

  clock.AdvanceMs(1);
  EXPECT_TRUE(eventually([&] { return thread->passes() == passes + 1 && clock.WaiterCount() == 1; }));

  // A render that is due sooner shortens the sleep; a post ends it at once.
  render->wait.store(40);
  thread->post();
  ASSERT_TRUE(eventually([&] { return thread->passes() >= passes + 2 && clock.WaiterCount() == 1; }));
  const int64_t shorter = thread->passes();
  clock.AdvanceMs(40);
  EXPECT_TRUE(eventually([&] { return thread->passes() > shorter; }));

  // A render with work due keeps the thread stepping.
  render->sleepy.store(false);
  thread->post();
  const int steps = render->steps.load();
  EXPECT_TRUE(eventually([&] { return render->steps.load() > steps + 5; }));
  pool->stopAll();
}

}  // namespace
}  // namespace vmedia::render
