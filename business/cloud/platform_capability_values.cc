#include "business/cloud/platform_capability_values.h"

namespace vbusiness::bizZELDevePlat::vocabulary {

const std::map<std::string, int32_t, std::less<>> kCrossingDirectionTable = {
    {"AtoB", 0},
    {"BtoA", 1},
    {"both", 2},
};

}  // namespace vbusiness::bizZELDevePlat::vocabulary
