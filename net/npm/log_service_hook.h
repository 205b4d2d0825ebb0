// Makes sure the statistics log service exists before the first pipe, so
// that the pipes' activities and events find it. Called once, when the
// pipe manager is constructed; callable from any thread.
#pragma once

namespace vnet::npm {

void ensureStatisticsLogService();

}  // namespace vnet::npm

namespace vnet::statistics {
class ActivityLog;
}

namespace vnet::npm {

// The process's log service, as the pipes' statistics see it.
vnet::statistics::ActivityLog& statisticsActivityLog();

}  // namespace vnet::npm
