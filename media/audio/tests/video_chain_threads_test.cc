// Asynchronous video chains on a real thread pool, with the frames fed and
// taken on threads of their own: scale and convert against ffmpeg's own
// swscale output of the same fixture, a flush reported once, and a task the
// full pool refused that still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/thread_pool.h"
#include "media/audio/manager.h"
#include "media/audio/tests/processor_test_util.h"
#include "media/audio/tests/video_test_util.h"
#include "media/audio/video_scale.h"
#include "tests/support/test_support.h"

namespace vmedia::avprocess {
namespace {

using test::pictureBytes;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kOutW = 176;
constexpr int kOutH = 144;
constexpr int kFrames = 24;

struct Listener : Manager::StatusListener {
  void OnStatus(int32_t type, int32_t code) override {
    std::lock_guard hold(mutex);
    statuses.emplace_back(type, code);
  }
  void OnFlushed(int32_t type) override {
    std::lock_guard hold(mutex);
    flushed.push_back(type);
  }
  void OnProgress(int32_t, int32_t) override {}
  std::vector<std::pair<int32_t, int32_t>> Statuses() {
    std::lock_guard hold(mutex);
    return statuses;
  }
  std::vector<int32_t> Flushed() {
    std::lock_guard hold(mutex);
    return flushed;
  }
  std::mutex mutex;
  std::vector<std::pair<int32_t, int32_t>> statuses;
  std::vector<int32_t> flushed;
};

class VideoChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto in = dir.path() / "in.yuv";
    const auto ref = dir.path() / "ref.rgb";
    ASSERT_TRUE(test::run("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                          std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + in.string() + "'"));
    // The same two steps as the chain (size in YUV, then the format), each
    // by ffmpeg's own swscale.
    const auto small = dir.path() / "small.yuv";
    ASSERT_TRUE(test::run("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 320x240 -i '" + in.string() +
                          "' -vf scale=176:144:flags=bicubic -pix_fmt yuv420p -f rawvideo '" + small.string() + "'"));
    ASSERT_TRUE(test::run("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 176x144 -i '" + small.string() +
                          "' -vf scale=flags=bicubic -pix_fmt rgb24 -f rawvideo '" + ref.string() + "'"));
    source = test::readFile(in);
    reference = test::readFile(ref);
    ASSERT_EQ(source.size(), static_cast<size_t>(kFrames * pictureBytes(kW, kH, AV_PIX_FMT_YUV420P)));
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames * pictureBytes(kOutW, kOutH, AV_PIX_FMT_RGB24)));
  }

  // Feeds every fixture picture from a thread of its own, scheduling the
  // task after each as the engine does on new input.
  std::thread Feeder(Manager& m, const QueuePtr& in) {
    return std::thread([this, &m, in] {
      const int bytes = pictureBytes(kW, kH, AV_PIX_FMT_YUV420P);
      for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(test::pushPicture(*in, source.data() + static_cast<ptrdiff_t>(i) * bytes, kW, kH,
                                      AV_PIX_FMT_YUV420P, i * 3600));
        in->Signal();
        m.GetTask()->Schedule();
      }
    });
  }

  // Takes frames off the output on a thread of its own until `count` came.
  std::thread Taker(const QueuePtr& out, int count) {
    return std::thread([this, out, count] {
      for (int taken = 0; taken < count;) {
        Frame* f = out->Peek();
        if (f == nullptr) {
          std::this_thread::yield();
          continue;
        }
        std::lock_guard hold(mutex);
        got.push_back(test::rawOf(*f));
        pts.push_back(f->Pts());
        formats.push_back(f->format);
        out->Next();
        ++taken;
      }
    });
  }

  zeltest::ScopedTempDir dir;
  std::vector<uint8_t> source;
  std::vector<uint8_t> reference;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> got;
  std::vector<int64_t> pts;
  std::vector<int32_t> formats;
};

TEST_F(VideoChainTest, ScalesAndConvertsOnThePoolCloseToFfmpeg) {
  vutil::threads::ThreadPool pool(3, 16);
  Listener listener;
  Manager m(Manager::kVideo, &listener, true, &pool);
  auto in = std::make_shared<FrameQueue>(kFrames + 1);
  auto out = std::make_shared<FrameQueue>(kFrames + 1);
  // The convert is added first: the chain orders them by type.
  ASSERT_EQ(m.AddProcessor(std::make_shared<VideoPixelFormatConvert>(13)), 0);
  ASSERT_EQ(m.AddProcessor(std::make_shared<VideoScale>(kOutW, kOutH)), 0);
  std::atomic<int> callbacks{0};
  m.SetCallback([&](Frame*) { ++callbacks; });
  m.SetQueues({in}, out);
  std::thread taker = Taker(out, kFrames);
  std::thread feeder = Feeder(m, in);
  feeder.join();
  EXPECT_EQ(m.SetInputEnd(), kProcessNeedMore);
  ASSERT_TRUE(zeltest::waitFor([&] {
    m.Process();
    return !listener.Statuses().empty();
  }));
  taker.join();
  EXPECT_EQ(listener.Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
  m.Stop();
  EXPECT_EQ(callbacks.load(), kFrames);
  const size_t bytes = static_cast<size_t>(pictureBytes(kOutW, kOutH, AV_PIX_FMT_RGB24));
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  double worst = 99;
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> want(reference.begin() + static_cast<ptrdiff_t>(i * bytes),
                                    reference.begin() + static_cast<ptrdiff_t>((i + 1) * bytes));
    worst = std::min(worst, test::psnr(got[i], want));
    EXPECT_EQ(pts[i], i * 3600);
    EXPECT_EQ(formats[i], 13);
  }
  std::printf("worst PSNR against ffmpeg over %d frames: %.2f dB\n", kFrames, worst);
  EXPECT_GE(worst, 40.0);
}

TEST_F(VideoChainTest, FlushIsReportedOnceThroughProcess) {
  vutil::threads::ThreadPool pool(2, 16);
  Listener listener;
  Manager m(Manager::kVideo, &listener, true, &pool);
  auto signal = std::shared_ptr<vutil::threads::Semaphore>(vutil::threads::makeSemaphore());
  m.SetSignal(signal);
  m.AddProcessor(std::make_shared<VideoScale>(kOutW, kOutH));
  auto in = std::make_shared<FrameQueue>(kFrames + 1);
  auto out = std::make_shared<FrameQueue>(kFrames + 1);
  m.SetQueues({in}, out);
  EXPECT_EQ(m.Flush(), kProcessNeedMore);
  ASSERT_TRUE(zeltest::waitFor([&] {
    m.Process();
    return !listener.Flushed().empty();
  }));
  for (int i = 0; i < 20; ++i) m.Process();
  EXPECT_EQ(listener.Flushed(), std::vector<int32_t>{0});
  EXPECT_TRUE(listener.Statuses().empty());
  m.Stop();
}

// More frames queued than the link between the two processors holds, and
// the end already signalled when the task first runs: the scale fills the
// link and waits, the convert drains it, and only once the scale has
// finished may the convert end; every frame leaves.
TEST_F(VideoChainTest, EndWithMoreQueuedThanTheLinkHoldsLosesNoFrame) {
  constexpr int kMany = 150;
  vutil::threads::ThreadPool pool(1, 4);
  Listener listener;
  Manager m(Manager::kVideo, &listener, true, &pool);
  auto in = std::make_shared<FrameQueue>(kMany + 1);
  // Room to spare: a full output keeps a processor waiting, not finished.
  auto out = std::make_shared<FrameQueue>(kMany + 2);
  std::vector<uint8_t> raw(static_cast<size_t>(pictureBytes(32, 24, AV_PIX_FMT_YUV420P)), 90);
  for (int i = 0; i < kMany; ++i) ASSERT_TRUE(test::pushPicture(*in, raw.data(), 32, 24, AV_PIX_FMT_YUV420P, i));
  m.SetQueues({in}, out);
  m.AddProcessor(std::make_shared<VideoScale>(16, 12));
  m.AddProcessor(std::make_shared<VideoPixelFormatConvert>(13));
  m.SetInputEnd();
  ASSERT_TRUE(zeltest::waitFor([&] {
    m.Process();
    return !listener.Statuses().empty();
  })) << "in "
      << in->Size() << " out " << out->Size();
  EXPECT_EQ(listener.Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
  EXPECT_EQ(out->Size(), kMany);
  m.Stop();
}

// Passes frames on; the first time it has to wait, a frame arrives and the
// task is scheduled, just as the run is about to end (the engine schedules
// on every new input, from its own thread).
class LateArrival : public VideoProcessor {
 public:
  int32_t GetType() const override { return kTypeVideoScale; }
  int32_t Process() override {
    Frame* head = inputQueues_[0] ? inputQueues_[0]->Peek() : nullptr;
    if (head == nullptr) {
      if (arrive) std::exchange(arrive, nullptr)();
      return kProcessNeedMore;
    }
    Frame* out = outputQueue_->PeekWritable();
    if (out == nullptr) return kProcessNeedMore;
    out->SetPts(head->Pts());
    out->ready = true;
    outputQueue_->Push();
    inputQueues_[0]->Next();
    return kProcessDone;
  }
  std::function<void()> arrive;
};

TEST_F(VideoChainTest, InputArrivingAsARunEndsIsNotLeftWaiting) {
  vutil::threads::ThreadPool pool(1, 4);
  Manager m(Manager::kVideo, nullptr, true, &pool);
  auto in = std::make_shared<FrameQueue>(4);
  auto out = std::make_shared<FrameQueue>(4);
  std::vector<uint8_t> raw(static_cast<size_t>(pictureBytes(32, 24, AV_PIX_FMT_YUV420P)), 90);
  ASSERT_TRUE(test::pushPicture(*in, raw.data(), 32, 24, AV_PIX_FMT_YUV420P, 1));
  auto probe = std::make_shared<LateArrival>();
  probe->arrive = [&] {
    test::pushPicture(*in, raw.data(), 32, 24, AV_PIX_FMT_YUV420P, 2);
    m.GetTask()->Schedule();
  };
  m.SetQueues({in}, out);
  m.AddProcessor(probe);
  EXPECT_TRUE(zeltest::waitFor([&] { return out->Size() == 2; }, 3000)) << "frames out: " << out->Size();
  m.Stop();
}

// A task that blocks the pool's only worker, so the queue can be filled.
struct Blocker : vutil::threads::ThreadPoolTask {
  int Run() override {
    running.store(true);
    while (!release.load()) std::this_thread::yield();
    return 0;
  }
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
};
struct Nothing : vutil::threads::ThreadPoolTask {
  int Run() override { return 0; }
};

TEST_F(VideoChainTest, ATaskThePoolRefusedRunsOnTheNextProcess) {
  vutil::threads::ThreadPool pool(1, 1);
  auto blocker = std::make_shared<Blocker>();
  ASSERT_EQ(pool.Push(blocker), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return blocker->running.load(); }));
  ASSERT_EQ(pool.Push(std::make_shared<Nothing>()), 0);  // the one waiting place

  Listener listener;
  Manager m(Manager::kVideo, &listener, true, &pool);
  auto in = std::make_shared<FrameQueue>(kFrames + 1);
  auto out = std::make_shared<FrameQueue>(kFrames + 1);
  m.SetQueues({in}, out);
  // Refused: the pool is full.
  m.AddProcessor(std::make_shared<VideoScale>(kOutW, kOutH));
  const int bytes = pictureBytes(kW, kH, AV_PIX_FMT_YUV420P);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        test::pushPicture(*in, source.data() + static_cast<ptrdiff_t>(i) * bytes, kW, kH, AV_PIX_FMT_YUV420P, i));
  }
  m.GetTask()->Schedule();
  blocker->release.store(true);
  // No new input and no new change: only the owner's next steps can bring
  // the chain back.
  // The output is committed before the input frame is let go: wait for both.
  ASSERT_TRUE(zeltest::waitFor([&] {
    m.Process();
    return out->Size() == 3 && in->Size() == 0;
  })) << "frames out: "
      << out->Size() << ", left in: " << in->Size();
  m.Stop();
}

// A processor that fails every time it runs, counting its runs.
class AlwaysFails : public Processor {
 public:
  AlwaysFails() : Processor(kStateRunning) {}
  int32_t GetType() const override { return kTypeVideoScale; }
  bool IsVideo() const override { return true; }
  void Reinit() override {}
  int32_t Process() override {
    runs.fetch_add(1);
    return kProcessFailed;
  }
  bool IsEndStatus(int32_t) const override { return false; }
  std::atomic<int> runs{0};
};

// However often a failed chain is woken afterwards, its owner hears of the
// failure once, as from the synchronous chain (each report ends a program).
TEST(VideoChainFailureTest, AFailedChainIsReportedOnceHoweverOftenItIsWoken) {
  vutil::threads::ThreadPool pool(2, 16);
  Listener listener;
  Manager m(Manager::kVideo, &listener, true, &pool);
  auto failing = std::make_shared<AlwaysFails>();
  m.SetQueues({std::make_shared<FrameQueue>(4)}, std::make_shared<FrameQueue>(4));
  m.AddProcessor(failing);
  m.GetTask()->Schedule();
  ASSERT_TRUE(zeltest::waitFor([&] {
    m.Process();
    return !listener.Statuses().empty();
  }));
  for (int i = 0; i < 10; ++i) {
    m.GetTask()->Schedule();
    ASSERT_TRUE(zeltest::waitFor([&] { return !m.GetTask()->IsScheduledForTesting(); }));
    m.Process();
  }
  EXPECT_EQ(listener.Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{Manager::kVideo, Manager::kChainFailed}}));
  EXPECT_EQ(failing->runs.load(), 1);
  m.Stop();
}

}  // namespace
}  // namespace vmedia::avprocess
