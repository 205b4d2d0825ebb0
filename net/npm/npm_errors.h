// The pipe manager's result codes, from the one code list.
#pragma once

#include "foundation/result_codes.h"

namespace vnet::npm {

using vutil::kErrMissingPipeRecord;
using vutil::kErrNoConnectionKind;
using vutil::kErrNoPipe;
using vutil::kErrPipeEndedUnreported;
using vutil::kErrPipeManagerStart;
using vutil::kErrRelayVersionUnsupported;

}  // namespace vnet::npm
