// The result code of a discovery pass in which every probe that was started
// failed (no raw-socket privilege, port taken, no SOAP context), so that such
// a pass is not mistaken for a network without devices.
#pragma once

#include "foundation/result_codes.h"

namespace vbusiness::discover {

using vutil::kErrAllDiscoveryProbesFailed;

}  // namespace vbusiness::discover
