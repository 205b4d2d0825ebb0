// Snapshot tasks and render reports that finish after their engine is gone
// drop their results; nothing they hold outlives them.
#include <cstring>
#include <filesystem>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/semaphore.h"
#include "foundation/thread_pool.h"
#include "media/player/tests/stage_doubles.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;

// A picture of its own buffer, as a raw source would give it.
void pushRaw(FrameQueue& queue, int64_t pts) {
  Frame* f = queue.PeekWritable();
  ASSERT_NE(f, nullptr);
  av_frame_unref(f->avFrame);
  f->avFrame->format = AV_PIX_FMT_GRAY8;
  f->avFrame->width = 64;
  f->avFrame->height = 48;
  ASSERT_EQ(av_frame_get_buffer(f->avFrame, 32), 0);
  std::memset(f->Data(0), 0x80, static_cast<size_t>(f->LineSize(0)) * 48);
  f->format = 23;
  f->SetPts(pts);
  queue.Push();
}

class SnapshotThreads : public EngineFixture {};

TEST_F(SnapshotThreads, ResultsArrivingAfterTheEngineAreDropped) {
  zeltest::ScopedTempDir dir;
  constexpr int64_t kHandle = 9;
  PlayInstance(1, 1, {{0, kHandle}});
  MediaProgram* program = AddProgram(1, 0);
  ASSERT_NE(program, nullptr);
  pushRaw(*program->GetFrameQueue(false, false), 0);
  // Keep every worker busy so the snapshots are still waiting when the
  // engine goes.
  auto& pool = vutil::threads::ThreadPool::Instance();
  auto gate = std::make_shared<vutil::threads::Semaphore>();
  std::atomic<bool> open{false};
  struct Block : vutil::threads::ThreadPoolTask {
    std::shared_ptr<vutil::threads::Semaphore> gate;
    std::atomic<bool>* open;
    int Run() override {
      gate->Wait([this] { return !open->load(); });
      return 0;
    }
  };
  std::vector<std::shared_ptr<Block>> blocks;
  for (int i = 0; i < pool.ThreadCount(); ++i) {
    auto b = std::make_shared<Block>();
    b->gate = gate;
    b->open = &open;
    blocks.push_back(b);
    ASSERT_EQ(pool.Push(b), 0);
  }
  for (int i = 0; i < 20; ++i) {
    const std::string path = (dir.path() / ("s" + std::to_string(i) + ".bmp")).string();
    ASSERT_TRUE(engine_->SnapshotNow({i % 2 == 0 ? 0 : 4, 2, 0, path}, kHandle, 1));
  }
  engine_->Step();
  ASSERT_EQ(Instance(1)->runningTasks.size(), 20u);
  Take();
  std::weak_ptr<Engine> weak = engine_;
  // Render threads report while the engine goes away.
  std::atomic<bool> stop{false};
  std::thread renderThread([&] {
    while (!stop.load()) {
      renders_.notifySnapshotFinished(kHandle, true, "x", render::kSnapshotByRenderManager);
      renders_.notifyPlayTime(kHandle, 1, 0);
      std::this_thread::yield();
    }
  });
  engine_.reset();
  EXPECT_TRUE(weak.expired());
  open.store(true);
  gate->PostAll();
  // The tasks now run and finish; their completions find no engine. Once
  // every worker holds one of these fences at the same time, every task
  // pushed before them has ended.
  const int workers = pool.ThreadCount();
  std::latch together(workers);
  std::latch finished(workers);
  struct Fence : vutil::threads::ThreadPoolTask {
    std::latch* together;
    std::latch* finished;
    int Run() override {
      together->arrive_and_wait();
      finished->count_down();
      return 0;
    }
  };
  for (int i = 0; i < workers; ++i) {
    auto fence = std::make_shared<Fence>();
    fence->together = &together;
    fence->finished = &finished;
    ASSERT_EQ(pool.Push(fence), 0);
  }
  finished.wait();
  stop.store(true);
  renderThread.join();
  // The files were written; nothing was reported anywhere.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 20);
  for (const auto& line : Take()) EXPECT_NE(line.rfind("snapshot", 0), 0u) << line;
}

}  // namespace
}  // namespace vmedia::player
