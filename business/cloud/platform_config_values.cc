#include "business/cloud/platform_config_values.h"

namespace vbusiness::bizZELDevePlat::vocabulary {

const std::map<std::string, std::string, std::less<>> kSceneModeSuffixTable = {
    {"normal", ""},       {"clear_licence", "_cll"}, {"back_light", "_bal"}, {"vivid", "_viv"},
    {"portrait", "_por"}, {"square", "_squ"},        {"smart", "_smt"},
};

const std::map<int32_t, int32_t> kPackedPairTable = [] {
  constexpr int32_t kHigh = 1 << 16;
  std::map<int32_t, int32_t> table;
  for (int32_t n : {0, 1, 2, 4, 5, 8, 10, 15, 20, 25, 30}) table.emplace(kHigh + n, n);
  return table;
}();

}  // namespace vbusiness::bizZELDevePlat::vocabulary
