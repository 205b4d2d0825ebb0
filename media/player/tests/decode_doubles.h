// Doubles for the decode-stage suites: a scriptable decoder, a pool stand-in
// that holds pushed tasks until the test runs them, and a listener that
// records what the stage reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/thread_pool_task.h"
#include "media/formats/decoder.h"
#include "media/player/decode_engine.h"

namespace vmedia::player::test {

// Accepts every packet; gives a frame per packet only when `outputs` is set
// (a slow or silent decoder otherwise); after a drain it gives `drainFrames`
// frames, then the end. sendAnswer / receiveAnswer override the results.
class ScriptedDecoder : public codec::Decoder {
 public:
  int Flush() override {
    ++flushes;
    queued.clear();
    return 0;
  }
  int SendDrain() override {
    draining = true;
    return 0;
  }
  int SendPacket(const codec::PacketDesc* packet) override {
    const int busy = inFlight.fetch_add(1) + 1;
    int seen = maxInFlight.load();
    while (busy > seen && !maxInFlight.compare_exchange_weak(seen, busy)) {
    }
    ++sent;
    if (outputs) queued.push_back(packet->pts);
    inFlight.fetch_sub(1);
    return sendAnswer;
  }
  int ReceiveFrame(Frame* frame) override {
    if (receiveAnswer != 0) return receiveAnswer;
    if (!queued.empty()) {
      give(frame, queued.front());
      queued.pop_front();
      return 0;
    }
    if (draining) {
      if (drainFrames > 0) {
        --drainFrames;
        give(frame, ++drainPts);
        return 0;
      }
      return codec::kDecodeEnd;
    }
    return codec::kDecodeAgain;
  }

  std::atomic<bool> outputs{false};
  std::atomic<int> sendAnswer{0};
  std::atomic<int> receiveAnswer{0};
  std::atomic<int> sent{0};
  std::atomic<int> flushes{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<int> drainFrames{0};
  int64_t drainPts = 1000;
  bool draining = false;
  std::deque<int64_t> queued;

 private:
  static void give(Frame* frame, int64_t pts) {
    frame->SetWidth(64);
    frame->SetHeight(48);
    frame->SetPts(pts);
  }
};

// Holds the tasks a wrapper pushes; RunAll runs each (again while it asks).
class HeldPool {
 public:
  int Push(std::shared_ptr<vutil::threads::ThreadPoolTask> task) {
    tasks.push_back(std::move(task));
    return 0;
  }
  void RunAll() {
    while (!tasks.empty()) {
      auto task = tasks.front();
      tasks.pop_front();
      if (task->Run() == 1) tasks.push_back(task);
    }
  }
  std::deque<std::shared_ptr<vutil::threads::ThreadPoolTask>> tasks;
};

struct RecordingDecodeListener : DecodeEngine::StatusListener {
  void OnDecodePacket(int32_t, int32_t, int32_t isAudio, const vutil::container::ESBufferFrame& p) override {
    if (isAudio == 0) packets.push_back(p);
  }
  void OnDecodedFrame(int32_t, int32_t, int32_t, Frame*) override { ++frames; }
  void OnDecodeFinished(int32_t, int32_t, int32_t code) override { finished.push_back(code); }
  void OnDecodeFlushed(int32_t, int32_t) override { ++flushed; }
  void OnResetSync(int32_t, int32_t, int32_t isAudio, int64_t pts) override {
    if (isAudio == 0) resets.push_back(pts);
  }
  int32_t GetRenderDisplay(int32_t, int32_t, std::shared_ptr<render::Display>& out) override {
    ++displayAsks;
    out = display;
    return displayAnswer;
  }
  std::vector<vutil::container::ESBufferFrame> packets;
  int frames = 0;
  std::vector<int32_t> finished;
  int flushed = 0;
  std::vector<int64_t> resets;
  int displayAsks = 0;
  int32_t displayAnswer = -1;
  std::shared_ptr<render::Display> display;
};

// One complete media frame of a few bytes.
inline void queueFrame(vutil::container::ESBufferQueue& q, int64_t pts, bool key, uint32_t extraFlags = 0) {
  const uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  q.Append(bytes, sizeof(bytes), true);
  vutil::container::ESBufferFrame h;
  h.SetKind(vutil::container::ESBufferFrame::kKindMedia);
  h.SetKeyFrame(key);
  h.flags |= extraFlags;
  h.pts = pts;
  q.SetTailInfo(h);
  q.CompleteFrame();
}

}  // namespace vmedia::player::test
