// What the producers of play telemetry (the play collector, the pipe
// manager) call to register an activity and send its events. The log
// service is the one real implementation; tests put a recorder in its place.
//
// Thread safety: implementations accept calls from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/statistics/log_records.h"

namespace vnet::statistics {

class ActivityLog {
 public:
  virtual ~ActivityLog() = default;
  // 0 with *id written, or -3 for an empty user type, activity type or
  // device id (*id untouched).
  virtual int32_t RegisterActivity(const std::string& userType, const std::string& activityType,
                                   const ActivityDevice& device, int64_t* id) = 0;
  // 0, or -1 when the event could not be queued.
  virtual int32_t SendEvent(int64_t activityId, std::shared_ptr<Event> event) = 0;
};

}  // namespace vnet::statistics
