// The whole device-platform vocabulary. Each of its five groups has a header
// of its own for a module that needs only that group.
#pragma once

#include "business/cloud/platform_capability_values.h"
#include "business/cloud/platform_config_values.h"
#include "business/cloud/platform_device_types.h"
#include "business/cloud/platform_event_tables.h"
#include "business/cloud/platform_network_types.h"
