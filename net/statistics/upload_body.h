// The JSON body in which the log service uploads one activity with the
// events waiting for it ("/stat"), kept apart from the service's thread and
// connection so that a table of cases tests it without a network.
//
// The body is compact, members of every object are in ascending byte order
// of their keys, non-ASCII text is raw UTF-8, and a byte that is not valid
// UTF-8 is replaced by U+FFFD: telemetry is never lost for one bad byte.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/statistics/log_records.h"

namespace vnet::statistics {

// What the body says about the application; the network type is taken as
// the service read it (under its lock).
struct UploadClientInfo {
  std::string appId;
  std::string model;
  std::string systemVersion;
  std::string buildNumber;
  std::string appCategory;
  std::string networkType;
};

// t relative to start: 0 when t is earlier, else the difference cut to 32
// bits (two's complement wrap).
int32_t relativeMs(int64_t t, int64_t start);

// The upload body of activity and its pending events, in list order.
std::string buildUploadBody(const UploadClientInfo& client, const Activity& activity);

// The share of low-frame-rate time as the body writes it: "%.4f" without
// trailing zeros and point (0.25 -> "0.25", 0 -> "0").
std::string formatLowFpsRate(double share);

}  // namespace vnet::statistics
