// The completions shared by the channel exports (capabilities,
// configuration, OSD, PTZ): a code alone, a one-byte flag, and one native
// record turned into one C record.
//
// Threading: as c_result.h; each completion runs once on the gateway
// thread and owns what it delivers until the callback returns.
#pragma once

#include <cstdint>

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

}  // namespace vsdk
