// What the cloud answer fuzz targets share: the response check every
// operation's closure runs first, and a read of the checked document as one
// reader's envelope, the way the closures read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "business/cloud/cloud_request.h"
#include "foundation/log.h"

namespace vbusiness::bizZELDevePlat::fuzzing {

// The response check of one input under a module's log tag: true when
// document holds what the readers get to see. The readers log every refused
// value, so the log is silenced to keep the fuzzer's output readable.
inline bool checkedAnswer(const char* tag, const uint8_t* data, size_t size, Json& document) {
  static const bool quiet = [] {
    vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto body = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  const int32_t code = checkCloudResponse(tag, 0, body, &document);
  return code >= 0 || document.is_object();
}

// Reads document as the closure does and, when the read completed, hands
// the envelope to convert.
template <typename Envelope, typename Convert>
void readAs(const Json& document, void (*read)(const Json&, Envelope&), Convert convert) {
  Envelope envelope{};
  if (SafeJson::fromJson(document, envelope, read) == 0) convert(envelope);
}

template <typename Envelope>
void readAs(const Json& document, void (*read)(const Json&, Envelope&)) {
  readAs(document, read, [](const Envelope&) {});
}

}  // namespace vbusiness::bizZELDevePlat::fuzzing
