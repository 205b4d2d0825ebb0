// The two video processors stepped by hand: a full output, the end of input,
// a picture already right, a hardware picture, and what each does with a
// picture it cannot convert.
#include <gtest/gtest.h>

#include <memory>

#include "media/audio/tests/video_test_util.h"
#include "media/audio/video_scale.h"
#include "standins/com/hw_sample.h"
#include "tests/support/test_support.h"

namespace vmedia::avprocess {
namespace {

using test::pushPicture;

constexpr int kW = 64;
constexpr int kH = 48;

std::vector<uint8_t> gradient(int w, int h, AVPixelFormat f) {
  std::vector<uint8_t> raw(static_cast<size_t>(test::pictureBytes(w, h, f)));
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 / 5);
  return raw;
}

struct Rig {
  explicit Rig(std::shared_ptr<Processor> processor, int outCapacity = 4) : p(std::move(processor)) {
    in = std::make_shared<FrameQueue>(4);
    out = std::make_shared<FrameQueue>(outCapacity);
    p->SetInputQueues({in});
    p->SetOutputQueue(out);
  }
  std::shared_ptr<Processor> p;
  QueuePtr in;
  QueuePtr out;
};

std::shared_ptr<Processor> makeScale() { return std::make_shared<VideoScale>(32, 24); }
std::shared_ptr<Processor> makeConvert() { return std::make_shared<VideoPixelFormatConvert>(13); }

TEST(VideoProcessorsTest, FullOutputWaitsAndInputEndFinishesOnce) {
  for (auto make : {makeScale, makeConvert}) {
    Rig rig(make(), 1);  // a queue of capacity 1 holds nothing
    const auto raw = gradient(kW, kH, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(pushPicture(*rig.in, raw.data(), kW, kH, AV_PIX_FMT_YUV420P, 0));
    EXPECT_EQ(rig.p->Process(), kProcessNeedMore);
    EXPECT_EQ(rig.in->Size(), 1);
    EXPECT_FALSE(rig.p->IsEndStatus(kProcessNeedMore));
    EXPECT_TRUE(rig.p->IsEndStatus(kProcessFailed));

    Rig idle(make());
    EXPECT_EQ(idle.p->Process(), kProcessNeedMore);
    idle.p->SetInputEnd();
    EXPECT_EQ(idle.p->Process(), kProcessFinished);
    EXPECT_EQ(idle.p->GetStatus(), kProcessFinished);
    EXPECT_EQ(idle.p->Process(), kProcessNeedMore);
    EXPECT_EQ(idle.p->State(), kStateStopped);
  }
}

TEST(VideoProcessorsTest, PictureAlreadyRightIsPassedByReference) {
  Rig rig(std::make_shared<VideoScale>(kW, kH));
  const auto raw = gradient(kW, kH, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(pushPicture(*rig.in, raw.data(), kW, kH, AV_PIX_FMT_YUV420P, 1234));
  const uint8_t* plane = rig.in->Peek()->Data(0);
  ASSERT_EQ(rig.p->Process(), kProcessDone);
  Frame* out = rig.out->Peek();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Data(0), plane);
  EXPECT_EQ(out->Pts(), 1234);
  EXPECT_EQ(out->clockRate, 90000);
  EXPECT_EQ(out->format, 10);
  EXPECT_EQ(rig.in->Size(), 0);
}

TEST(VideoProcessorsTest, HardwarePictureIsConvertedToTheTarget) {
  auto counters = std::make_shared<vutil::platform::FakeHwSample::Counters>();
  {
    Rig rig(std::make_shared<VideoPixelFormatConvert>(10));
    Frame* f = rig.in->PeekWritable();
    f->SetMFSample(vutil::platform::FakeHwSample::Create(kW, kH, counters));
    f->format = 16;
    f->SetPts(77);
    f->ready = true;
    rig.in->Push();
    ASSERT_EQ(rig.p->Process(), kProcessDone);
    Frame* out = rig.out->Peek();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Width(), kW);
    EXPECT_EQ(out->Height(), kH);
    EXPECT_EQ(out->avFrame->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(out->format, 10);
    EXPECT_EQ(out->Pts(), 77);
    rig.out->Next();
  }
  EXPECT_EQ(counters->destroyed.load(), 1);
}

TEST(VideoProcessorsTest, AFailedScaleStopsAFailedConvertDrops) {
  zeltest::LogCapture log;
  {
    // No picture to scale: the processor stops and the frame stays queued.
    Rig rig(makeScale());
    Frame* f = rig.in->PeekWritable();
    av_frame_unref(f->avFrame);
    f->ready = true;
    rig.in->Push();
    EXPECT_EQ(rig.p->Process(), kProcessFailed);
    EXPECT_EQ(rig.p->GetStatus(), kProcessFailed);
    EXPECT_EQ(rig.p->State(), kStateStopped);
    EXPECT_EQ(rig.in->Size(), 1);
    EXPECT_EQ(rig.p->Process(), kProcessNeedMore);
  }
  EXPECT_EQ(log.Count("convert pixel format failed"), 1);
  {
    // A target format the codec library does not know: dropped, going on.
    Rig rig(std::make_shared<VideoPixelFormatConvert>(30));
    const auto raw = gradient(kW, kH, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(pushPicture(*rig.in, raw.data(), kW, kH, AV_PIX_FMT_YUV420P, 0));
    ASSERT_TRUE(pushPicture(*rig.in, raw.data(), kW, kH, AV_PIX_FMT_YUV420P, 1));
    EXPECT_EQ(rig.p->Process(), kProcessDone);
    EXPECT_EQ(rig.p->Process(), kProcessDone);
    EXPECT_EQ(rig.in->Size(), 0);
    EXPECT_EQ(rig.out->Size(), 0);
    EXPECT_EQ(rig.p->State(), kStateRunning);
  }
  EXPECT_EQ(log.Count("convert pixel format failed"), 3);
}

}  // namespace
}  // namespace vmedia::avprocess
