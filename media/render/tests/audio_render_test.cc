// The audio render and its output on the manual clock: silence fill, pause,
// flush, drain and finish, the command queue, volume and the catch-up speed.
#include "media/render/audio_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "media/render/render_manager.h"
#include "media/render/tests/audio_out_test_util.h"

namespace vmedia::render {
namespace {

using test::Harness;
using test::PcmFormat;
namespace pf = vutil::platform;

using test::kMono8k;
constexpr int kBlock = 1600;  // 100 ms at 8000 Hz mono 16-bit

// Collects log lines for as long as it lives. The log's sink holds a pointer to this object, so
// the destructor has to take the sink out again. The mutex lets lines arrive from other threads
// while the test counts.
class LogLines {
 public:
  LogLines() {
    vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) {
      std::lock_guard hold(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { vutil::Log::Instance().SetSinkForTesting({}); }
  // Counts the lines that contain the text; a line that has it twice counts once.
  int Count(const std::string& text) {
    std::lock_guard hold(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The render's callbacks wired to a render manager's registries, as the
// render manager does, with the status and audio-data reports counted.
struct Reports {
  RenderManager manager;
  AudioRenderCB record;
  int flushed = 0;
  int finished = 0;
  int frames = 0;
  std::vector<AudioFrameInfo> silences;
  std::mutex mutex;

  // The render gets the address of record and the lambdas hold this, so a Reports must stay where
  // it was built for as long as the render can report. A report travels from the render through
  // record to the manager, and from there to the callback registered for its handle.
  explicit Reports(AudioRender& render) {
    record.flushed = [this](int64_t h) { manager.notifyFlushed(h); };
    record.finished = [this](int64_t h) { manager.notifyFinished(h); };
    record.audioFrame = [this](int64_t h, const Frame* f) { manager.notifyAudioFrame(h, f); };
    record.audioFrameInfo = [this](int64_t h, const AudioFrameInfo* i) { manager.notifyAudioFrameInfo(h, i); };
    StatusCallbacks status;
    status.flushed = [this](int64_t) { ++flushed; };
    status.finished = [this](int64_t) { ++finished; };
    // The handle must be the id the render was built with, which is 1 in Harness; reports for
    // another handle would not be counted.
    manager.registerStatusCallback(1, status);
    AudioDataCallbacks data;
    data.audioFrame = [this](int64_t, const Frame*) { ++frames; };
    data.audioFrameInfo = [this](int64_t, const AudioFrameInfo* info) {
      std::lock_guard hold(mutex);
      silences.push_back(*info);
    };
    manager.registerAudioDataCallback(1, data);
    render.setCallbacks(&record);
  }
};

// The fixed seed gives the same noise on each run, and noise, unlike a tone, shows a lost,
// repeated or shifted piece in a byte comparison. The name becomes the raw file's name, so each
// test uses its own.
std::vector<uint8_t> noise(const std::string& name, int seconds) {
  return test::makePcm(name, kMono8k, {"anoisesrc=r=8000:a=0.3:seed=11:d=" + std::to_string(seconds)});
}

void feed(FrameQueue& queue, const std::vector<uint8_t>& input, size_t* fed) {
  test::feedFrames(queue, kMono8k, input, fed);
}

// The sink with every run of at least 64 silent bytes taken out.
std::vector<uint8_t> withoutSilence(const std::vector<uint8_t>& sink) {
  std::vector<uint8_t> out;
  // Each round takes one run of zeros, possibly empty, and the byte that ends it. For 0 0 7 the
  // run is 2 long, so both zeros and the 7 are kept and i moves to 3. Short runs have to stay
  // because quiet samples contain zero bytes too.
  for (size_t i = 0; i < sink.size();) {
    size_t j = i;
    while (j < sink.size() && sink[j] == 0) ++j;
    if (j - i >= 64) {
      // Stops on the byte that ended the run, which the next round copies after an empty run.
      i = j;
      continue;
    }
    out.insert(out.end(), sink.begin() + static_cast<std::ptrdiff_t>(i), sink.begin() + static_cast<std::ptrdiff_t>(j));
    // A short run at the very end has no byte after it.
    if (j < sink.size()) out.push_back(sink[j]);
    i = j + 1;
  }
  return out;
}

// A 50 ms frame fills only half of a 100 ms block. The output must top up the other 800 bytes with
// silence and report that silence with a pts following on from the frame.
TEST(AudioRenderTest, MissingFrameGetsExactlyTheRemainingCreditOfSilence) {
  LogLines log;
  Harness h;
  Reports reports(*h.render_);
  const std::vector<uint8_t> input = noise("credit", 1);
  const int64_t pts = 90000;
  ASSERT_TRUE(test::pushFrame(*h.queue_, kMono8k, input.data(), 800, pts));  // 50 ms
  h.Start();
  h.Step();
  DirectSoundOut* out = h.render_->OutputForTesting();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->BlockBytes(), kBlock);
  // 1600 leading silence + 800 of the frame + the 800 bytes of credit left.
  EXPECT_EQ(out->bufferedDuration(), 200 - 1);
  ASSERT_EQ(reports.silences.size(), 1u);
  const AudioFrameInfo& info = reports.silences[0];
  // 50 ms at 90 ticks per ms are 4500 ticks.
  EXPECT_EQ(info.pts, pts + 4500);  // continues the frame's 50 ms
  EXPECT_EQ(info.sampleRate, 8000);
  EXPECT_EQ(info.channels, 1);
  // The missing 800 bytes are 400 samples of 2 bytes.
  EXPECT_EQ(info.samples, 400);
  EXPECT_EQ(info.renderTimeBase, 1000000);
  EXPECT_EQ(log.Count("not Ready audio frame, fill mute audio data"), 1);
  EXPECT_EQ(reports.frames, 1);
  for (int i = 0; i < 300; ++i) h.Step();
  // Silence keeps the last pts; a fresh block per notification.
  ASSERT_GE(reports.silences.size(), 3u);
  EXPECT_EQ(reports.silences.back().pts, pts + 4500);
  const std::vector<uint8_t> sink = h.recorded_->Copy();
  ASSERT_GE(sink.size(), 3200u);
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 800, sink.begin() + kBlock));
  // The frame ends at 1600 + 800 = 2400, and from there on the sink may hold nothing but zeros.
  EXPECT_EQ(std::count(sink.begin() + 2400, sink.end(), 0), static_cast<std::ptrdiff_t>(sink.size() - 2400));
}

TEST(AudioRenderTest, PausePlaysSilenceWithoutConsumingAndResumesWhereItStopped) {
  Harness h;
  const std::vector<uint8_t> input = noise("pause", 3);
  size_t fed = 0;
  feed(*h.queue_, input, &fed);
  h.Start();
  for (int i = 0; i < 300; ++i) {
    // The queue's 64 slots hold 1.28 s of the 3 s clip, so it needs refilling while the render
    // plays.
    feed(*h.queue_, input, &fed);
    h.Step();
  }
  h.render_->setRenderMode(2);
  for (int i = 0; i < 300; ++i) h.Step();  // the written lead plays out
  // Measured only after the lead has played out, because audio written before the pause is still
  // heard after it.
  const int32_t queued = h.queue_->Size();
  const size_t sinkAtPause = h.recorded_->Size();
  for (int i = 0; i < 500; ++i) h.Step();
  EXPECT_EQ(h.queue_->Size(), queued) << "a paused render consumed frames";
  const std::vector<uint8_t> paused = h.recorded_->Copy();
  EXPECT_EQ(std::count(paused.begin() + static_cast<std::ptrdiff_t>(sinkAtPause), paused.end(), 0),
            static_cast<std::ptrdiff_t>(paused.size() - sinkAtPause));
  h.render_->setRenderMode(1);
  // 3 s of clock is enough for the rest of the clip, part of which was heard before the pause.
  for (int i = 0; i < 3000; ++i) {
    feed(*h.queue_, input, &fed);
    h.Step();
  }
  // Every frame exactly once and in order, around the silence of the pause.
  const std::vector<uint8_t> played = withoutSilence(h.recorded_->Copy());
  ASSERT_EQ(played.size(), input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.end(), played.begin()));
}

// A flush passes through two queues of work: renderStep() hands it to the output, and the output's
// fill thread carries it out on its next notification. Until then it is pending and must not be
// reported.
TEST(AudioRenderTest, FlushRunsAtTheNextNotificationAndIsReportedOnce) {
  Harness h;
  Reports reports(*h.render_);
  const std::vector<uint8_t> input = noise("flush", 2);
  size_t fed = 0;
  feed(*h.queue_, input, &fed);
  h.Start();
  for (int i = 0; i < 30; ++i) h.Step();
  // Frames must be left over, or the empty queue checked later would prove nothing.
  ASSERT_GT(h.queue_->Size(), 0);
  DirectSoundOut* out = h.render_->OutputForTesting();
  const int64_t runs = out->NotifyRuns();
  h.render_->flush();
  h.render_->renderStep();  // hands the flush to the output
  EXPECT_TRUE(out->isFlushPending());
  EXPECT_TRUE(h.render_->isFlushing());
  EXPECT_EQ(reports.flushed, 0);
  while (out->NotifyRuns() == runs) {
    h.Step();
    // Checked again because the step just made may have been the one that ran the flush, after
    // which a report is allowed.
    if (out->NotifyRuns() == runs) {
      EXPECT_EQ(reports.flushed, 0);
    }
  }
  EXPECT_FALSE(out->isFlushPending());
  EXPECT_EQ(h.queue_->Size(), 0);
  // Enough further notifications for a second report to show up if the flush were repeated.
  for (int i = 0; i < 300; ++i) h.Step();
  EXPECT_EQ(reports.flushed, 1);
}

// With no render mode set there is no playback whose notification could carry the flush, so render
// steps alone must complete and report it.
TEST(AudioRenderTest, FlushWithoutPlaybackIsReportedAtOnce) {
  Harness h;
  Reports reports(*h.render_);
  h.render_->setInputQueue(h.queue_);
  h.render_->flush();
  h.render_->renderStep();
  h.render_->renderStep();
  EXPECT_EQ(reports.flushed, 1);
}

TEST(AudioRenderTest, ModeFiveFinishesOnceAfterTheLastRealBlockPlayed) {
  Harness h;
  Reports reports(*h.render_);
  const std::vector<uint8_t> input = noise("drain", 1);
  size_t fed = 0;
  feed(*h.queue_, input, &fed);
  // 1 s is 50 frames and fits the 64 slots, so the loop below has nothing to feed.
  ASSERT_EQ(fed, input.size());
  // Gives the sync an audio pts beforehand, so that the -1 expected at the end comes from a reset
  // and not from an untouched start value.
  h.sync_->OnAudioPlayed(5, 1);
  h.Start(5);
  DirectSoundOut* out = h.render_->OutputForTesting();
  ASSERT_NE(out, nullptr);
  int steps = 0;
  while (!h.render_->isFinished() && steps < 3000) {
    h.Step();
    ++steps;
  }
  ASSERT_TRUE(h.render_->isFinished());
  // Not before the last real byte was played.
  EXPECT_GE(h.recorded_->Size(), kBlock + input.size());
  EXPECT_LT(steps, 1000 + 100 + 200);  // 1 s of audio, its lead, one block
  EXPECT_EQ(reports.finished, 1);
  EXPECT_EQ(h.render_->Mode(), 4);
  EXPECT_EQ(h.sync_->GetLastAudioPts(), -1);  // reset
  for (int i = 0; i < 200; ++i) h.Step();
  EXPECT_EQ(reports.finished, 1);
}

TEST(AudioRenderTest, DrainIsFalseWhileRealAudioIsAhead) {
  Harness h;
  const std::vector<uint8_t> input = noise("drainfalse", 1);
  size_t fed = 0;
  feed(*h.queue_, input, &fed);
  h.Start();
  h.Step();
  DirectSoundOut* out = h.render_->OutputForTesting();
  // Only 1 ms of the 100 ms leading silence has played, so the whole clip is still ahead. The
  // refused drain must leave the output running.
  EXPECT_FALSE(out->drain());
  EXPECT_TRUE(out->isRunning());
}

TEST(AudioRenderTest, ThirtyThirdCommandIsRefusedAndLogged) {
  LogLines log;
  AudioRender render(1, nullptr, std::make_shared<AVSync>(1));
  // No renderStep() runs in between, so the commands pile up until the queue's 32 places are
  // taken.
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(render.setVolume(0.5f)) << i;
  EXPECT_FALSE(render.setVolume(0.5f));
  EXPECT_EQ(log.Count("setVolume enqueue failed"), 1);
  // Runs the queued commands, which makes room for the next one.
  render.renderStep();
  EXPECT_TRUE(render.setRenderMode(1));
}

TEST(AudioRenderTest, RenderWithoutWindowDropsOneFramePerStep) {
  auto queue = std::make_shared<FrameQueue>(16);
  const std::vector<uint8_t> input = noise("nowindow", 1);
  size_t fed = 0;
  feed(*queue, input, &fed);
  const int32_t queued = queue->Size();
  // The null window is what this test is about: without an output the render still has to take
  // frames, or whoever fills the queue would stall.
  AudioRender render(1, nullptr, std::make_shared<AVSync>(1));
  render.setInputQueue(queue);
  render.renderStep();
  render.setRenderMode(1);
  render.renderStep();
  // Two steps have run but only one frame is gone, since the first step came before the mode was
  // set.
  EXPECT_EQ(queue->Size(), queued - 1);
  render.renderStep();
  EXPECT_EQ(queue->Size(), queued - 2);
}

TEST(AudioRenderTest, OutputThatCannotOpenIsDroppedAndFramesAreConsumed) {
  LogLines log;
  // Has to be in place before Start(), whose render steps try to open the output.
  pf::setDirectSoundCreateResult(pf::DSERR_NODRIVER);
  Harness h;
  const std::vector<uint8_t> input = noise("noopen", 1);
  size_t fed = 0;
  feed(*h.queue_, input, &fed);
  const int32_t queued = h.queue_->Size();
  h.Start();
  // Put back straight away, as the setting lies outside the harness and would reach later tests.
  // The checks below also show that the render does not get an output afterwards.
  pf::setDirectSoundCreateResult(pf::S_OK);
  EXPECT_EQ(h.render_->OutputForTesting(), nullptr);
  EXPECT_EQ(log.Count("direct sound create failed"), 1);
  EXPECT_EQ(h.queue_->Size(), queued - 1);
  h.Step();
  EXPECT_EQ(h.queue_->Size(), queued - 2);
  EXPECT_EQ(h.render_->getLatency(), -1);
}

TEST(AudioRenderTest, EarlyFrameIsNeitherMarkedNorDropped) {
  Harness h;
  // Makes video the clock that audio waits for.
  h.sync_->SetSyncMode(AVSync::kSyncVideo);
  const std::vector<uint8_t> input = noise("early", 1);
  ASSERT_TRUE(test::pushFrame(*h.queue_, kMono8k, input.data(), 320, 90000));
  // The video pts is 85500, which is 4500 ticks or 50 ms behind the frame. The wait expected below
  // is 40, so the 900 ticks, 10 ms, are not part of it.
  h.sync_->OnVideoPts(90000 - 3600 - 900, 1);  // audio 40 ms ahead of video
  h.Start();
  // pushFrame() cleared ready, so it stays false only if the render has left the frame alone.
  EXPECT_FALSE(h.queue_->Peek()->ready);
  EXPECT_EQ(h.queue_->Size(), 1);
  EXPECT_TRUE(h.render_->canSleep());
  EXPECT_EQ(h.render_->nextWait(), 40);
}

TEST(AudioRenderTest, VolumeLevelsMeasuredInTheSink) {
  Harness h;
  // The cases take 200 + 5 * 500 ms = 2.7 s, so the 8 s tone cannot run out and lower a measured
  // level with silence.
  const std::vector<uint8_t> input = test::makePcm("volume", kMono8k, {"sine=f=1000:r=8000:d=8"});
  size_t fed = 0;
  feed(*h.queue_, input, &fed);
  h.Start();
  // Gets past the leading silence, which would otherwise count in the first level.
  for (int i = 0; i < 200; ++i) {
    feed(*h.queue_, input, &fed);
    h.Step();
  }
  DirectSoundOut* out = h.render_->OutputForTesting();
  struct Case {
    double volume;
    int result;
    double ratio;  // sink RMS against full level
  } cases[] = {{1.0, 0, 1.0}, {0.5, 0, 0.50003}, {0.0, 0, 0.0}, {1.0, 0, 1.0}, {2.0, -1, 1.0}};
  double full = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(out->setVolume(c.volume), c.result) << c.volume;
    // Measuring starts with the next byte played, so a change must also act on audio already in
    // the buffer. 500 ms hold 500 whole periods of the 1 kHz tone, and no partial period skews the
    // RMS.
    const size_t from = h.recorded_->Size();
    for (int i = 0; i < 500; ++i) {
      feed(*h.queue_, input, &fed);
      h.Step();
    }
    const std::vector<uint8_t> sink = h.recorded_->Copy();
    const double rms = test::rms16(sink.data() + from, sink.size() - from);
    // The first case plays at volume 1.0 and becomes the reference for the others.
    if (full == 0) full = rms;
    ASSERT_GT(full, 1000);
    std::printf("setVolume(%.1f) = %d, sink RMS %.1f, %.5f of full level\n", c.volume, c.result, rms, rms / full);
    EXPECT_NEAR(rms / full, c.ratio, 0.0004) << c.volume;
  }
}

// The speed-up to 1.2 needs a master clock that says how late audio is. In the other modes the
// same distant video pts must leave the speed at 1.0.
TEST(AudioRenderTest, CatchUpSpeedOnlyForAKnownLateness) {
  struct Case {
    const char* name;
    int mode;
    bool videoFarAhead;
    float speed;
  } cases[] = {
      {"video clock, audio late", AVSync::kSyncVideo, true, 1.2f},
      {"free run", AVSync::kFreeRun, true, 1.0f},
      {"follow, no master", AVSync::kSyncMaster, true, 1.0f},
      {"audio clock", AVSync::kSyncAudio, true, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that neither speed nor sync state carries over.
    Harness h;
    h.sync_->SetSyncMode(c.mode);
    // Video stands at 100 s while the clip's pts start at 0, so audio is late by far more than
    // playback could make up here.
    if (c.videoFarAhead) h.sync_->OnVideoPts(90000 * 100, 1);
    const std::vector<uint8_t> input = noise("catchup", 2);
    size_t fed = 0;
    feed(*h.queue_, input, &fed);
    h.Start();
    for (int i = 0; i < 1000; ++i) {
      feed(*h.queue_, input, &fed);
      h.Step();
    }
    EXPECT_FLOAT_EQ(h.render_->OutputForTesting()->Speed(), c.speed);
  }
}

// The refused speed must neither change the current one nor keep a later valid value from being
// applied.
TEST(AudioRenderTest, SpeedAboveFourIsIgnored) {
  Harness h;
  h.Start();
  h.render_->setSpeed(5.0f);
  // setSpeed() only queues a command; the output sees it when the render step runs.
  h.render_->renderStep();
  EXPECT_FLOAT_EQ(h.render_->OutputForTesting()->Speed(), 1.0f);
  h.render_->setSpeed(2.0f);
  h.render_->renderStep();
  EXPECT_FLOAT_EQ(h.render_->OutputForTesting()->Speed(), 2.0f);
}

}  // namespace
}  // namespace vmedia::render
