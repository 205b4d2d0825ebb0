// The completions the exports share: a code alone, a one-byte flag, a
// text, one native record turned into one C record, a list of native
// records turned into a ZELSDKList, and any result a builder makes in the
// completion's storage. data is NULL for every code but 0.
//
// Threading: as c_result.h; each completion runs once on the gateway
// thread and owns what it delivers until the callback returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// data NULL whatever the code.
inline auto codeOnlyCompletion(ZELSDKCallback callback) {
  return completion(callback, [](Reply& reply, int32_t code) { reply.Send(code, nullptr); });
}

// data: one bool that lives only during the call.
inline auto flagCompletion(ZELSDKCallback callback) {
  return completion(callback, [](Reply& reply, int32_t code, bool flag) {
    if (code != 0) return reply.Send(code, nullptr);
    bool value = flag;
    reply.Send(0, &value);
  });
}

// data: the answer's text as a NUL-terminated string that lives only during
// the call.
inline auto textCompletion(ZELSDKCallback callback) {
  return completion(callback, [](Reply& reply, int32_t code, const std::string& text) {
    if (code != 0) return reply.Send(code, nullptr);
    reply.Send(0, const_cast<char*>(text.c_str()));
  });
}

// data: one zero-filled CRecord filled by fill from the native record.
template <typename CRecord, typename Native>
auto recordCompletion(ZELSDKCallback callback, void (*fill)(CRecord&, const Native&)) {
  return completion(callback, [fill](Reply& reply, int32_t code, const Native& native) {
    if (code != 0) return reply.Send(code, nullptr);
    ResultStorage storage;
    CRecord* record = storage.One<CRecord>();
    fill(*record, native);
    reply.Send(0, record);
  });
}

// data: a ZELSDKList of CItem, one filled by fill per native item, in order.
template <typename CItem, typename Native>
auto listCompletion(ZELSDKCallback callback, void (*fill)(CItem&, const Native&)) {
  return completion(callback, [fill](Reply& reply, int32_t code, const std::vector<Native>& items) {
    if (code != 0) return reply.Send(code, nullptr);
    ResultStorage storage;
    reply.Send(0, storage.List<CItem>(items, fill));
  });
}

// data: what make(storage, results...) builds from the answer's results in
// the completion's storage.
template <typename Make>
auto builtCompletion(ZELSDKCallback callback, Make make) {
  return completion(callback, [make](Reply& reply, int32_t code, const auto&... results) {
    if (code != 0) return reply.Send(code, nullptr);
    ResultStorage storage;
    reply.Send(0, make(storage, results...));
  });
}

}  // namespace vsdk
