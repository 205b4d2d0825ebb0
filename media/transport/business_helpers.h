// What the business's source files share: its log tag, the multipart
// boundary it frames with, report making and the failure mapping of pipes.
// Internal to the business's source files.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/result_codes.h"
#include "media/transport/net_device_session.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/session_param.h"
#include "net/npm/p2p_records.h"
#include "net/npm/pipe_result.h"

namespace vmedia::transport::business {

inline constexpr const char* kTag = "NetDeviceBusiness";
inline constexpr const char* kBoundary = "--client-stream-boundary--";
// The fixed session ids the business gives sessions the device names none
// for.
inline constexpr int32_t kAudioStreamSessionId = 2147483647;
inline constexpr int32_t kHttpSessionId = 2147483646;
inline constexpr int32_t kHttpBroadcastSessionId = 2147483645;

// The relay side's codes for a busy relay and for a device it found offline.
inline constexpr int32_t kRelayBusy = -20002;
inline constexpr int32_t kRelayDeviceOffline = -20571;

inline bool isPreviewOrPlayback(int32_t type) { return type == kSessionPreview || type == kSessionPlayback; }
inline bool isSendingType(int32_t type) {
  return type == kSessionTalk || type == kSessionUpload || type == kSessionAudioBroadcast;
}

template <typename Info>
std::shared_ptr<Info> makeInfo(int32_t kind) {
  auto info = std::make_shared<Info>();
  info->kind = kind;
  return info;
}

// A built pipe's connection report: its log record's times and code when
// it has one.
inline ConnectionReport pipeReportOf(const vnet::npm::PipeResult& result) {
  ConnectionReport report;
  report.result = result.iRet;
  if (auto log = std::static_pointer_cast<vnet::npm::P2PLogInfo>(result.additional)) {
    report.result = log->errorCode;
    report.beginTime = log->startTimeMs;
    report.endTime = log->endTimeMs;
  }
  return report;
}

// A pipe failure's code as the sessions learn it.
inline int32_t mapPipeFailure(int32_t code, int32_t subCode) {
  if (code > 0) return statusToError(static_cast<uint32_t>(code), static_cast<uint32_t>(subCode));
  if (code == vutil::kErrP2PConnectTimeout || code == vutil::kErrConnectFailed || code == vutil::kErrTimedOut) {
    return vutil::kErrDeviceResponseTimeout;
  }
  if (code == vutil::kErrP2PStreamAuthRefused) return vutil::kErrStreamAuthFailed;
  return code;
}

}  // namespace vmedia::transport::business
