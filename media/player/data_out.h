// DataOut: the base of every sink a data out program writes into (a
// recording file, a network device). This header holds what the engine
// drives during drain and stop; the base has nothing to write and is done
// at once.
//
// Threads: every call on the engine's stepping thread; the sink reports
// through StatusListener on that thread (from its Step or its own message
// queue). Ownership: the engine's data out program holds it shared; the
// listener is the engine and is not owned.
#pragma once

#include <cstdint>
#include <string>

namespace vmedia::player {

class DataOut {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // code below 0: the sink failed.
    virtual void OnDataOutFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*code*/) {}
    virtual void OnRecordDuration(int32_t /*dataId*/, int32_t /*programId*/, int64_t /*value*/) {}
    // One file closed, the next one opened.
    virtual void OnDataOutEvent(int32_t /*dataId*/, int32_t /*programId*/, const std::string& /*closedPath*/,
                                const std::string& /*nextPath*/) {}
    virtual void OnDataOutSessionStatus(int32_t /*dataId*/, int32_t /*status*/) {}
  };

  DataOut() = default;
  virtual ~DataOut() = default;
  DataOut(const DataOut&) = delete;
  DataOut& operator=(const DataOut&) = delete;

  virtual int32_t Step() { return 0; }
  virtual bool IsIdle() { return true; }
  // No more input; the sink reports OnDataOutFinished when it has written
  // the rest.
  virtual int32_t SetInputEnd() { return 0; }
  // Stops now: 0 done, -1 when OnDataOutFinished follows.
  virtual int32_t Close(bool /*keep*/) { return 0; }
};

}  // namespace vmedia::player
