// ESStreamDemux: a whole elementary stream of one codec (H.264, H.265 or
// MJPEG from a device, or any other codec) into one output queue.
//
// Video is cut as it arrives: an access unit is emitted as soon as the start
// of the next one is in the collected bytes (H.264 and H.265: the first
// parameter set, delimiter or first slice after a slice; MJPEG: start to end
// of image), cut into parameter and media frames as splitAccessUnits cuts
// them, and the last one at SetInputEnd. A live stream therefore shows
// pictures and a download gives the same frames as cutting it whole. Other
// codecs collect the whole stream into one frame, completed at SetInputEnd.
//
// Bytes leave the ring only once the queue has taken them: with a full pool
// they wait in the ring for the next call, so nothing is lost. The few bytes
// that may begin the next access unit also wait there until it can be told.
//
// Threads and ownership as for every Demux (demux.h).
#pragma once

#include <cstdint>
#include <memory>

#include "media/formats/demux.h"

namespace vmedia::demux {

class ESStreamDemux : public Demux {
 public:
  ESStreamDemux(StatusListener* listener, int32_t codec);

  void SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) override;
  // Keeps the video queue for a video codec and the audio queue otherwise;
  // the channel is ignored.
  void SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) override;
  int Process() override;
  // Drops the access unit being collected and waits for new input.
  void Reset(int64_t position) override;
  void SetInputEnd() override;
  void GetStreamInfo(int channel, MediaInfo* out) override;

  // Where the next access unit begins in the first `available` bytes of the
  // ring, for a unit whose bytes so far hold a picture (vclSeen).
  struct Scan {
    int cut = -1;          // offset of the next unit's first byte; -1 none yet
    int safe = 0;          // bytes that surely belong to the current unit
    bool vclSeen = false;  // the current unit holds a picture after `safe`
  };
  static Scan scanAccessUnit(int32_t codec, const SystemBuffer& ring, int available, bool vclSeen, bool ended);

 private:
  bool CutsLive() const;
  // Moves n ring bytes onto the frame being collected; false (nothing
  // consumed) when the queue cannot take them.
  bool MoveToQueue(int n);
  void CompleteUnit();

  const int32_t codec_;
  std::shared_ptr<SystemBuffer> input_;
  ESBufferQueue* queue_ = nullptr;
  bool infoReported_ = false;
  bool newFrame_ = true;
  bool inputEnded_ = false;
  bool vclSeen_ = false;
  // Bytes appended to the unit being collected.
  int collected_ = 0;
};

}  // namespace vmedia::demux
