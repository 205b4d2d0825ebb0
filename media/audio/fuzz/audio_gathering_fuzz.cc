// Drives one audio processor with frames whose sizes, rates, channel counts,
// clock rates and sample counts come from the input, interleaved with steps,
// direct block reads of any length in either mode, input ends and moves of
// the queued audio to a second queue. Each frame's bytes sit in a buffer of
// exactly their size, so a read past a frame is an overrun the sanitizers
// report; every produced block must fit the room it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio/audio_processor.h"
#include "media/frame/frame_queue.h"

using namespace vmedia;
using namespace vmedia::avprocess;

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

constexpr int32_t kRates[] = {8000, 16000, 32000, 48000, 44100, 22050, 11025, 96000, 192000, 7999, 4000, 0, -16000, 1};
constexpr int32_t kClockRates[] = {90000, 8000, 1000, 0, -1, 48000};

void pushFrame(FrameQueue& q, Input& in) {
  const int32_t rate = kRates[in.Byte() % std::size(kRates)];
  const int channels = in.Byte() % 9;  // 0 included
  const int32_t bytes = in.Word() % 6000;
  const int32_t nbSamples = in.Byte() & 1 ? bytes / 2 / (channels > 0 ? channels : 1) : in.Word() % 4000;
  const int32_t clockRate = kClockRates[in.Byte() % std::size(kClockRates)];
  Frame* f = q.PeekWritable();
  if (f == nullptr) return;
  if (!f->ResizeBuffer(bytes)) return;
  f->SetLineSize(0, bytes);
  f->SetFormat(20);
  for (int32_t i = 0; i < bytes && f->Data(0) != nullptr; ++i) f->Data(0)[i] = in.Byte();
  f->SetNbSamples(nbSamples);
  f->SetChannels(channels);
  f->SetSampleRate(rate);
  f->clockRate = clockRate;
  f->SetPts(in.Word());
  f->ready = true;
  q.Push();
}

// checkBlocks: the frames are the processor's blocks, mono samples whatever
// channel count the input gave, which must fit their room. Moved frames keep
// the counts their source had, right or wrong.
void drain(FrameQueue& q, bool checkBlocks) {
  for (Frame* f = q.Peek(); f != nullptr; f = q.Peek()) {
    if (f->Data(0) == nullptr) abort();
    if (checkBlocks && static_cast<int64_t>(f->NbSamples()) * 2 > f->LineSize(0)) abort();
    q.Next();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const int32_t type = in.Byte() % 7;
  auto processor = std::dynamic_pointer_cast<AudioProcessor>(createProcessor(type));
  if (!processor) abort();
  auto input = std::make_shared<FrameQueue>(12);
  auto reference = std::make_shared<FrameQueue>(12);
  auto output = std::make_shared<FrameQueue>(8);
  auto moved = std::make_shared<FrameQueue>(12);
  // Direct reads and moves have a queue of their own: a queue has one
  // reader, and the echo canceller reads the reference queue itself.
  auto probe = std::make_shared<FrameQueue>(12);
  processor->SetInputQueues({input});
  processor->SetOutputQueue(output);
  processor->SetReferenceQueue(reference);
  if (in.Byte() & 1) processor->SetOutputSampleRate(kRates[in.Byte() % std::size(kRates)]);
  int32_t readPosition = 0;
  std::vector<int16_t> block;
  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    switch (in.Byte() % 8) {
      case 0:
        pushFrame(*input, in);
        break;
      case 1:
        pushFrame(*reference, in);
        break;
      case 2:
        for (int i = 0; i < 8; ++i) {
          const int32_t r = processor->Process();
          if (r == kProcessRateChanged) {
            processor->Reinit();
          } else if (r != kProcessDone) {
            break;
          }
          drain(*output, true);
        }
        break;
      case 3: {
        const int32_t bytes = in.Word() % 8000;
        block.assign(static_cast<size_t>(bytes / 2 + 1), 0);
        // A rate change obliges every caller to Reinit before the next step.
        if (processor->ReadSamples(probe.get(), &readPosition, bytes, block.data(), 1 + (in.Byte() & 1)) ==
            kProcessRateChanged) {
          processor->Reinit();
        }
        break;
      }
      case 4:
        moveQueuedAudio(probe.get(), &readPosition, moved.get());
        drain(*moved, false);
        break;
      case 5:
        processor->SetInputEnd();
        break;
      case 6:
        pushFrame(*probe, in);
        break;
      default:
        drain(*output, true);
        break;
    }
  }
  drain(*output, true);
  return 0;
}
