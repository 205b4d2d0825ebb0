// Encode: the encoding stage of a data out program (transcoding and talk).
// This header holds what the engine drives during drain and stop; the base
// has no inputs and is done at once.
//
// Threads: every call on the engine's stepping thread; the stage reports
// through StatusListener on that thread. Ownership: the data out program
// holds it shared; the listener is the engine and is not owned.
#pragma once

#include <cstdint>

#include "media/frame/frame.h"

namespace vmedia::player {

class Encode {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // flag 0: a video frame left the encoder.
    virtual void OnFrameEncoded(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*flag*/, Frame* /*frame*/) {}
    virtual void OnEncodeFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*ignored*/) {}
    virtual void OnAudioLevel(int32_t /*dataId*/, int32_t /*programId*/, float /*level*/) {}
  };

  Encode() = default;
  virtual ~Encode() = default;
  Encode(const Encode&) = delete;
  Encode& operator=(const Encode&) = delete;

  virtual int32_t Step() { return 0; }
  virtual bool IsIdle() { return true; }
  // No more input: 0 done, -2 when OnEncodeFinished follows.
  virtual int32_t SetInputEnd() { return 0; }
};

}  // namespace vmedia::player
