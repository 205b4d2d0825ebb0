// The raw file writer on its own thread: bytes, progress in media time, a
// full disk, a path that cannot be opened, and a prompt end when destroyed
// while waiting on an empty queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "fixtures.h"
#include "media/formats/raw_file_process.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

// Exercises RawFileProcess, which moves frames from a FrameQueue to a file on a thread of its own,
// while the test thread produces the frames and judges the result. Calls gathers what the
// callbacks report under one mutex, and its getters return copies, so a test can poll them through
// waitFor while the writer is still running. The callbacks hold a pointer to their Calls, which
// therefore has to outlive the process and is declared before it in each test.
struct Calls {
  std::mutex mutex;
  std::vector<int> errors;
  std::vector<int64_t> progress;

  RawFileProcess::Param Param(std::shared_ptr<FrameQueue> queue, const std::string& path) {
    RawFileProcess::Param p;
    p.queue = std::move(queue);
    p.path = path;
    p.onError = [this](RawFileProcess::Error e) {
      std::lock_guard<std::mutex> hold(mutex);
      errors.push_back(e);
    };
    p.onProgress = [this](int64_t ms) {
      std::lock_guard<std::mutex> hold(mutex);
      progress.push_back(ms);
    };
    return p;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> hold(mutex);
    return errors;
  }
  std::vector<int64_t> Progress() {
    std::lock_guard<std::mutex> hold(mutex);
    return progress;
  }
};

// Waits for a free slot, so a test may push more frames than the queue holds. The slot is filled
// completely before Push hands it over, and Signal then wakes a reader waiting on the queue. A
// failed ASSERT here leaves only this helper, not the calling test.
void push(FrameQueue* q, int64_t pts, uint8_t fill, int bytes = 1000) {
  ASSERT_TRUE(zeltest::waitFor([&] { return q->PeekWritable() != nullptr; }));
  Frame* f = q->PeekWritable();
  ASSERT_TRUE(f->ResizeBuffer(bytes));
  std::memset(f->Data(0), fill, static_cast<size_t>(bytes));
  f->clockRate = 90000;
  f->SetPts(pts);
  q->Push();
  q->Signal();
}

TEST(RawFileProcess, WritesEveryFrameAndReportsProgressOncePerSecondOfMedia) {
  zeltest::ScopedTempDir temp;
  const auto path = temp.path() / "raw.bin";
  Calls calls;
  auto queue = std::make_shared<FrameQueue>(8);
  {
    // The inner scope destroys the process before the file is read back.
    RawFileProcess process;
    ASSERT_EQ(process.Start(calls.Param(queue, path.string())), 0);
    EXPECT_EQ(process.Start(calls.Param(queue, path.string())), 0);  // already started: nothing more
    // At the 90000 clock these are 0, 500, 1000 and 2000 ms; only the last two complete a further
    // second, hence the expected reports 1000 and 2000.
    const int64_t times[] = {0, 45000, 90000, 180000};
    for (int i = 0; i < 4; ++i) push(queue.get(), times[i], static_cast<uint8_t>(i + 1));
    ASSERT_TRUE(zeltest::waitFor([&] { return queue->Size() == 0 && calls.Progress().size() == 2; }));
  }
  EXPECT_EQ(calls.Progress(), (std::vector<int64_t>{1000, 2000}));
  for (int64_t ms : calls.Progress()) std::printf("progress %lld ms\n", static_cast<long long>(ms));
  EXPECT_TRUE(calls.Errors().empty());
  const std::vector<uint8_t> bytes = zelmedia::readBytes(path);
  ASSERT_EQ(bytes.size(), 4000u);
  // Frame i fills bytes i * 1000 to i * 1000 + 999 with i + 1, so index 2999 must hold 3.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[static_cast<size_t>(i) * 1000 + 999], i + 1);
}

TEST(RawFileProcess, FailuresAreReportedOnceWithTheirCodes) {
  struct Case {
    std::string path;
    std::vector<int> errors;
  };
  zeltest::ScopedTempDir temp;
  // /dev/full opens normally but fails writes for lack of space, while the second path fails on
  // opening because its directory does not exist.
  const Case cases[] = {
      {"/dev/full", {RawFileProcess::kDiskFull}},
      {(temp.path() / "missing" / "raw.bin").string(), {RawFileProcess::kCannotWrite}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Calls calls;
    auto queue = std::make_shared<FrameQueue>(8);
    RawFileProcess process;
    // Start returns 0 even for a path that cannot be opened; that failure arrives through onError.
    ASSERT_EQ(process.Start(calls.Param(queue, c.path)), 0);
    push(queue.get(), 0, 1, 64 * 1024);
    push(queue.get(), 90000, 2, 64 * 1024);
    ASSERT_TRUE(zeltest::waitFor([&] { return !calls.Errors().empty(); }));
    EXPECT_EQ(calls.Errors(), c.errors);
    std::printf("%s: onError %d\n", c.path.c_str(), calls.Errors().front());
    // The writer must not create the missing parent directory.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
  }
}

TEST(RawFileProcess, AnEmptyPathOrNoQueueStartsNothing) {
  Calls calls;
  RawFileProcess process;
  // Bad parameters are told by the return value alone, and onError stays silent.
  EXPECT_EQ(process.Start(calls.Param(std::make_shared<FrameQueue>(4), "")), RawFileProcess::kBadParam);
  EXPECT_EQ(process.Start(calls.Param(nullptr, "/tmp/x")), RawFileProcess::kBadParam);
  EXPECT_TRUE(calls.Errors().empty());
}

TEST(RawFileProcess, DestroyingItWhileTheQueueIsEmptyEndsTheThreadPromptly) {
  zeltest::ScopedTempDir temp;
  Calls calls;
  auto queue = std::make_shared<FrameQueue>(8);
  auto process = std::make_unique<RawFileProcess>();
  ASSERT_EQ(process->Start(calls.Param(queue, (temp.path() / "raw.bin").string())), 0);
  push(queue.get(), 0, 1);
  ASSERT_TRUE(zeltest::waitFor([&] { return queue->Size() == 0; }));
  // The thread now waits on the empty queue (for up to a day).
  const auto start = std::chrono::steady_clock::now();
  process.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  std::printf("destroyed while waiting: thread joined after %lld us\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  // The frame taken before the destruction must be in the file in full.
  EXPECT_EQ(zelmedia::readBytes(temp.path() / "raw.bin").size(), 1000u);
}

}  // namespace
}  // namespace vmedia::player
