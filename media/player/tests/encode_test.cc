// The encode stage on the real FFmpeg and PCM encoders: AAC blocks of 1024
// samples, G.711 slices of 1024 bytes with the fake-slice marking, audio
// levels and their pacing, and H.264 with a size change mid-stream.
#include "media/player/encode.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "foundation/clock.h"
#include "foundation/ref_count_mem_pool.h"
#include "media/formats/decoder_ffmpeg.h"
#include "media/formats/encoder_ffmpeg.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/data_out_file.h"

namespace vmedia::player {
namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

// Records what the stage reports. Tests poll the counters between steps to decide when to stop,
// and a level and its arrival time go in together, so index i means the same report in both
// vectors.
struct Listener : Encode::StatusListener {
  void OnFrameEncoded(int32_t, int32_t, int32_t, Frame*) override { ++encoded; }
  void OnEncodeFinished(int32_t, int32_t, int32_t) override { ++finished; }
  void OnAudioLevel(int32_t, int32_t, float level) override {
    levels.push_back(level);
    levelTimes.push_back(vutil::steadyClockMs());
  }
  int encoded = 0;
  int finished = 0;
  std::vector<float> levels;
  std::vector<int64_t> levelTimes;
};

// Each call makes its own queue on its own pool of 1 << 24 bytes, so audio and video outputs of
// one test share no memory. The tests read an output after the stage has ended, so it has to hold
// a whole run.
std::shared_ptr<ESBufferQueue> newOutput() {
  return std::make_shared<ESBufferQueue>(100000, std::make_shared<vutil::RefCountMemPool>(1 << 24, true, 0), true);
}

// S16 samples from fn(i) (interleaved), pushed into q.
void pushAudio(FrameQueue* q, int samples, int rate, int channels, int64_t pts, int16_t (*fn)(int)) {
  // The frame is filled in place in the queue's own slot and handed over by Push at the end. A
  // failed ASSERT leaves just this helper: the calling test goes on with one frame fewer.
  Frame* f = q->PeekWritable();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->AllocAudio(20, samples, channels));
  f->SetSampleRate(rate);
  f->SetPts(pts);
  // With the clock running at the sample rate, pts counts samples: 1024 further on at 16000 is 64
  // ms.
  f->clockRate = rate;
  auto* data = reinterpret_cast<int16_t*>(f->Data(0));
  for (int i = 0; i < samples * channels; ++i) data[i] = fn(i);
  q->Push();
}

// A sine of about 90 samples a period with a peak of 8000, far from clipping at 32767. The index
// restarts at 0 in each pushed frame, so the phase jumps at frame borders.
int16_t tone(int i) { return static_cast<int16_t>(8000 * std::sin(i * 0.07)); }

// Steps until the stage reports its end; the video task runs on the pool.
void runToEnd(Encode* encode, Listener* listener) {
  // Zero means that no finish report will come, as AStageThatNeverStartedEndsAtOnce checks.
  // Waiting for one would use up the whole loop and then fail the assertion below.
  if (encode->SetInputEnd() == 0) return;
  // Up to ten seconds for the video task to drain the encoder.
  for (int i = 0; i < 50000 && listener->finished == 0; ++i) {
    encode->Step();
    usleep(200);
  }
  ASSERT_EQ(listener->finished, 1);
}

// Empties the queue and joins the payloads. An entry without payload still lands in frames, so the
// metadata can be checked entry by entry. The bytes are copied before PopFront gives the entry up.
std::vector<uint8_t> bytesOf(ESBufferQueue* q, std::vector<ESBufferFrame>* frames = nullptr) {
  std::vector<uint8_t> out;
  while (q->Size() > 0) {
    ESBufferFrame info;
    q->PeekFrontInfo(&info);
    if (frames != nullptr) frames->push_back(info);
    if (q->FrontLength() > 0) out.insert(out.end(), q->FrontData(), q->FrontData() + q->FrontLength());
    q->PopFront();
  }
  return out;
}

TEST(Encode, AacInputIsCutAndJoinedInto1024SampleBlocks) {
  // FFmpeg's AAC encoder adds one block of priming: n whole blocks in give
  // n + 1 out, none when nothing reached it.
  const struct {
    // Samples in each pushed frame. {512, 512, 512} makes 1536 samples: one whole block, with the
    // remaining 512 left out, so 2 ADTS frames with the priming one. {3072, 1024} makes four
    // blocks, so 5.
    std::vector<int> frames;
    int adtsFrames;
  } kCases[] = {
      {{1024}, 2}, {{2048}, 3}, {{512, 512}, 2}, {{512}, 0}, {{512, 512, 512}, 2}, {{3072, 1024}, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.frames));
    Listener listener;
    Encode encode(&listener);
    EncodeParams params;
    params.audioCodec = Encode::kCodecAAC;
    encode.SetParams(params);
    auto input = std::make_shared<FrameQueue>(8);
    auto output = newOutput();
    encode.SetInputQueues(nullptr, input);
    encode.SetOutputQueues(nullptr, output);
    int64_t pts = 0;
    for (int n : c.frames) {
      pushAudio(input.get(), n, 16000, 1, pts, tone);
      pts += n;
    }
    runToEnd(&encode, &listener);
    const std::vector<uint8_t> adts = bytesOf(output.get());
    int count = 0;
    // Walks from header to header. An ADTS frame length has 13 bits, two in byte 3, eight in byte
    // 4 and three in byte 5, and it includes the header: low bits 0, then 0x20 and 0x60 give 256 +
    // 3 = 259 bytes to the next frame. The loop condition keeps the 7 header bytes inside the
    // buffer.
    for (size_t at = 0; at + 7 <= adts.size(); ++count)
      at += ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    EXPECT_EQ(count, c.adtsFrames);
    if (c.adtsFrames == 0) continue;
    const std::filesystem::path file = std::filesystem::absolute("encode-aac.aac");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ffprobe opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(adts.data()), static_cast<std::streamsize>(adts.size()));
    // Standard error is folded into the compared text, so a single complaint from the parser fails
    // the test.
    EXPECT_EQ(zelmedia::runCommand("ffprobe -v error -f aac " + zelmedia::quote(file) + " 2>&1"), "");
    // A second count, made by FFmpeg's own demuxer, so that the header walk above is not the sole
    // judge of the number of frames.
    EXPECT_EQ(zelmedia::runCommand(
                  "ffprobe -v error -f aac -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                  zelmedia::quote(file) + " 2>/dev/null"),
              std::to_string(c.adtsFrames) + "\n");
  }
}

TEST(Encode, FakeSliceMarksEachSlice) {
  Listener listener;
  Encode encode(&listener);
  EncodeParams params;
  params.audioCodec = 210;
  encode.SetParams(params);
  encode.SetFakeSlice(true);
  auto input = std::make_shared<FrameQueue>(8);
  auto output = newOutput();
  encode.SetInputQueues(nullptr, input);
  encode.SetOutputQueues(nullptr, output);
  for (int i = 0; i < 5; ++i) pushAudio(input.get(), 1024, 8000, 1, 1 + i * 1024, tone);
  runToEnd(&encode, &listener);
  int whole = 0;
  while (output->Size() > 0) {
    // Length and data belong to the front entry, so everything is checked before PopFront at the
    // end of the turn.
    const int length = output->FrontLength();
    const uint8_t* data = output->FrontData();
    if (length == 1024) {
      ++whole;
      // The mark sits in the lowest bits of the slice read as 16-bit samples: 5 characters of 8
      // bits take 40 samples, which are the first 80 bytes.
      const auto* samples = reinterpret_cast<const int16_t*>(data);
      std::string text;
      for (int c = 0; c < 5; ++c) {
        int ch = 0;
        // Lowest bit first: 'M' is 0x4D, so the first eight samples end in 1, 0, 1, 1, 0, 0, 1, 0.
        for (int b = 0; b < 8; ++b) ch |= (samples[c * 8 + b] & 1) << b;
        text.push_back(static_cast<char>(ch));
      }
      // The length of 5 takes in the literal's closing zero byte, which is part of the mark.
      EXPECT_EQ(text, std::string("MUTE", 5));
      for (int i = 80; i < length; ++i) ASSERT_EQ(data[i], 0xFF) << i;
      // Samples are little-endian, so the odd bytes are their high halves. They stay 0xFF, which
      // leaves the mark to the even bytes.
      for (int i = 0; i < 80; i += 2) EXPECT_EQ(data[i + 1], 0xFF);
    }
    output->PopFront();
  }
  // Five frames of 1024 bytes: five marked slices; the drain cuts the last
  // 2048 bytes of the open tail into slices too, so that none outgrows
  // what one RTP packet of talk carries.
  EXPECT_EQ(whole, 5);
  // Levels are still reported while slices are faked. The tone that went in is not silent, so a
  // level of zero shows that the input's loudness does not get through.
  ASSERT_FALSE(listener.levels.empty());
  for (float level : listener.levels) EXPECT_EQ(level, 0.0f);
}

TEST(Encode, LevelsFollowTheMeanAndComeAtMostTwiceASecond) {
  const struct {
    int16_t (*fn)(int);
    float level;
  } kLevels[] = {
      {[](int) -> int16_t { return 0; }, 0.0f},
      {[](int i) -> int16_t { return (i / 8) % 2 ? 32767 : -32767; }, 89.98f},
  };
  // The loud row changes sign every 8 samples, so its plain sum over 1024 samples is zero. A level
  // near 90 therefore has to come from magnitudes, not from signed values.
  for (const auto& row : kLevels) {
    FrameQueue q(2);
    pushAudio(&q, 1024, 8000, 1, 0, row.fn);
    EXPECT_NEAR(Encode::AudioLevel(*q.Peek()), row.level, 0.01f);
  }
  // Installed before the stage is built and, by the order of declaration, removed after it is
  // gone, so that the stage never sees a jump between real and manual time.
  vutil::ManualClock manual;
  vutil::ScopedClockOverride clockOverride(manual);
  Listener listener;
  Encode encode(&listener);
  EncodeParams params;
  params.audioCodec = 210;
  encode.SetParams(params);
  auto input = std::make_shared<FrameQueue>(4);
  auto output = newOutput();
  encode.SetInputQueues(nullptr, input);
  encode.SetOutputQueues(nullptr, output);
  for (int i = 0; i < 30; ++i) {
    pushAudio(input.get(), 1024, 8000, 1, 1 + i * 1024, tone);
    // One step for each push: the queue has four slots, and thirty frames pass through it only
    // because the stage takes them out in between.
    encode.Step();
    // 1024 samples at 8000 Hz last 128 ms, so the clock keeps pace with the sound. The first
    // multiple of 128 that reaches 500 is 512, which allows a level every fourth frame, eight at
    // most in these thirty turns.
    manual.AdvanceMs(128);
  }
  // Without a lower bound the loop below would pass on an empty list.
  ASSERT_GE(listener.levelTimes.size(), 5u);
  for (size_t i = 1; i < listener.levelTimes.size(); ++i) {
    EXPECT_GE(listener.levelTimes[i] - listener.levelTimes[i - 1], 500);
  }
}

// A YUV 4:2:0 picture of the given size, its absolute time beside its pts.
void pushPicture(FrameQueue* q, int width, int height, int64_t pts, int64_t absoluteMs) {
  Frame* f = q->PeekWritable();
  ASSERT_NE(f, nullptr);
  // The slot may have held an earlier picture. av_frame_get_buffer wants a frame without buffers
  // whose format, width and height are already set, so the order of these lines matters.
  f->Unref(true);
  f->avFrame->format = AV_PIX_FMT_YUV420P;
  f->SetWidth(width);
  f->SetHeight(height);
  ASSERT_EQ(av_frame_get_buffer(f->avFrame, 0), 0);
  for (int p = 0; p < 3; ++p) {
    // The grey value changes with picture and plane: picture 3, plane 1 gives 3 * 7 + 50 = 71, and
    // the mask keeps later ones within a byte. Whole lines with their padding are filled, and the
    // two chroma planes have half the height.
    std::memset(f->Data(p), static_cast<int>((pts / 3600 * 7 + p * 50) & 0xFF),
                static_cast<size_t>(f->LineSize(p) * (p == 0 ? height : height / 2)));
  }
  f->format = 10;
  // At 90000 ticks a second, the callers' spacing of 3600 is 40 ms, which is 25 pictures a second.
  f->clockRate = 90000;
  f->SetPts(pts);
  f->captureTime = absoluteMs;
  q->Push();
}

TEST(Encode, H264SizeChangeDrainsAndStartsANewEncoderWithParameterSets) {
  Listener listener;
  Encode encode(&listener);
  EncodeParams params;
  params.videoCodec = Encode::kCodecH264;
  params.fps = 25;
  encode.SetParams(params);
  auto input = std::make_shared<FrameQueue>(6);
  auto output = newOutput();
  auto wake = std::make_shared<vutil::threads::Semaphore>();
  encode.SetWakeSemaphore(wake);
  encode.SetInputQueues(input, nullptr);
  encode.SetOutputQueues(output, nullptr);
  const int kPictures = 20;
  int pushed = 0;
  // The input holds six pictures, so pushing and stepping take turns. The turn limit lets a stuck
  // encoder fail the test rather than hang it.
  for (int i = 0; i < 50000 && listener.encoded < kPictures; ++i) {
    while (pushed < kPictures && input->PeekWritable() != nullptr) {
      const bool small = pushed >= kPictures / 2;
      // Pictures 0 to 9 are 320x240, 10 to 19 are 160x120. The absolute time grows by 1 ms a
      // picture while pts grows by 40 ms, so one cannot pass for the other.
      pushPicture(input.get(), small ? 160 : 320, small ? 120 : 240, pushed * 3600, 5000 + pushed);
      ++pushed;
    }
    encode.Step();
    usleep(100);
  }
  runToEnd(&encode, &listener);
  EXPECT_EQ(listener.encoded, kPictures);
  std::vector<ESBufferFrame> frames;
  const std::vector<uint8_t> stream = bytesOf(output.get(), &frames);
  int media = 0, keys = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const ESBufferFrame& f = frames[i];
    // Parameter sets are entries of their own. This branch asks for a key frame after each of them
    // and the one below for a set before each key frame, so neither may turn up alone.
    if (f.Kind() == 1) {
      ASSERT_LT(i + 1, frames.size());
      EXPECT_TRUE(frames[i + 1].IsKeyFrame()) << "parameter sets not ahead of a key frame at " << i;
      continue;
    }
    ++media;
    if (f.IsKeyFrame()) {
      ++keys;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(frames[i - 1].Kind(), 1u) << "key frame without parameter sets at " << i;
    }
    EXPECT_TRUE(f.HasAbsoluteTime()) << i;
    // Picture 12 has pts 43200 and must come out with 5012, even though it went through the second
    // encoder.
    EXPECT_EQ(f.AbsoluteTime(), 5000 + f.pts / 3600) << i;
  }
  EXPECT_EQ(media, kPictures);
  // One key frame for each encoder at least: the second cannot refer to pictures of another size.
  EXPECT_GE(keys, 2);
  const std::filesystem::path file = std::filesystem::absolute("encode-size-change.h264");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  // A raw H.264 file has no header outside the stream, so the smaller half decodes only if its new
  // parameter sets are in the data.
  EXPECT_EQ(zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) + " -f null - 2>&1"), "");
  EXPECT_EQ(zelmedia::runCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                 zelmedia::quote(file) + " 2>/dev/null"),
            std::to_string(kPictures) + "\n");
}

// Hardware first when preferred, as decoding does: software when there is
// none (asked once per stage) or when the hardware one fails while
// encoding; a size change makes the next encoder of the same kind.
TEST(Encode, HardwareWhenPreferredAndSoftwareWhenItIsMissingOrFails) {
  // Opens as x264 but fails every picture, as a device that went away.
  class FailingEncoder : public codec::EncoderFFMpeg {
   public:
    // Opening is inherited and succeeds, so the failure shows up only once a picture is sent, not
    // in the factory.
    int SendFrame(Frame*) override { return codec::kEncodeFailed; }
  };
  enum Hardware { kNone, kWorks, kFails };
  struct Row {
    const char* name;
    bool preferred;
    Hardware hardware;
    // Two picture sizes need two encoders. Missing hardware is asked for once, and software makes
    // both. Failing hardware is also asked for once: software replaces it at the first size and
    // serves the second as well.
    int hardwareAsked, softwareMade;
    bool inUseAtEnd;
  };
  const Row kRows[] = {
      {"not preferred", false, kWorks, 0, 2, false},
      {"preferred, none on the machine", true, kNone, 1, 2, false},
      {"preferred and there", true, kWorks, 2, 0, true},
      {"preferred, fails on its first picture", true, kFails, 1, 2, false},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    // The factory's lambdas hold references to these counters, so they are declared ahead of the
    // stage and outlive it.
    int hardwareAsked = 0, softwareMade = 0;
    auto open = [](std::shared_ptr<codec::EncoderFFMpeg> e, const codec::VideoInfo& info, int32_t format, int crf,
                   int threads) -> std::shared_ptr<codec::Encoder> {
      // Null is the factory's way to say that there is no encoder. The kNone row answers the same
      // way.
      if (e->InitVideo(info, format, crf, threads) != 0) return nullptr;
      return e;
    };
    Encode::EncoderFactory factory;
    factory.software = [&](const codec::VideoInfo& info, int32_t format, int crf, int threads) {
      ++softwareMade;
      return open(std::make_shared<codec::EncoderFFMpeg>(), info, format, crf, threads);
    };
    factory.hardware = [&](const codec::VideoInfo& info, int32_t format, int crf,
                           int threads) -> std::shared_ptr<codec::Encoder> {
      ++hardwareAsked;
      if (r.hardware == kNone) return nullptr;
      if (r.hardware == kFails) return open(std::make_shared<FailingEncoder>(), info, format, crf, threads);
      return open(std::make_shared<codec::EncoderFFMpeg>(), info, format, crf, threads);
    };
    Listener listener;
    Encode encode(&listener, r.preferred, factory);
    EncodeParams params;
    params.videoCodec = Encode::kCodecH264;
    params.fps = 25;
    encode.SetParams(params);
    auto input = std::make_shared<FrameQueue>(6);
    auto output = newOutput();
    encode.SetWakeSemaphore(std::make_shared<vutil::threads::Semaphore>());
    encode.SetInputQueues(input, nullptr);
    encode.SetOutputQueues(output, nullptr);
    const int kPictures = 12;
    int pushed = 0;
    // Runs until the input is empty rather than until a number of pictures is encoded, because the
    // failing row may lose some.
    for (int i = 0; i < 50000 && (pushed < kPictures || input->Size() > 0); ++i) {
      while (pushed < kPictures && input->PeekWritable() != nullptr) {
        const bool small = pushed >= kPictures / 2;
        pushPicture(input.get(), small ? 160 : 320, small ? 120 : 240, pushed * 3600, 5000 + pushed);
        ++pushed;
      }
      encode.Step();
      usleep(100);
    }
    // Compared before the end is signalled, while the stage is still set up for the second size.
    EXPECT_EQ(encode.hardwareInUse(), r.inUseAtEnd);
    runToEnd(&encode, &listener);
    EXPECT_EQ(hardwareAsked, r.hardwareAsked);
    EXPECT_EQ(softwareMade, r.softwareMade);
    std::vector<ESBufferFrame> frames;
    bytesOf(output.get(), &frames);
    int media = 0;
    // Parameter sets have kind 1 and are left out, so the sum compares with the number of pictures
    // pushed.
    for (const ESBufferFrame& f : frames) media += f.Kind() == 0 ? 1 : 0;
    // The pictures a failing encoder took are lost with it, no more.
    EXPECT_GE(media, r.hardware == kFails && r.preferred ? kPictures - 6 : kPictures);
  }
}

TEST(Encode, AStageThatNeverStartedEndsAtOnce) {
  Listener listener;
  Encode encode(&listener);
  encode.SetInputQueues(std::make_shared<FrameQueue>(4), std::make_shared<FrameQueue>(4));
  encode.SetOutputQueues(newOutput(), newOutput());
  // No parameters were set and no step was taken, so there is nothing to drain. The caller learns
  // this from the return value alone, since no finish report follows.
  EXPECT_EQ(encode.SetInputEnd(), 0);
  EXPECT_EQ(listener.finished, 0);
}

}  // namespace
}  // namespace vmedia::player

namespace vmedia::player {
namespace {

// MJPEG pictures decoded by our decoder and 16 kHz PCM go through the encode
// stage (H.264, AAC) and the file data out into one MP4 file, as a
// transcoding recording does: ffprobe reads the source's picture count back.
// The stage follows the rate of the frames it gets (a rate change is the
// processing context's resampler's work), so asking for 8 kHz while 16 kHz
// frames arrive re-creates the encoder at 16 kHz.
TEST(Encode, MjpegAndPcmTranscodeIntoAnMp4WithTheSourcesPictures) {
  const std::vector<uint8_t> mjpeg = zelmedia::readBytes(zelmedia::fixtureDir() / "mjpeg_320x240.mjpeg");
  ASSERT_FALSE(mjpeg.empty());
  std::vector<size_t> starts;
  // Each JPEG picture begins with the marker FF D8. Within the compressed data an FF is followed
  // by a stuffed zero or a restart marker, so the pair does not occur there by chance.
  for (size_t i = 0; i + 1 < mjpeg.size(); ++i) {
    if (mjpeg[i] == 0xFF && mjpeg[i + 1] == 0xD8) starts.push_back(i);
  }
  // The end of the data closes the list, so the last picture's length is a difference like the
  // others: three pictures give four entries.
  starts.push_back(mjpeg.size());
  const int pictures = static_cast<int>(starts.size()) - 1;
  ASSERT_GT(pictures, 1);
  codec::DecoderFFMpeg decoder;
  codec::VideoInfo vinfo;
  vinfo.codec = 102;
  vinfo.width = 320;
  vinfo.height = 240;
  ASSERT_EQ(decoder.OpenVideo(vinfo, nullptr, 1), 0);

  Listener listener;
  Encode encode(&listener);
  EncodeParams params;
  params.videoCodec = Encode::kCodecH264;
  params.fps = 25;
  params.audioCodec = Encode::kCodecAAC;
  params.sampleRate = 8000;
  params.channels = 1;
  encode.SetParams(params);
  // All pictures are queued before the first step, so the queue needs a slot for each of them.
  auto videoIn = std::make_shared<FrameQueue>(pictures + 2);
  auto audioIn = std::make_shared<FrameQueue>(16);
  auto videoOut = newOutput();
  auto audioOut = newOutput();
  videoOut->SetCodecId(Encode::kCodecH264);
  audioOut->SetCodecId(Encode::kCodecAAC);
  encode.SetInputQueues(videoIn, audioIn);
  encode.SetOutputQueues(videoOut, audioOut);
  for (int i = 0; i < pictures; ++i) {
    codec::PacketDesc packet{mjpeg.data() + starts[i], static_cast<int32_t>(starts[i + 1] - starts[i]), i * 3600};
    ASSERT_EQ(decoder.SendPacket(&packet), 0);
    Frame* f = videoIn->PeekWritable();
    ASSERT_NE(f, nullptr);
    // MJPEG pictures do not depend on each other, so each packet is expected to give its picture
    // at once.
    ASSERT_EQ(decoder.ReceiveFrame(f), 0) << i;
    f->format = 10;  // YUVJ 4:2:0 is 4:2:0 to the encoder
    // Both formats lay out their planes alike and differ in the value range they stand for, so
    // changing the label is enough and no pixels are converted.
    f->avFrame->format = AV_PIX_FMT_YUV420P;
    f->clockRate = 90000;
    f->SetPts(i * 3600);
    videoIn->Push();
  }
  // A quarter of a second of 16 kHz audio beside each picture.
  for (int i = 0; i < 10 && audioIn->PeekWritable() != nullptr; ++i) {
    // Ten frames of 1024 samples come to 0.64 s of sound, queued in full before the stage runs.
    pushAudio(audioIn.get(), 1024, 16000, 1, i * 1024, tone);
    audioIn->Peek()->clockRate = 16000;
  }
  // The stage finishes before the file output exists, so the writer finds both queues complete and
  // can be told of the end right after its start.
  runToEnd(&encode, &listener);

  const std::filesystem::path file = std::filesystem::absolute("encode-transcode.mp4");
  struct OutListener : DataOut::StatusListener {
    void OnDataOutFinished(int32_t, int32_t, int32_t c) override { code = c; }
    // Zero stands for "not finished yet", so the loop below stops on a failure code too, and the
    // assertion after it tells success, 1, from the rest.
    int32_t code = 0;
  } outListener;
  auto out = DataOutFile::Create("file://" + file.string(), -1);
  out->SetListener(&outListener);
  MediaInfo media;
  media.videoCodec = Encode::kCodecH264;
  // Announces 8000 Hz on purpose, while the encoded audio is at 16000. The last check reads 16000
  // back, so the announced rate must not decide what the file says.
  media.audio = AudioInfo{Encode::kCodecAAC, -1, 8000, 1, 16};
  out->ApplyMediaInfo(media);
  out->SetInputQueues(-1, videoOut, audioOut);
  ASSERT_EQ(out->Start(), 0);
  out->SetInputEnd();
  for (int i = 0; i < 50000 && outListener.code == 0; ++i) {
    out->Step();
    usleep(100);
  }
  ASSERT_EQ(outListener.code, 1);
  EXPECT_EQ(zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) + " -f null - 2>&1"), "");
  // Counts decoded frames, not packets, so a picture that was written but cannot be decoded is
  // missed here.
  EXPECT_EQ(zelmedia::runCommand("ffprobe -v error -select_streams v -count_frames -show_entries "
                                 "stream=codec_name,nb_read_frames -of csv=p=0 " +
                                 zelmedia::quote(file)),
            "h264," + std::to_string(pictures) + "\n");
  EXPECT_EQ(zelmedia::runCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate -of "
                                 "csv=p=0 " +
                                 zelmedia::quote(file)),
            "aac,16000\n");
}

}  // namespace
}  // namespace vmedia::player
