#include "sdk/c_result.h"

#include <cstring>

#include "foundation/log.h"

namespace vsdk {

namespace {
constexpr const char* kTag = "ZELCloudSDK";
}

void copyText(char* dst, size_t width, std::string_view src) {
  if (dst == nullptr || width == 0) return;
  size_t length = src.size() < width - 1 ? src.size() : width - 1;
  if (length < src.size()) {
    // src[length] is the first byte left out; when it continues a
    // character, that character's lead byte and the rest go too. A run of
    // more than three continuation bytes is not UTF-8: cut where it is.
    auto continues = [&](size_t at) { return (static_cast<unsigned char>(src[at]) & 0xC0) == 0x80; };
    size_t cut = length;
    for (int step = 0; step < 3 && cut > 0 && continues(cut); ++step) --cut;
    if (!continues(cut)) length = cut;
  }
  std::memcpy(dst, src.data(), length);
  dst[length] = '\0';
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
