#include "sdk/c_result.h"

#include "foundation/log.h"

namespace vsdk {

namespace {
constexpr const char* kTag = "ZELCloudSDK";
}

std::vector<std::string> textList(const char* const* texts, int count) {
  std::vector<std::string> list;
  const size_t n = arrayCount(texts, count);
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) list.push_back(textArg(texts[i]));
  return list;
}

void deliver(const ZELSDKCallback& callback, int32_t code, void* data) {
  ZELSDKResponse response{code, code == 0 ? data : nullptr};
  if (callback.function != nullptr) callback.function(callback.userData, &response);
}

void reportCompletionFailure(Reply& reply, const char* what) {
  vutil::logPrint(vutil::kLogError, kTag, "completion failed: %s\n", what);
  if (!reply.sent()) {
    try {
      reply.Send(-1, nullptr);
    } catch (...) {
      vutil::logPrint(vutil::kLogError, kTag, "callback threw\n");
    }
  }
}

void reportExportFailure(const char* name, const char* what) noexcept {
  vutil::logPrint(vutil::kLogError, kTag, "%s failed: %s\n", name, what);
}

}  // namespace vsdk
