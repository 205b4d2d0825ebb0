// The WebRTC-backed processors against the library's C functions called
// directly on the same blocks, on fixtures spoken and mixed at test time;
// the echo pair's measured echo loss; the per-processor edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "media/audio/audio_aec.h"
#include "media/audio/audio_agc.h"
#include "media/audio/audio_hs.h"
#include "media/audio/audio_ns.h"
#include "media/audio/audio_processor_util.h"
#include "media/audio/audio_vad.h"
#include "media/audio/audio_vc.h"
#include "media/audio/tests/processor_test_util.h"
#include "media/audio/voice_activity_detector.h"
#include "media/audio/webrtc_vad_api.h"
#include "tests/support/test_support.h"

namespace vmedia::avprocess {
namespace {

using test::Block;
using test::drain;
using test::plainQueue;
using test::pushFrames;
using test::pushPcm;
using test::runUntilIdle;
using test::sharedQueue;

// The parameter is the sample rate in Hz. Each TEST_P below builds its speech, its block sizes and
// its reference run from it, so a test body must not assume a fixed number of samples per block.
class WebRtcProcessorTest : public ::testing::TestWithParam<int> {
 protected:
  zeltest::ScopedTempDir dir_;
};

// Runs p over pcm fed as 20 ms frames (so blocks span frames), returning
// the output samples.
std::vector<int16_t> runProcessor(Processor& p, const std::vector<int16_t>& pcm, int rate) {
  // At 8000 Hz a 20 ms frame is 160 samples, so 16000 samples need 100 frames and the queue gets
  // 104 places. The spare places also cover a last, partly filled frame that the division rounds
  // away.
  auto in = plainQueue(static_cast<int>(pcm.size() / (rate / 50)) + 4);
  auto out = sharedQueue(1 << 16);
  EXPECT_EQ(static_cast<size_t>(pushFrames(*in, pcm, rate / 50, rate)), pcm.size());
  p.SetInputQueues({in});
  p.SetOutputQueue(out);
  std::vector<int16_t> got;
  // The input is never marked as ended, so a run that used up its whole blocks stops with
  // kProcessNeedMore. A tail shorter than one block stays behind, which is why callers compare
  // against a prefix of the input or against a reference that drops the tail too.
  EXPECT_EQ(runUntilIdle(p, *out, &got), kProcessNeedMore);
  return got;
}

// The reference for AudioNS: one suppressor fed 10 ms blocks in order, 80 samples at 8000 Hz and
// 160 at 16000 Hz. The suppressor carries state from block to block, so exact equality needs the
// same policy, the same blocks and the same skips as the processor.
std::vector<int16_t> directNs(const std::vector<int16_t>& pcm, int rate) {
  const size_t n = static_cast<size_t>(rate / 100);
  NsHandle* ns = WebRtcNs_Create();
  EXPECT_EQ(WebRtcNs_Init(ns, static_cast<uint32_t>(rate)), 0);
  WebRtcNs_set_policy(ns, rate == 8000 ? 1 : 2);
  std::vector<int16_t> out;
  std::vector<float> in(n), res(n);
  for (size_t at = 0; at + n <= pcm.size(); at += n) {
    bool constant = true;
    // Only every third sample is compared with the first: indices 3, 6, ... 78 in an 80-sample
    // block. A block that passes gives zeros whatever its constant value is.
    for (size_t i = 3; i < n; i += 3) constant = constant && pcm[at + i] == pcm[at];
    if (constant) {
      out.insert(out.end(), n, 0);
      // Skipping both library calls keeps the suppressor's state where it was. Feeding the
      // constant block in would alter the output of later blocks and break the equality.
      continue;
    }
    // The floats keep the int16 range and are not scaled to -1..1; floatToS16 brings the result
    // back on the same scale.
    for (size_t i = 0; i < n; ++i) in[i] = pcm[at + i];
    const float* bands[1] = {in.data()};
    float* outBands[1] = {res.data()};
    WebRtcNs_Analyze(ns, in.data());
    WebRtcNs_Process(ns, bands, 1, outBands);
    for (size_t i = 0; i < n; ++i) out.push_back(floatToS16(res[i]));
  }
  WebRtcNs_Free(ns);
  return out;
}

// The reference for AudioAGC, with 10 ms blocks at both tested rates. The mode and the config
// values shape the gain, so the sample-for-sample comparison holds only while they equal those the
// processor uses.
std::vector<int16_t> directAgc(const std::vector<int16_t>& pcm, int rate) {
  const size_t n = rate == 8000 ? 80 : 160;
  void* agc = WebRtcAgc_Create();
  EXPECT_EQ(WebRtcAgc_Init(agc, 0, 255, 2, static_cast<uint32_t>(rate)), 0);
  EXPECT_EQ(WebRtcAgc_set_config(agc, WebRtcAgcConfig{0, 20, 1}), 0);
  std::vector<int16_t> out;
  std::vector<int16_t> block(n);
  for (size_t at = 0; at + n <= pcm.size(); at += n) {
    const int16_t* in[1] = {pcm.data() + at};
    int16_t* outBands[1] = {block.data()};
    // The level and the saturation flag are fresh for each block and are not read afterwards: no
    // microphone level is carried from one call to the next, only the state inside agc.
    int32_t mic = 0;
    uint8_t sat = 0;
    EXPECT_EQ(WebRtcAgc_Process(agc, in, 1, n, outBands, 0, &mic, 0, &sat), 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  WebRtcAgc_Free(agc);
  return out;
}

// The reference for AudioAEC. farLagBlocks delays the far end against the near end: with 1, near
// block 0 is processed with no far block buffered, near block 1 goes with far block 0, and so on.
std::vector<int16_t> directAec(const std::vector<int16_t>& far, const std::vector<int16_t>& near, int rate,
                               size_t farLagBlocks) {
  const size_t n = static_cast<size_t>(rate / 100);
  void* aec = WebRtcAec_Create();
  EXPECT_EQ(WebRtcAec_Init(aec, rate, rate), 0);
  EXPECT_EQ(WebRtcAec_set_config(aec, AecConfig{2, 0, 0, 0}), 0);
  std::vector<int16_t> out;
  std::vector<float> f(n), nf(n), of(n);
  for (size_t at = 0; at + n <= near.size(); at += n) {
    // With at = 0 and a lag of one block this unsigned subtraction wraps to a huge value. The
    // first test of the condition below fails in that case, so the wrapped index is never used.
    const size_t farAt = at - farLagBlocks * n;
    if (at >= farLagBlocks * n && farAt + n <= far.size()) {
      for (size_t i = 0; i < n; ++i) f[i] = far[farAt + i];
      // The far block goes in before the near block of the same step. Once the far end runs out,
      // the near end is still processed, so there is one output block for each whole near block.
      WebRtcAec_BufferFarend(aec, f.data(), n);
    }
    for (size_t i = 0; i < n; ++i) nf[i] = near[at + i];
    const float* nb[1] = {nf.data()};
    float* ob[1] = {of.data()};
    EXPECT_EQ(WebRtcAec_Process(aec, nb, 1, ob, n, 170, 0), 0);
    for (size_t i = 0; i < n; ++i) out.push_back(floatToS16(of[i]));
  }
  WebRtcAec_Free(aec);
  return out;
}

// Runs an AEC over the pair fed as 10 ms frames on both sides.
std::vector<int16_t> runAec(const std::vector<int16_t>& far, const std::vector<int16_t>& near, int rate) {
  // Each frame is exactly one 10 ms block, so far and near advance in step and no block spans two
  // frames.
  const int n = rate / 100;
  auto farQ = plainQueue(static_cast<int>(far.size()) / n + 4);
  auto nearQ = plainQueue(static_cast<int>(near.size()) / n + 4);
  auto out = sharedQueue(1 << 16);
  pushFrames(*farQ, far, n, rate);
  pushFrames(*nearQ, near, n, rate);
  AudioAEC aec;
  aec.SetReferenceQueue(farQ);
  aec.SetInputQueues({nearQ});
  aec.SetOutputQueue(out);
  std::vector<int16_t> got;
  EXPECT_EQ(runUntilIdle(aec, *out, &got), kProcessNeedMore);
  return got;
}

// Energy is summed, not averaged, so two results compare only over spans of equal length. The 1e-9
// start keeps the logarithm finite: an empty or silent span gives -90 dB. An end past the data is
// cut to its size.
double energyDb(const std::vector<int16_t>& v, size_t from, size_t to) {
  double e = 1e-9;
  for (size_t i = from; i < to && i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
  return 10 * std::log10(e);
}

TEST_P(WebRtcProcessorTest, NoiseSuppressorEqualsDirectCalls) {
  const int rate = GetParam();
  const auto pcm = test::makeNoisySpeech(dir_.path(), rate);
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate));
  AudioNS ns;
  const auto got = runProcessor(ns, pcm, rate);
  const auto want = directNs(pcm, rate);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  // The suppressor did work: the output is not the input.
  EXPECT_NE(got, std::vector<int16_t>(pcm.begin(), pcm.begin() + static_cast<long>(got.size())));
}

TEST_P(WebRtcProcessorTest, GainControlEqualsDirectCalls) {
  const int rate = GetParam();
  ASSERT_TRUE(test::makeSpeech(dir_.path(), "agc", "automatic gain control on quiet speech", rate));
  auto pcm = test::readRaw(dir_.path() / "agc.raw");
  for (auto& s : pcm) s = static_cast<int16_t>(s / 8);  // quiet, so the gain has work to do
  AudioAGC agc;
  const auto got = runProcessor(agc, pcm, rate);
  const auto want = directAgc(pcm, rate);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  // Both energies cover got.size() samples, because the output lacks the input's unfinished last
  // block. Dividing by 8 took about 18 dB off the speech; the gain has to win back more than 3 dB
  // of it.
  EXPECT_GT(energyDb(got, 0, got.size()), energyDb(pcm, 0, got.size()) + 3);
}

TEST_P(WebRtcProcessorTest, EchoCancellerEqualsDirectCallsAndRemovesTheEcho) {
  const int rate = GetParam();
  const auto pair = test::makeEchoPair(dir_.path(), rate);
  // The echo loss is measured up to 3 s, so a shorter fixture could not fill that window.
  ASSERT_GT(pair.far.size(), static_cast<size_t>(3 * rate));
  // The canceller is told the sound card holds 170 ms; with the pair's own
  // 40 ms, the render side hands each far block over 130 ms before it sounds.
  const std::vector<int16_t> far(pair.far.begin() + rate * 130 / 1000, pair.far.end());
  const auto got = runAec(far, pair.near, rate);
  // The processor starts at 8000 Hz: a 16000 Hz far end first changes its
  // rate, and that step's far block waits for the next step.
  const auto want = directAec(far, pair.near, rate, rate == 8000 ? 0 : 1);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  // Between 2 s and 3 s the near end holds only the echo.
  const size_t from = static_cast<size_t>(2 * rate), to = static_cast<size_t>(3 * rate);
  // Output block k comes from near block k, so the same indices name the same moment in both
  // signals. A loss of 10 dB means the output keeps a tenth of the echo's energy.
  const double loss = energyDb(pair.near, from, to) - energyDb(got, from, to);
  std::printf("echo loss from 2 s to 3 s at %d Hz: %.1f dB\n", rate, loss);
  EXPECT_GE(loss, 10.0) << "echo loss " << loss << " dB";
}

TEST_P(WebRtcProcessorTest, VoiceDetectorPassesBlocksAndDecidesAsTheDetector) {
  const int rate = GetParam();
  ASSERT_TRUE(test::makeSpeech(dir_.path(), "vad", "is anybody speaking", rate));
  auto pcm = test::readRaw(dir_.path() / "vad.raw");
  pcm.insert(pcm.end(), static_cast<size_t>(rate), 0);
  // 30 ms is 240 samples at 8000 Hz and 480 at 16000 Hz. Frames of exactly one block let each
  // successful Process call be matched with one call of the direct detector.
  const int n = rate / 1000 * 30;
  auto in = plainQueue(static_cast<int>(pcm.size()) / n + 4);
  auto out = sharedQueue(1 << 16);
  pushFrames(*in, pcm, n, rate);
  AudioVAD vad;
  vad.SetInputQueues({in});
  vad.SetOutputQueue(out);
  audio::VadHandle direct;
  ASSERT_EQ(audio::vadCreate(&direct), 0);
  std::vector<int16_t> got;
  std::vector<int16_t> block(static_cast<size_t>(n));
  int voiced = 0;
  for (size_t at = 0; at + static_cast<size_t>(n) <= pcm.size(); at += static_cast<size_t>(n)) {
    int32_t r = vad.Process();
    // A rate change yields no block, so after Reinit the second call must deliver the block for
    // this pass. Without the retry, the processor would fall one block behind the direct detector.
    if (r == kProcessRateChanged) {
      vad.Reinit();
      r = vad.Process();
    }
    ASSERT_EQ(r, kProcessDone);
    drain(*out, &got);
    std::memcpy(block.data(), pcm.data() + at, block.size() * 2);
    audio::vadProcess(block.data(), n, rate, &direct);
    // The check runs on every block and stops at the first difference, which names the sample
    // offset where the two detectors part.
    ASSERT_EQ(vad.VoiceState(), direct.voiceState) << "block at " << at;
    voiced += direct.voiceState;
  }
  audio::vadFree(&direct);
  EXPECT_EQ(got, std::vector<int16_t>(pcm.begin(), pcm.begin() + static_cast<long>(got.size())));
  EXPECT_GT(voiced, 3);
  EXPECT_EQ(vad.VoiceState(), 0);  // the trailing second of silence
}

INSTANTIATE_TEST_SUITE_P(Rates, WebRtcProcessorTest, ::testing::Values(8000, 16000));

// A processor fed one rate and read back, for the edge-case table.
struct EdgeRun {
  std::vector<Block> blocks;
  int32_t sampleRate = 0;
  int32_t frameLength = 0;
};

// Frames hold 480 samples whatever the rate: 10 ms at 48000 Hz but 60 ms at 8000 Hz, so most cases
// have blocks that do not line up with frames. The status of the run is dropped; callers judge it
// by the blocks and by the rate and frame length read after the run.
EdgeRun runAt(AudioProcessor& p, const std::vector<int16_t>& pcm, int rate) {
  auto in = plainQueue(static_cast<int>(pcm.size()) / 480 + 4);
  auto out = sharedQueue(1 << 17);
  pushFrames(*in, pcm, 480, rate);
  p.SetInputQueues({in});
  p.SetOutputQueue(out);
  EdgeRun run;
  runUntilIdle(p, *out, nullptr, &run.blocks);
  run.sampleRate = p.SampleRate();
  run.frameLength = p.FrameLength();
  return run;
}

// A sawtooth from -10000 up to at most 9999. With step 37, sample 540 is 9980 and sample 541 wraps
// to -9983.
std::vector<int16_t> ramp(size_t n, int step = 37) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((static_cast<int>(i) * step) % 20000 - 10000);
  return v;
}

// Each row is a check of its own with its own queues and processor. A failed ASSERT returns only
// from that row's lambda, so the later rows still run.
TEST(AudioProcessorEdgeTest, Table) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"AEC 48 kHz far end runs at 16000 and resamples a 48 kHz near end",
       [] {
         const auto pcm = ramp(48000);
         auto farQ = plainQueue(200), nearQ = plainQueue(200), out = sharedQueue(1 << 17);
         pushFrames(*farQ, pcm, 480, 48000);
         pushFrames(*nearQ, pcm, 480, 48000);
         AudioAEC aec;
         aec.SetReferenceQueue(farQ);
         aec.SetInputQueues({nearQ});
         aec.SetOutputQueue(out);
         std::vector<Block> blocks;
         runUntilIdle(aec, *out, nullptr, &blocks);
         EXPECT_EQ(aec.SampleRate(), 16000);
         EXPECT_EQ(aec.FrameLength(), 160);
         // One second of input makes at most 100 blocks of 160 at 16000 Hz; the bound leaves some
         // room for the start of the run.
         ASSERT_GE(blocks.size(), 90u);
         EXPECT_EQ(blocks[0].rate, 16000);
         EXPECT_EQ(blocks[0].samples.size(), 160u);
       }},
      {"NS on zeros outputs zeros without a suppressor step",
       [] {
         AudioNS ns;
         const auto r = runAt(ns, std::vector<int16_t>(1600, 0), 8000);
         ASSERT_EQ(r.blocks.size(), 20u);
         for (const auto& b : r.blocks) EXPECT_EQ(b.samples, std::vector<int16_t>(80, 0));
       }},
      {"NS beside an echo canceller raises its output fourfold, saturated",
       [] {
         // A lone processed sample is hard to pin, so the fourfold rule is
         // checked against the same suppressor run without the echo flag.
         const auto pcm = ramp(1600, 411);
         AudioNS plain, beside;
         beside.SetAecPresent(true);
         const auto a = runAt(plain, pcm, 8000);
         const auto b = runAt(beside, pcm, 8000);
         ASSERT_EQ(a.blocks.size(), b.blocks.size());
         // Policies differ (1 against 3), so compare b with a suppressor of
         // policy 3 run directly.
         NsHandle* ns = WebRtcNs_Create();
         WebRtcNs_Init(ns, 8000);
         WebRtcNs_set_policy(ns, 3);
         std::vector<float> in(80), res(80);
         // The direct suppressor must see all blocks in order, since its state builds up. It needs
         // no test for constant blocks: samples three apart in this ramp always differ.
         for (size_t k = 0; k < b.blocks.size(); ++k) {
           for (size_t i = 0; i < 80; ++i) in[i] = pcm[k * 80 + i];
           const float* bands[1] = {in.data()};
           float* outBands[1] = {res.data()};
           WebRtcNs_Analyze(ns, in.data());
           WebRtcNs_Process(ns, bands, 1, outBands);
           for (size_t i = 0; i < 80; ++i) {
             // The sample becomes an integer before it is multiplied: 1.4 gives 1 and then 4, not
             // 5 or 6. The product is an int, so it can pass 32767 before it is clamped.
             ASSERT_EQ(b.blocks[k].samples[i], saturateS16(floatToS16(res[i]) * 4));
           }
         }
         WebRtcNs_Free(ns);
         EXPECT_EQ(saturateS16(5000 * 4), 20000);
         EXPECT_EQ(saturateS16(9000 * 4), 32767);
       }},
      {"VC at 22050 Hz copies every block",
       [] {
         AudioVC vc;
         const auto pcm = ramp(22050 / 2);
         const auto r = runAt(vc, pcm, 22050);
         EXPECT_EQ(r.sampleRate, 22050);
         std::vector<int16_t> got;
         for (const auto& b : r.blocks) got.insert(got.end(), b.samples.begin(), b.samples.end());
         EXPECT_EQ(got, std::vector<int16_t>(pcm.begin(), pcm.begin() + static_cast<long>(got.size())));
       }},
      {"VAD at 44100 Hz runs at 32000 with 960-sample blocks",
       [] {
         AudioVAD vad;
         const auto r = runAt(vad, ramp(44100), 44100);
         EXPECT_EQ(r.sampleRate, 32000);
         // 960 samples are 30 ms at 32000 Hz, the rate after resampling, not at the 44100 Hz of
         // the input.
         EXPECT_EQ(r.frameLength, 960);
         ASSERT_FALSE(r.blocks.empty());
         EXPECT_EQ(r.blocks[0].samples.size(), 960u);
         EXPECT_EQ(r.blocks[0].rate, 32000);
       }},
      {"VAD below 8000 Hz runs at 8000",
       [] {
         AudioVAD vad;
         const auto r = runAt(vad, ramp(6000), 6000);
         EXPECT_EQ(r.sampleRate, 8000);
         ASSERT_FALSE(r.blocks.empty());
         EXPECT_EQ(r.blocks[0].samples.size(), 240u);
       }},
      {"HS mode 1 beside an AEC at 16000 divides blocks 1-19 by 8 and 20-59 by 4",
       [] {
         // 64 blocks run past block 59, so the check also covers the return to full level.
         const auto pcm = std::vector<int16_t>(768 * 64, 0);
         AudioHS soft, plain;
         soft.SetMode(1);
         soft.SetAecPresent(true);
         plain.SetMode(1);
         auto tone = pcm;
         for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
         const auto a = runAt(soft, tone, 16000);
         const auto b = runAt(plain, tone, 16000);
         ASSERT_EQ(a.blocks.size(), 64u);
         ASSERT_EQ(b.blocks.size(), 64u);
         for (size_t k = 0; k < 64; ++k) {
           // k counts from 0 and the block numbers from 1: k = 18 is block 19, the last divided by
           // 8, and k = 58 is block 59, the last divided by 4. The shift rounds negative samples
           // down, so -9 >> 3 is -2 where -9 / 8 would be -1.
           const int shift = k < 19 ? 3 : k < 59 ? 2 : 0;
           for (size_t i = 0; i < 768; ++i) {
             ASSERT_EQ(a.blocks[k].samples[i], static_cast<int16_t>(b.blocks[k].samples[i] >> shift))
                 << "block " << k + 1;
           }
         }
       }},
      {"HS mode 1 at 16000 with output rate 48000 delivers 2304-sample frames at 48000",
       [] {
         AudioHS hs;
         hs.SetMode(1);
         hs.SetOutputSampleRate(48000);
         const auto r = runAt(hs, ramp(768 * 4), 16000);
         ASSERT_EQ(r.blocks.size(), 4u);
         for (const auto& b : r.blocks) {
           EXPECT_EQ(b.rate, 48000);
           // The block is still 768 samples at 16000 Hz; three times the rate makes it 2304 on
           // output, with the number of blocks unchanged.
           EXPECT_EQ(b.samples.size(), 2304u);
         }
       }},
      {"AGC passes a block it cannot process through, never an unwritten frame",
       [] {
         // At 44100 Hz the gain control refuses 160-sample blocks.
         AudioAGC agc;
         const auto pcm = ramp(1600);
         const auto r = runAt(agc, pcm, 44100);
         ASSERT_FALSE(r.blocks.empty());
         // Comparing with the input shows that the frame was filled by a copy, which a check of
         // its size alone would not.
         EXPECT_EQ(r.blocks[0].samples, std::vector<int16_t>(pcm.begin(), pcm.begin() + 160));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
}  // namespace vmedia::avprocess
