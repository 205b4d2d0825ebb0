// The device's answers to the business's requests, each matched to the
// session slot use it was made for: the start answer that names the
// device's session, and the answers to stop, seek and speed, resolution and
// channel changes.
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/business_helpers.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {

namespace {

using namespace business;

// A P2P device that cannot serve this stream over P2P; the service moves
// the device's sessions to relay.
constexpr int32_t kDeviceWantsRelay = -52423;

// The code of a refused answer: the device's own error through the common
// mapping, anything unreadable as a malformed answer.
int32_t refusalCode(int read, int32_t deviceCode) {
  return read == -4 ? deviceErrorToCode(deviceCode) : vutil::kErrStartAnswerMalformed;
}

}  // namespace

uint32_t NetDeviceBusiness::SlotGeneration(int32_t sessionIndex) {
  auto session = SessionAt(sessionIndex);
  return session ? session->generation() : 0;
}

void NetDeviceBusiness::FailSession(NetDeviceSession& session, int32_t code) {
  finishReason_ = code;
  FinishSession(session, -1, code);
  if (!HasActiveSession()) SetExitCode(-2, __LINE__);
}

int NetDeviceBusiness::HandleCommandResponse(const CmdRequestInfo& info, const Json& params) {
  auto session = SessionAt(info.sessionIndex);
  if (!session) {
    vutil::logPrint(vutil::kLogError, kTag,
                    "business[%p], get response could not find the cmd session [%d][%d][%d] for %d, ignore",
                    static_cast<void*>(this), static_cast<int>(info.requestId), info.seq, info.sessionIndex,
                    static_cast<int>(info.kind));
    return -1;
  }
  if (session->generation() != info.generation) {
    // The session the request was for has ended and its slot serves
    // another one now; the answer must not touch that one.
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], response [%d] for an earlier use of session[%d] (%u, now %u), ignore",
                    static_cast<void*>(this), info.seq, info.sessionIndex, info.generation, session->generation());
    return -1;
  }
  if (!cmdHandler_) {
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], pCmdHandler is null ", static_cast<void*>(this));
    return -1;
  }
  if (info.seq == session->waitCmdSeq()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Session[%d] get wait cmd seq", static_cast<void*>(this),
                    session->index());
    session->set_waitCmdSeq(-1);
  }
  switch (info.kind) {
    case kCmdStart:
      HandleStartResponse(*session, params);
      return 0;
    case kCmdStop:
      HandleStopResponse(*session, params);
      return 1;
    case kCmdChangeResolutions:
      HandleResolutionResponse(*session, params);
      return 0;
    case kCmdPlay:
      HandlePlayResponse(*session, params);
      return 0;
    default:
      return HandleOtherResponse(info.kind, *session, params);
  }
}

int NetDeviceBusiness::HandleOtherResponse(uint32_t kind, NetDeviceSession& session, const Json& params) {
  int32_t deviceCode = 0;
  const int read = ParseErrorCode(params, deviceCode);
  if (read != 0) {
    FailSession(session, refusalCode(read, deviceCode));
    return 0;
  }
  if (kind == kCmdAddChannels) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], get add channel response, session index=%d, id=%d, errorcode=%d",
                    static_cast<void*>(this), session.index(), session.deviceSessionId(), deviceCode);
    if (versionCode_ == 4) {
      if (ParseInterleaved(params, session.interleavedIds()) != 0) {
        vutil::logPrint(vutil::kLogError, kTag, "business[%p], session %d multitrans get interleaved id error",
                        static_cast<void*>(this), session.index());
        return -1;
      }
      if (ParseAvConfig(params, session.channelDescriptions()) != 0) {
        vutil::logPrint(vutil::kLogError, kTag, "business[%p], session %d multitrans get avconfig error",
                        static_cast<void*>(this), session.index());
        return -1;
      }
      session.WriteStreamDescription(-1, false);
    }
  } else if (kind == kCmdRemoveChannels) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], get remove channel response, session index=%d, id=%d, errorcode=%d",
                    static_cast<void*>(this), session.index(), session.deviceSessionId(), deviceCode);
    if (versionCode_ == 4) session.WriteChannelRemoval(removedChannels_);
  } else if (kind == kCmdConnect) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], get wexaConnect response, session index=%d, id=%d, errorcode=%d",
                    static_cast<void*>(this), session.index(), session.deviceSessionId(), deviceCode);
    SendStartCommand(session);
  }
  return 0;
}

void NetDeviceBusiness::HandleStartResponse(NetDeviceSession& session, const Json& params) {
  int32_t deviceCode = 0;
  int32_t sessionId = -1;
  const int read = ParseSessionId(params, deviceCode, sessionId);
  const bool copy = session.switchState() == 2 && session.HasPartner();
  int32_t code = 0;
  if (read == -4) {
    if (deviceCode == kDeviceWantsRelay && connectType_ == vnet::npm::kKindStunPunch && session.switchState() != 2) {
      connectType_ = 0;
      finishReason_ = kDeviceWantsRelay;
      SetExitCode(2, __LINE__);
      return;
    }
    code = deviceErrorToCode(deviceCode);
  } else if (read != 0 || sessionId < 0) {
    code = vutil::kErrStartAnswerMalformed;  // without an id no stream byte could ever reach it
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "business[%p], start session get response from comm, session index=%d, id=%d",
                    static_cast<void*>(this), session.index(), sessionId);
    session.set_deviceSessionId(sessionId);
    session.set_startResponseTime(vutil::steadyClockMs());
    // The clients' readers learn where this session's stream begins before
    // its first media byte.
    if (isPreviewOrPlayback(session.param().sessionType)) SendStreamMarker(sessionId);
    if (!ApplyStartResponse(session, params)) code = vutil::kErrStartAnswerMalformed;
  }
  if (copy) NoteCopyStarted(session, code);
  if (code != 0) {
    finishReason_ = code;
    FinishSession(session, -1, code);
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], [%u]get session failed, unregister[%d]",
                    static_cast<void*>(this), businessId_, session.index());
    if (playType_ == kSessionTalk || playType_ == kSessionAudioStream) {
      if (auto audio = SessionById(kAudioStreamSessionId)) FinishSession(*audio, -1, code);
    }
    CheckEnd();
    return;
  }
  if (session.stopAfterStart()) {
    // Its client left while the start was under way: the device learns the
    // session only now, and must hear the stop for it.
    session.set_stopAfterStart(false);
    session.set_state(kStateStopSent);
    cmdHandler_->BuildStopRequest(session.index());
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session[%d] stop stage wait id succeed, send stop",
                    static_cast<void*>(this), session.index());
    return;
  }
  session.set_pendingPlays(0);
  ReportConnectStatistics(session.index(), true);
  auto playType = makeInfo<PlayTypeInfo>(kInfoPlayType);
  playType->playType = playType_;
  session.NotifyInfo(playType, -1);
  if (pausedWhenBroken_) {
    pausedWhenBroken_ = false;
    session.set_state(kStatePaused);
    SetRecvTimeout(-1);
  } else {
    session.set_state(kStateRunning);
  }
  if (session.window() <= 0 && isSendingType(playType_)) SetRecvTimeout(-1);
}

void NetDeviceBusiness::HandleStopResponse(NetDeviceSession& session, const Json& params) {
  int32_t deviceCode = 0;
  const int read = ParseErrorCode(params, deviceCode);
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "business[%p], get stop session response, session index=%d, id=%d, errorcode=%d",
                  static_cast<void*>(this), session.index(), session.deviceSessionId(), deviceCode);
  session.set_state(kStateIdle);
  session.set_active(false);
  if (playType_ == kSessionUpload) {
    // An upload's client waits for the device to confirm it kept the file.
    session.NotifyFinish(read == 0 ? 600702 : refusalCode(read, deviceCode), -1);
    UnlinkSession(session.index(), -1, false);
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], [%u]get stop session, unregister[%d], is valid:%d",
                  static_cast<void*>(this), businessId_, session.index(), session.active() ? 1 : 0);
  session.set_stopAfterStart(false);
  if (!HasActiveSession() && dataHandler_) {
    ending_ = true;
    dataHandler_->SendEnd();
  }
}

void NetDeviceBusiness::HandleResolutionResponse(NetDeviceSession& session, const Json& params) {
  int32_t deviceCode = 0;
  const int read = ParseErrorCode(params, deviceCode);
  const int32_t resolution = session.param().args ? fields::resolution(*session.param().args) : 0;
  if (read != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session:[%d][%d] change quality failed %d",
                    static_cast<void*>(this), session.index(), session.deviceSessionId(), deviceCode);
    finishReason_ = refusalCode(read, deviceCode);
    session.NotifyFinish(finishReason_, -1);
    if (connectType_ != vnet::npm::kKindRelay) {
      // The device still streams the session; it ends with the stop's answer.
      cmdHandler_->BuildStopRequest(session.index());
      session.set_state(kStateStopSent);
      for (const auto& linker : session.Linkers()) session.RemoveLinker(linker->id);
    } else {
      FinishSession(session, -1, finishReason_);
    }
    CheckEnd();
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], session:[%d][%d] change quality to %d",
                  static_cast<void*>(this), session.index(), session.deviceSessionId(), resolution);
  auto info = makeInfo<ResolutionInfo>(kInfoResolution);
  info->resolution = resolution;
  session.NotifyInfo(info, -1);
  SendStreamMarker(session.deviceSessionId());
}

void NetDeviceBusiness::HandlePlayResponse(NetDeviceSession& session, const Json& params) {
  int32_t deviceCode = 0;
  const int read = ParseErrorCode(params, deviceCode);
  vutil::logPrint(
      vutil::kLogDebug, kTag, "business[%p], session:[%d][%d] change play option seek count %d, errorCode:%d",
      static_cast<void*>(this), session.index(), session.deviceSessionId(), session.pendingPlays(), deviceCode);
  session.set_pendingPlays(session.pendingPlays() > 0 ? session.pendingPlays() - 1 : 0);
  if (read != 0) {
    FailSession(session, refusalCode(read, deviceCode));
    return;
  }
  if (dataHandler_) dataHandler_->Reset();
  if (versionCode_ == 4) session.WriteStreamDescription(-1, false);
}

}  // namespace vmedia::transport
