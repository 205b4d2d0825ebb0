#include "net/npm/log_service_hook.h"

#include "net/statistics/log_service.h"

namespace vnet::npm {

// Builds the process-wide log service ahead of the first pipe. It is not
// started: nothing starts it, so its queue only fills until it refuses.
void ensureStatisticsLogService() { (void)vnet::statistics::LogService::GetInstance(); }

vnet::statistics::ActivityLog& statisticsActivityLog() { return vnet::statistics::LogService::GetInstance(); }

}  // namespace vnet::npm
