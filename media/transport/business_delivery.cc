// The framing's reports to a business: stream bytes to the sessions with
// flow control, the device's sequence and window, command texts to the
// codec; and the start of sessions on an adopted pipe with the start
// answer that names the device's session.
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/business_helpers.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_data_parser.h"

namespace vmedia::transport {

namespace {

using namespace business;

// Playback and download windows start at 50 parts, acknowledged at half.
constexpr int32_t kInitialWindow = 50;

}  // namespace

// Talk and audio stream businesses use one fixed id, so whatever id the caller passes is replaced
// before the search. Inactive sessions are passed over, and the result is null when nothing
// matches.
std::shared_ptr<NetDeviceSession> NetDeviceBusiness::SessionById(int32_t sessionId) const {
  if (playType_ == kSessionTalk || playType_ == kSessionAudioStream) sessionId = kAudioStreamSessionId;
  for (const auto& session : sessions_) {
    if (session->active() && session->deviceSessionId() == sessionId) return session;
  }
  return nullptr;
}

// Both data paths call this before delivering. The budget renewal and the reconnect report happen
// even when no session matches the id; callers must handle a null result.
std::shared_ptr<NetDeviceSession> NetDeviceBusiness::NoteSessionData(int32_t sessionId) {
  restartsLeft_ = restartBudget_;  // data between breaks renews the budget
  auto session = SessionById(sessionId);
  // A first data time of 0 means no data yet, so the statistics are reported once, on the first
  // data.
  if (session && session->firstDataTime() == 0) {
    session->set_firstDataTime(vutil::steadyClockMs());
    ReportConnectStatistics(session->index(), true);
  }
  // The first data after a reconnect tells all sessions that the stream is back. Clearing the flag
  // keeps later data from repeating it.
  if (reconnectPending_) {
    auto status = makeInfo<ConnectStatusInfo>(kInfoConnectStatus);
    status->status = 3;
    BroadcastSessionInfo(-1, status, false, -1);
    reconnectPending_ = false;
  }
  return session;
}

vutil::Result<int32_t> NetDeviceBusiness::OnSessionData(int32_t sessionId, const uint8_t* data, int32_t length,
                                                        int32_t reserve) {
  auto session = NoteSessionData(sessionId);
  // Bytes for an unknown session are reported as fully taken, so they are dropped instead of being
  // held for a session that can't receive them.
  if (!session) return vutil::Result<int32_t>::Ok(length);
  return session->DeliverData(data, length, reserve, false);
}

int NetDeviceBusiness::OnSessionParserData(int32_t sessionId, NetDeviceDataParser& parser) {
  auto session = NoteSessionData(sessionId);
  // Parser data keeps room in every linker buffer for the in-band records.
  return parser.ReadBody(session.get(), [](void* context, const uint8_t* bytes, int32_t length) {
    auto* target = static_cast<NetDeviceSession*>(context);
    if (target == nullptr) return vutil::Result<int32_t>::Ok(length);
    return target->DeliverData(bytes, length, kParserReserve, false);
  });
}

// Folds the result into one int: the bytes taken, or the error code. A missing session counts as
// everything taken.
int NetDeviceBusiness::SendToSession(int32_t sessionId, const uint8_t* data, int32_t length, bool noCallback) {
  auto session = SessionById(sessionId);
  if (!session) return length;
  auto taken = session->DeliverData(data, length, 0, noCallback);
  return taken.ok() ? taken.value() : taken.error();
}

// Acknowledges received parts once the sequence comes within half a window of nextAck. With a
// window of 50, an ack at sequence 25 moves nextAck to 75, so 49 sends nothing and 50 sends the
// next one. Sessions that are not real time acknowledge every reported sequence.
void NetDeviceBusiness::OnDataSequence(int32_t sessionId, int64_t sequence) {
  auto session = SessionById(sessionId);
  if (!session || session->window() <= 0) return;
  // Must be stored before the notification goes out, because SendRequest copies it into the part
  // header of playback and download sessions.
  session->set_receivedSequence(sequence);
  if (session->param().sessionType != kSessionUpload) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "business[%p], streamSequence: %lld", static_cast<void*>(this),
                    static_cast<long long>(sequence));
  }
  const int32_t window = session->window();
  if (sequence < session->nextAck() - window / 2 && !session->notRealTime()) return;
  if (session->notRealTime()) SetRecvTimeout(10000);
  if (cmdHandler_) {
    NotificationInfo ack;
    ack.eventType = 2;
    cmdHandler_->SendNotification(session->index(), ack);
  }
  session->set_nextAck(sequence + window);
}

void NetDeviceBusiness::OnDataWindowSize(int32_t sessionId, int32_t window) {
  if (auto session = SessionById(sessionId)) session->SetWindow(window);
}

void NetDeviceBusiness::OnContentType(int32_t sessionId, const std::string& contentType) {
  if (auto session = SessionById(sessionId)) session->SetContentType(contentType, -1);
}

// Either id of a pair leads to the session, so with the pair 2 and 3 both values give the same
// answer. Returns -1 when no active session has the id.
int32_t NetDeviceBusiness::SessionIdByInterleaved(int32_t interleavedId) {
  for (const auto& session : sessions_) {
    if (!session->active()) continue;
    for (const auto& ids : session->interleavedIds()) {
      if (ids.firstId == interleavedId || ids.secondId == interleavedId) return session->deviceSessionId();
    }
  }
  return -1;
}

// Translates the codec's result for the framing: 1 becomes 2, any negative value becomes -1, and
// the rest, like a missing codec, becomes 0.
int NetDeviceBusiness::OnCommandData(int32_t sessionId, const std::string& text) {
  if (!cmdHandler_) return 0;
  const int result = cmdHandler_->ParseMessage(sessionId, text);
  if (result == 1) return 2;
  return result < 0 ? -1 : 0;
}

vutil::Result<int32_t> NetDeviceBusiness::SendRequest(const CmdRequestInfo& info, const std::string& text) {
  if (!dataHandler_) return vutil::Result<int32_t>::Error(-1);
  PartHeader header;
  header.contentType = "application/json";
  header.contentLength = static_cast<int32_t>(text.size());
  auto session = SessionAt(info.sessionIndex);
  // A start request goes out before the device has named its session, so the header's id stays at
  // its default. Other commands carry the device's id, or -1 if the index finds no session.
  if (info.kind != kCmdStart) header.sessionId = session ? session->deviceSessionId() : -1;
  if (session && info.kind == kCmdStart) {
    const int32_t type = session->param().sessionType;
    if (type == kSessionPlayback || type == kSessionDownload) {
      // The session's own window and the one announced to the device must be the same number,
      // since OnDataSequence times its acks by the session's.
      session->SetWindow(kInitialWindow);
      header.dataWindowSize = kInitialWindow;
    }
  }
  if (session && info.kind == kCmdNotification && info.notificationType == 2) {
    const int32_t type = session->param().sessionType;
    // Sending sessions report how much they have sent, while playback and download report how far
    // they have received.
    if (isSendingType(type)) header.dataSequence = session->sentCount();
    if (type == kSessionPlayback || type == kSessionDownload) header.dataReceived = session->receivedSequence();
  }
  return dataHandler_->SendCommand(header, text);
}

// Returns 0 when the session runs, when its request was sent and also when the start is put off
// until the handshake ends. It returns -1 only after the request failed, and the session has been
// finished by then.
int32_t NetDeviceBusiness::SendStartCommand(NetDeviceSession& session) {
  const int32_t type = session.param().sessionType;
  // Without a codec there is no start answer to wait for, so the session runs at once under a
  // fixed id by which SessionById can find its data.
  if (!cmdHandler_) {
    if (type == kSessionAudioBroadcast) {
      if (pipeManager_ != nullptr) pipeManager_->UpdateRecvTimeout(relayPipe_.result.pipeId, -1);
      session.set_deviceSessionId(kHttpBroadcastSessionId);
    } else {
      session.set_deviceSessionId(type == kSessionAudioStream ? kAudioStreamSessionId : kHttpSessionId);
    }
    session.set_state(kStateRunning);
    session.set_startResponseTime(vutil::steadyClockMs());
    return 0;
  }
  if (type == kSessionAudioStream) {
    session.set_deviceSessionId(kAudioStreamSessionId);
    session.set_state(kStateRunning);
    return 0;
  }
  if (connectState_ == 1) return 0;  // the handshake's end sends the starts
  // connectState_ goes from 0 (nothing sent) to 1 (handshake sent) to 2 (done). The session's
  // state is left alone here, so that OnHandshakeDone still sees it as waiting for its start.
  if (versionCode_ == 4 && connectType_ != vnet::npm::kKindRelay && dataHandler_ && connectState_ == 0) {
    PartHeader header;
    header.handshake = true;
    dataHandler_->SendCommand(header, std::string());
    connectState_ = 1;
    return 0;
  }
  auto sent = cmdHandler_->BuildStartRequest(session.index(), session.param());
  if (!sent.ok()) {
    vutil::logPrint(vutil::kLogError, kTag, "business[%p], session[%d] get session failed", static_cast<void*>(this),
                    session.index());
    FinishSession(session, -1, vutil::kErrSessionStartFailed);
    // Looked at after this session is finished, so the business exits only when no other session
    // is still active.
    if (!HasActiveSession()) {
      finishReason_ = vutil::kErrSessionStartFailed;
      SetExitCode(-2, __LINE__);
    }
    return -1;
  }
  session.UpdateScaleFlag();
  session.set_startRequestTime(vutil::steadyClockMs());
  // Marks the request as sent; OnHandshakeDone skips sessions in this state and so doesn't start
  // them twice.
  session.set_state(kStateStartSent);
  return 0;
}

void NetDeviceBusiness::OnHandshakeDone() {
  // Has to come before the loop: while the state is 1, SendStartCommand returns 0 without sending
  // anything.
  connectState_ = 2;
  if (cmdHandler_) {
    for (const auto& session : sessions_) {
      if (!session->active() || session->deviceSessionId() >= 0 || session->state() == kStateStartSent) continue;
      // A version 4 private media server gets a connect request with the RTSP session id in place
      // of the start request.
      const bool sent = IsPrivateMediaServer() && versionCode_ == 4
                            ? cmdHandler_->BuildConnectRequest(session->index(), rtspSessionId_).ok()
                            : SendStartCommand(*session) == 0;
      // SendStartCommand finishes the session itself on failure, but a failed connect request does
      // not. The active check covers both without finishing a session twice.
      if (!sent && session->active()) FinishSession(*session, -1, vutil::kErrSessionStartFailed);
    }
  }
  if (!HasActiveSession()) SetExitCode(-2, __LINE__);
}

// A notification that can't be parsed is logged and answered with 0, so it isn't reported as an
// error. Everything that is not a notification is handled as the answer to a command.
int NetDeviceBusiness::OnMessage(const CmdRequestInfo& info, int32_t deviceSessionId, const Json& params) {
  if (info.kind == kCmdNotification) {
    NotificationInfo notification;
    if (ParseNotification(params, notification) != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "business[%p], [sess:%d][%d] get notification failed, ingnore",
                      static_cast<void*>(this), info.sessionIndex, deviceSessionId);
      return 0;
    }
    return HandleNotification(notification, deviceSessionId, params);
  }
  return HandleCommandResponse(info, params);
}

// Returns false when the answer lacks something the session needs. Talk and upload may go without
// interleaved ids and av config; a picture session may lack only the av config.
bool NetDeviceBusiness::ApplyStartResponse(NetDeviceSession& session, const Json& params) {
  const int32_t type = session.param().sessionType;
  if (versionCode_ == 4) {
    if (ParseInterleaved(params, session.interleavedIds()) != 0 && type != kSessionTalk && type != kSessionUpload) {
      vutil::logPrint(vutil::kLogError, kTag, "business[%p], session[%d] multitrans get interleaved id error",
                      static_cast<void*>(this), session.index());
      return false;
    }
    if (ParseAvConfig(params, session.channelDescriptions()) != 0 && type != kSessionTalk && type != kSessionUpload &&
        type != kSessionPicture) {
      vutil::logPrint(vutil::kLogError, kTag, "business[%p], session[%d] multitrans get avconfig error",
                      static_cast<void*>(this), session.index());
      return false;
    }
    // Comes after both parses, once the session's channel descriptions have been filled from this
    // answer.
    session.WriteStreamDescription(-1, false);
  }
  auto& param = session.param();
  // An upload id below 1 means none is known yet, so an id already held is kept and not announced
  // again.
  if (playType_ == kSessionUpload && param.uploadId < 1) {
    const uint32_t kind = param.uploadKind;
    // Kinds 1, 2 and 5 read a file id and kind 4 a picture id. Any other kind is accepted without
    // an id.
    const bool byId = kind == 1 || kind == 2 || kind == 5;
    if (!byId && kind != 4) return true;
    int32_t id = -1;
    // A parse that succeeds but yields an id below 1 is refused as well, so param.uploadId is only
    // ever set here to a positive value.
    if ((byId ? ParseId(params, id) : ParsePicId(params, id)) != 0 || id < 1) return false;
    param.uploadId = id;
    auto info = makeInfo<FileIDInfo>(byId ? kInfoGreeterFileId : kInfoPictureFileId);
    info->fileId = id;
    vutil::logPrint(vutil::kLogDebug, kTag,
                    byId ? "business[%p], on get greeter file id successful fileID = [%d]"
                         : "business[%p], on get picture id successful fileID = [%d]",
                    static_cast<void*>(this), id);
    session.NotifyInfo(info, -1);
  }
  return true;
}

}  // namespace vmedia::transport
