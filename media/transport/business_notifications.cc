// What a business does with the device's notifications and with the
// framing's failure and end reports: sessions finished with the code the
// device's reason maps to, per-channel status handed to the framing, and
// stream information records handed to the clients.
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/business_helpers.h"
#include "media/transport/net_device_business.h"

namespace vmedia::transport {

namespace {

using namespace business;

// The code a stream the device ended normally finishes with: positive, so
// that a client tells it from every failure.
constexpr int32_t kStreamFinished = 600702;

// Notification event types (their names in streamEventTypeName).
enum : int32_t {
  kEventStreamStatus = 0,
  kEventChannelStreamStatus = 1,
  kEventStreamSequence = 2,
  kEventChannelPreviewParams = 3,
  kEventInternalError = 4,
  kEventStreamFinish = 5,
  kEventLensMask = 6,
  kEventSmartCodec = 7,
  kEventPassengerFlow = 8,
  kEventMotorStatus = 9,
  kEventDetectionRegion = 10,
};

// A channel's status as the framing's control list carries it.
uint8_t controlStatus(int32_t status) {
  // The device's numbering and the control list's differ: a device status of 3 goes out as 4,
  // while 0 and 2 keep their numbers. A value with no case of its own becomes 1, so an unfamiliar
  // status is not passed off as normal.
  switch (status) {
    case 0:
      return 0;  // normal
    case 2:
      return 2;  // lack_bandwidth
    case 3:
      return 4;  // offline
    default:
      return 1;  // no_data and anything unknown
  }
}

// Builds one client record per channel entry, in the order of the notification. The caller's fill
// copies just the fields its event carries, so a new per-channel event needs a record type and a
// small lambda. A notification without channels gives an empty list.
template <typename Record, typename Fill>
StreamInfoList recordsPerChannel(const NotificationInfo& info, Fill&& fill) {
  StreamInfoList list;
  for (const auto& entry : info.channels) {
    auto record = std::make_shared<Record>();
    // Client records number channels one higher than the notification does: entry channel 0 is
    // reported as channel 1.
    record->channel = entry.channel + 1;
    fill(*record, entry);
    list.push_back(std::move(record));
  }
  return list;
}

}  // namespace

// Reason 0 alone gives a positive code; the other listed reasons are failures. HandleNotification
// uses the result both for a single named session and for a finish that ends them all.
int32_t streamFinishCode(int32_t reason) {
  switch (reason) {
    case 0:
      return kStreamFinished;
    case 1:
      return vutil::kErrStreamRefused6;  // share_finish
    case 2:
      return vutil::kErrStreamPermissionDenied;
    case 3:
      return vutil::kErrStreamRefused5;  // channel_offline
    case 4:
      return vutil::kErrStreamRefused4;  // channel_invalid
    case 5:
      return vutil::kErrStreamServerError;  // internal_error
    case 7:
      return vutil::kErrDevicePasswordChanged;
    case 8:
      return vutil::kErrMediaEncryptChanged;
    case 9:
      return vutil::kErrRelayLifetimeExpired;
    case 10:
    case 11:
      return vutil::kErrChannelBusy;
    case 12:
      return vutil::kErrDeviceUnbound;
    case 13:
      return vutil::kErrTrustCancelled;
    case 14:
      return vutil::kErrStreamTimeExpired;
    default:
      return vutil::kErrNoDeviceBusiness;  // interrupt (6) and unknown reasons share its number
  }
}

// Looks the session up by the device's id and then acts on the event type. Stream finish is
// settled before the check for an unknown session, because it may legitimately name none; the
// other events need a session and are dropped with 0 when there is none. The one -1 result comes
// from preview parameters whose configuration can't be parsed.
int NetDeviceBusiness::HandleNotification(const NotificationInfo& info, int32_t deviceSessionId, const Json& params) {
  vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], notify %s sessionID:[%d]", static_cast<void*>(this),
                  streamEventTypeName(info.eventType), deviceSessionId);
  auto session = SessionById(deviceSessionId);
  if (info.eventType == kEventStreamFinish) {
    // A late finish for a session that has since ended must not end the
    // others; only a finish that names no session ends them all.
    if (!session && deviceSessionId >= 0) {
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], stream finish for no active session [%d], ignore",
                      static_cast<void*>(this), deviceSessionId);
      return 0;
    }
    // The mapped code is also kept in finishReason_, the member that the pipe failure paths write,
    // so it holds the latest reason the business ended something.
    finishReason_ = streamFinishCode(info.finishReason);
    if (session) {
      FinishSession(*session, -1, finishReason_);
    } else {
      for (const auto& each : sessions_) {
        if (each->active()) FinishSession(*each, -1, finishReason_);
      }
    }
    // Runs after the loop and not inside it, so the end check sees the result of all the finishes
    // at once.
    CheckEnd();
    return 0;
  }
  if (!session) {
    vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], Unkonwn session id", static_cast<void*>(this));
    return 0;
  }
  switch (info.eventType) {
    case kEventStreamStatus:
      // Only a stream reported as inactive ends the session, with the code 1; an active status
      // changes nothing.
      if (info.streamActive == 0) {
        FinishSession(*session, -1, 1);
        CheckEnd();
      }
      break;
    case kEventChannelStreamStatus:
      // Passing false forwards each channel's own status through controlStatus, unlike the preview
      // parameters case, which declares the channels normal.
      SendChannelStatus(deviceSessionId, info, false);
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], channel_stream_status", static_cast<void*>(this));
      break;
    case kEventStreamSequence:
      vutil::logPrint(vutil::kLogDebug, kTag, "business[%p], [%d], stream seq notification from comm",
                      static_cast<void*>(this), deviceSessionId);
      break;
    case kEventChannelPreviewParams: {
      // The order of this case matters. Clients first get the new resolutions, then the
      // configuration is parsed into the session's channel descriptions, and only then is the
      // description written out, followed by the marker and the channel statuses. When parsing
      // fails the case stops before the description, so stale descriptions are not announced as
      // new, although the resolutions have already been delivered.
      session->NotifyStreamInfo(
          kStreamPreview,
          recordsPerChannel<StreamPreviewInfo>(info, [](auto& r, const auto& e) { r.resolution = e.resolution; }), -1);
      if (ParseAvConfig(params, session->channelDescriptions()) != 0) {
        vutil::logPrint(vutil::kLogError, kTag, "business[%p], session id=%d multitrans get avconfig error",
                        static_cast<void*>(this), deviceSessionId);
        return -1;
      }
      session->WriteStreamDescription(-1, true);
      SendStreamMarker(deviceSessionId);
      // With true the listed channels go out as status 0, whatever status their entries hold.
      SendChannelStatus(deviceSessionId, info, true);
      break;
    }
    case kEventInternalError:
      // This is the same code streamFinishCode gives for finish reason 5, but here it ends just
      // the session named by the notification.
      FinishSession(*session, -1, vutil::kErrStreamServerError);
      CheckEnd();
      break;
    case kEventLensMask:
      session->NotifyStreamInfo(
          kStreamLensmask,
          recordsPerChannel<LensmaskStatus>(info, [](auto& r, const auto& e) { r.enabled = e.enabled; }), -1);
      break;
    case kEventSmartCodec:
      session->NotifyStreamInfo(
          kStreamSmartCodec,
          recordsPerChannel<SmartCodecStatus>(info, [](auto& r, const auto& e) { r.enabled = e.enabled; }), -1);
      break;
    case kEventPassengerFlow:
      session->NotifyStreamInfo(kStreamPassengerFlow,
                                recordsPerChannel<StreamPassengerFlow>(info,
                                                                       [](auto& r, const auto& e) {
                                                                         r.inCount = e.inCount;
                                                                         r.outCount = e.outCount;
                                                                         r.timestamp = e.timestamp;
                                                                       }),
                                -1);
      break;
    case kEventMotorStatus:
      session->NotifyStreamInfo(
          kStreamMotor,
          recordsPerChannel<StreamMotorStatus>(info, [](auto& r, const auto& e) { r.motorStatus = e.motorStatus; }),
          -1);
      break;
    case kEventDetectionRegion: {
      // Unlike the per-channel events, the regions all belong to one channel, so there is a record
      // per region. Three regions with detectionChannel 0 give three records, each for channel 1.
      StreamInfoList list;
      for (const auto& region : info.regions) {
        auto record = std::make_shared<StreamDetectRegion>();
        record->channel = info.detectionChannel + 1;
        record->region = region;
        list.push_back(std::move(record));
      }
      session->NotifyStreamInfo(kStreamDetectRegion, list, -1);
      break;
    }
    default:
      break;
  }
  return 0;
}

// Sends a fixed pair of entries between the new stream description and the channel statuses.
// Before a pipe is adopted there is no framing to carry it, and the call does nothing.
void NetDeviceBusiness::SendStreamMarker(int32_t deviceSessionId) {
  if (!dataHandler_) return;
  StatusRecord record;
  record.type = 16;
  record.entries.push_back(StatusEntry::Value(0, 4, 0));
  record.entries.push_back(StatusEntry::Value(255, 0, 0));
  dataHandler_->SendControl(deviceSessionId, record, false);
}

// Hands the framing one status entry per channel in the notification. Like SendStreamMarker it is
// skipped while no framing exists.
void NetDeviceBusiness::SendChannelStatus(int32_t deviceSessionId, const NotificationInfo& info, bool allNormal) {
  if (!dataHandler_) return;
  StatusRecord record;
  record.type = 16;
  for (const auto& entry : info.channels) {
    // The channel goes out as the notification numbers it, without the added one of the client
    // records, and must fit in a byte. Channel 2 with status 3 is sent as the pair 2 and 4; with
    // allNormal it is sent as 2 and 0.
    record.entries.push_back(
        StatusEntry::Bytes(2, 2, static_cast<uint8_t>(entry.channel), allNormal ? 0 : controlStatus(entry.status)));
  }
  dataHandler_->SendControl(deviceSessionId, record, true);
}

// Uploads are stopped in one of two ways: kind 6 takes the ordinary stop request, the others a
// stream finish notification with reason 6, the interrupt reason of streamFinishCode. The command
// handler must exist; OnError checks that before calling.
void NetDeviceBusiness::StopDeviceUpload(NetDeviceSession& session) {
  if (session.param().uploadKind == 6) {
    cmdHandler_->BuildStopRequest(session.index());
    return;
  }
  NotificationInfo finish;
  finish.eventType = kEventStreamFinish;
  finish.finishReason = 6;
  cmdHandler_->SendNotification(session.index(), finish);
}

// A sessionId of -1 stands for all active sessions; another value limits the error to the session
// with that device id. Each one is finished with the code exactly as given, without mapping.
void NetDeviceBusiness::OnError(int32_t sessionId, int32_t code) {
  for (const auto& session : sessions_) {
    if (!session->active()) continue;
    if (sessionId != -1 && session->deviceSessionId() != sessionId) continue;
    // A stop can be sent only for a session the device has numbered. One whose id is still -1, as
    // RestartPipe leaves it, is finished on this side alone. The request goes out before
    // FinishSession, while the session is still running here.
    if (session->deviceSessionId() >= 0 && cmdHandler_ && connectType_ == vnet::npm::kKindStunPunch) {
      // A P2P device keeps a session it was not told about running.
      if (session->param().sessionType == kSessionUpload) {
        StopDeviceUpload(*session);
      } else {
        cmdHandler_->BuildStopRequest(session->index());
      }
    }
    FinishSession(*session, -1, code);
  }
  CheckEnd();
}

void NetDeviceBusiness::OnAllFinished() {
  // The end of the framing's data closes the business only once no session is active; until then
  // the report has no effect.
  if (!HasActiveSession()) SetExitCode(-1, __LINE__);
}

}  // namespace vmedia::transport
