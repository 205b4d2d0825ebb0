// The video encoder wrapper's task on a worker thread while the stepping
// thread stalls: every message the task posts meanwhile must still be there
// when the stepping thread comes back, and the drain must end.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/formats/encoder_ffmpeg.h"
#include "media/player/encoder_wrapper.h"

namespace vmedia::player {
namespace {

void fillPicture(Frame* f, int64_t pts) {
  f->Unref(true);
  f->avFrame->format = AV_PIX_FMT_YUV420P;
  f->SetWidth(64);
  f->SetHeight(64);
  ASSERT_EQ(av_frame_get_buffer(f->avFrame, 0), 0);
  for (int p = 0; p < 3; ++p) {
    std::memset(f->Data(p), static_cast<int>(pts * 9 + p * 40) & 0xFF,
                static_cast<size_t>(f->LineSize(p) * (p ? 32 : 64)));
  }
  f->format = 10;
  f->clockRate = 90000;
  f->SetPts(pts);
}

TEST(EncodeThreads, AStalledEngineLosesNoTaskMessageAndTheDrainEnds) {
  auto encoder = std::make_shared<codec::EncoderFFMpeg>();
  codec::VideoInfo info;
  info.codec = 100;
  info.width = 64;
  info.height = 64;
  info.frameRate = 25;
  ASSERT_EQ(encoder->InitVideo(info, 10, 28, 1), 0);

  // The task runs on a worker of this test, one run at a time, as the pool
  // would run it.
  std::shared_ptr<vutil::threads::ThreadPoolTask> task;
  std::atomic<int> pushes{0};
  auto wrapper = std::make_shared<EncoderWrapper>();
  wrapper->SetEncoder(encoder, true, [&](std::shared_ptr<vutil::threads::ThreadPoolTask> t) {
    task = std::move(t);
    ++pushes;
    return 0;
  });
  auto runUntilIdle = [&] {
    std::thread worker([&] {
      while (task->Run() == 1) {
      }
    });
    worker.join();
  };

  // Frames in, packets out, with the engine taking part.
  int packets = 0;
  Packet packet;
  for (int i = 0; i < 8; ++i) {
    Frame frame;
    fillPicture(&frame, i * 3600);
    ASSERT_EQ(wrapper->SendFrame(&frame), 0);
    runUntilIdle();
    while (wrapper->ReceivePacket(&packet) == 0) ++packets;
  }

  // The engine stalls while the task keeps reporting: a thousand idle turns.
  const int before = wrapper->MessageCount();
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) task->Run();
  });
  worker.join();
  EXPECT_EQ(wrapper->MessageCount(), before + 1000);

  // Back on the stepping thread: everything runs, then the drain ends.
  EXPECT_EQ(wrapper->SendDrain(), 0);
  int result = -3;
  for (int i = 0; i < 200 && result != 1; ++i) {
    runUntilIdle();
    while ((result = wrapper->ReceivePacket(&packet)) == 0) ++packets;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(wrapper->MessageCount(), 0);
  EXPECT_EQ(packets, 8);
}

}  // namespace
}  // namespace vmedia::player
