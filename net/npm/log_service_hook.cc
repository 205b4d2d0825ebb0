#include "net/npm/log_service_hook.h"

namespace vnet::npm {

// The statistics log service is built on first use by its own getter; until
// the pipes record activities there is nothing to build ahead of them.
void ensureStatisticsLogService() {}

}  // namespace vnet::npm
