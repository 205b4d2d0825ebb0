// Keeps the kernel events that are running (a record followed by its
// phases) and builds each one's final record with its "ep" text.
//
// Thread safety: every operation may be called from any thread (player
// callbacks, the pipe-manager thread); one mutex serialises them all.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "foundation/mutex.h"
#include "foundation/sequence_generator.h"
#include "foundation/thread_annotations.h"
#include "net/statistics/data_event.h"

namespace vnet::statistics {

class DataEventGenerator {
 public:
  virtual ~DataEventGenerator();
  virtual uint32_t Begin(const std::string& name) = 0;
  virtual void TrackPhase(uint32_t id, bool replace, const std::string& name, int64_t durationMs, int32_t resultCode,
                          const std::string& clip, const DataParams& extras) = 0;
  virtual bool End(uint32_t id, int32_t resultCode, const DataParams& params, int64_t durationMs,
                   DataEventRecord* out) = 0;
  virtual void Cancel(uint32_t id) = 0;
};

class DataKernelEventGenerator : public DataEventGenerator {
 public:
  DataKernelEventGenerator() = default;

  // A new event of that name; its id has 6 in the top byte.
  uint32_t Begin(const std::string& name) override ZEL_EXCLUDES(mutex_);
  // Appends a phase; with replace, the nearest element of that name (the
  // record included) is replaced and everything after it dropped. An
  // unknown id: nothing.
  void TrackPhase(uint32_t id, bool replace, const std::string& name, int64_t durationMs, int32_t resultCode,
                  const std::string& clip, const DataParams& extras) override ZEL_EXCLUDES(mutex_);
  // Copies the event's record into *out with its end parameters and forgets
  // the event. A negative duration means the wall-clock time since the
  // record was made. False, forgetting the event, for an unknown id or an
  // event whose first element is no longer a record.
  bool End(uint32_t id, int32_t resultCode, const DataParams& params, int64_t durationMs, DataEventRecord* out) override
      ZEL_EXCLUDES(mutex_);
  void Cancel(uint32_t id) override ZEL_EXCLUDES(mutex_);

  // Events begun and not yet ended or cancelled.
  size_t RunningCount() ZEL_EXCLUDES(mutex_);

 private:
  vutil::Mutex mutex_;
  std::map<uint32_t, std::list<std::shared_ptr<DataEvent>>> events_ ZEL_GUARDED_BY(mutex_);
  vutil::container::SequenceGenerator ids_{6};
};

}  // namespace vnet::statistics
