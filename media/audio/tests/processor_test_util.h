// Frame-queue helpers of the processor and chain tests: PCM into queued
// frames, processors stepped the way the chain steps them, output drained
// back into PCM, and the speech, echo and noise fixtures made with espeak-ng
// and sox at test time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/frame/frame_queue.h"
#include "tests/support/test_support.h"

namespace vmedia::avprocess::test {

struct Block {
  int rate = 0;
  int64_t pts = 0;
  std::vector<int16_t> samples;
};

// A plain queue (own buffers per frame) that holds capacity - 1 frames.
inline std::shared_ptr<FrameQueue> plainQueue(int capacity) { return std::make_shared<FrameQueue>(capacity); }

// A queue as the chain makes them: 100 frames over one shared ring.
inline std::shared_ptr<FrameQueue> sharedQueue(int32_t bytes = 20480, int capacity = 100) {
  auto q = std::make_shared<FrameQueue>(capacity);
  q->ReserveSharedBuffer(bytes);
  return q;
}

// Pushes one mono S16 frame; false when the queue is full.
inline bool pushPcm(FrameQueue& q, const int16_t* samples, int count, int rate, int64_t pts = 0, int clockRate = 0,
                    int channels = 1) {
  Frame* f = nullptr;
  const int bytes = count * 2;
  if (q.SharedBufferMode()) {
    f = q.AllocShared(bytes);
    if (f == nullptr) return false;
  } else {
    f = q.PeekWritable();
    if (f == nullptr) return false;
    if (!f->ResizeBuffer(bytes)) return false;
    f->SetLineSize(0, bytes);
  }
  f->SetFormat(20);
  if (count > 0) std::memcpy(f->Data(0), samples, static_cast<size_t>(bytes));
  f->SetNbSamples(count / channels);
  f->SetChannels(channels);
  f->SetSampleRate(rate);
  f->clockRate = clockRate > 0 ? clockRate : rate;
  f->SetPts(pts);
  f->ready = true;
  q.Push();
  return true;
}

// Pushes pcm cut into frames of frameSamples (the last one shorter).
inline int pushFrames(FrameQueue& q, const std::vector<int16_t>& pcm, int frameSamples, int rate) {
  int pushed = 0;
  for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(frameSamples)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(frameSamples), pcm.size() - at));
    if (!pushPcm(q, pcm.data() + at, n, rate, static_cast<int64_t>(at))) break;
    pushed += n;
  }
  return pushed;
}

// Takes every queued frame out of q, appended to out (samples) and blocks.
inline void drain(FrameQueue& q, std::vector<int16_t>* out, std::vector<Block>* blocks = nullptr) {
  for (Frame* f = q.Peek(); f != nullptr; f = q.Peek()) {
    const int n = f->NbSamples() * (f->Channels() > 0 ? f->Channels() : 1);
    const auto* s = reinterpret_cast<const int16_t*>(f->Data(0));
    if (out != nullptr) out->insert(out->end(), s, s + n);
    if (blocks != nullptr) blocks->push_back(Block{f->SampleRate(), f->Pts(), std::vector<int16_t>(s, s + n)});
    q.Next();
  }
}

// Steps p as a chain does until it needs input (or finishes, or fails),
// draining its output after every step. Returns the last result.
inline int32_t runUntilIdle(Processor& p, FrameQueue& out, std::vector<int16_t>* pcm,
                            std::vector<Block>* blocks = nullptr) {
  for (int guard = 0; guard < 1000000; ++guard) {
    const int32_t r = p.Process();
    drain(out, pcm, blocks);
    if (r == kProcessRateChanged) {
      p.Reinit();
      continue;
    }
    if (r != kProcessDone && r != kProcessProgress) return r;
  }
  return -100;
}

inline std::vector<int16_t> readRaw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<int16_t> v;
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) v.push_back(s);
  return v;
}

// A fixture command (espeak-ng, sox, ffmpeg, arecord); true when it succeeded.
inline bool run(const std::string& command) {
  std::string output;
  return zeltest::runCommand(command, &output) == 0;
}

// Speech by espeak-ng at rate as mono S16 raw in dir/name.raw (and .wav).
inline bool makeSpeech(const std::filesystem::path& dir, const std::string& name, const std::string& text, int rate) {
  const std::string voice = (dir / (name + "_voice.wav")).string();
  return run("espeak-ng -w '" + voice + "' '" + text + "'") &&
         run("sox '" + voice + "' -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer '" +
             (dir / (name + ".wav")).string() + "'") &&
         run("sox '" + (dir / (name + ".wav")).string() + "' -t raw '" + (dir / (name + ".raw")).string() + "'");
}

// The echo pair at rate: far = speech; near = far delayed 40 ms at half
// level, plus a second talker who starts after 3 s.
struct EchoPair {
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};
inline EchoPair makeEchoPair(const std::filesystem::path& dir, int rate) {
  const std::string r = std::to_string(rate);
  const auto p = [&](const std::string& n) { return "'" + (dir / (n + "_" + r)).string() + "'"; };
  EchoPair pair;
  if (!makeSpeech(dir, "far_" + r, "the far end talks about the weather and the long road home tonight", rate) ||
      !makeSpeech(dir, "talk_" + r, "hello from the near end", rate)) {
    return pair;
  }
  const std::string far = (dir / ("far_" + r + ".wav")).string();
  if (!run("sox '" + far + "' " + p("echo") + ".wav delay 0.04 vol 0.5") ||
      !run("sox " + p("talk") + ".wav " + p("talkpad") + ".wav pad 3") ||
      !run("sox -m -v 1 " + p("echo") + ".wav -v 1 " + p("talkpad") + ".wav -t raw -b 16 -e signed-integer " +
           p("near") + ".raw")) {
    return pair;
  }
  pair.far = readRaw(dir / ("far_" + r + ".raw"));
  pair.near = readRaw(dir / ("near_" + r + ".raw"));
  return pair;
}

// Pink noise under speech at rate (3 s).
inline std::vector<int16_t> makeNoisySpeech(const std::filesystem::path& dir, int rate) {
  const std::string r = std::to_string(rate);
  const std::string speech = (dir / ("ns_" + r + ".wav")).string();
  const std::string noise = (dir / ("pink_" + r + ".wav")).string();
  const std::string mixed = (dir / ("noisy_" + r + ".raw")).string();
  if (!makeSpeech(dir, "ns_" + r, "noise under speech", rate) ||
      !run("sox -n -r " + r + " -c 1 -b 16 '" + noise + "' synth 3 pinknoise vol 0.1") ||
      !run("sox -m -v 1 '" + speech + "' -v 1 '" + noise + "' -t raw -b 16 -e signed-integer '" + mixed + "'")) {
    return {};
  }
  return readRaw(mixed);
}

}  // namespace vmedia::avprocess::test
