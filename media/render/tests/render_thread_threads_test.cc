#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/render/render_thread.h"
#include "media/render/tests/fake_render.h"

namespace vmedia::render {
namespace {

using testing::eventually;
using testing::FakeRender;

// Adds and removes race the stops of threads left empty: after every add the
// handle's render sits on a running thread, whichever order they ran in.
TEST(RenderThreadsRace, AddRemoveRoundsNeverLeaveARenderWithoutAThread) {
  struct Case {
    const char* name;
    size_t perThread;
    bool keep;
  };
  for (Case c : {Case{"VideoThread", 8, false}, Case{"AudioThread", SIZE_MAX, true}}) {
    SCOPED_TRACE(c.name);
    auto pool = RenderThreadPool<FakeRender>::create(c.name, c.perThread, c.keep);
    constexpr int kWorkers = 4;
    constexpr int kRounds = 2500;  // 10^4 in all
    std::atomic<int> orphans{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < kRounds; ++i) {
          const int64_t handle = int64_t{w} * 1000000 + i;
          auto render = std::make_shared<FakeRender>();
          // Some finish at once and are removed by the pool's own threads.
          render->finishOnStep.store(i % 7 == 0);
          pool->attach(handle, std::make_shared<FrameQueue>(2), render);
          if (i % 7 == 0) continue;  // may already be gone again; checked below
          // Only this worker removes it, so it must be on a running thread.
          auto thread = pool->threadOf(handle);
          if (!thread || !thread->find(handle) || !thread->running()) orphans.fetch_add(1);
          pool->remove(handle);
        }
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(orphans.load(), 0);
    // The finished ones go too, and every thread stops with its last render.
    EXPECT_TRUE(eventually(
        [&] {
          for (auto& thread : pool->threads()) {
            if (thread->size() != 0 || thread->running()) return false;
          }
          return true;
        },
        20000));
  }
}

}  // namespace
}  // namespace vmedia::render
