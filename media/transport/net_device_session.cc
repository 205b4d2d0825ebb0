#include "media/transport/net_device_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {

namespace {

constexpr const char* kTag = "NetDeviceBusiness";

// Moving between relay and P2P: the clients hear nothing until it settles.
bool switching(int32_t switchState) { return switchState == 2 || switchState == 4; }

void putU16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

uint8_t low(int32_t value) { return static_cast<uint8_t>(value); }

// One channel's entry of a description record; its length.
int describeChannel(const AvConfig& config, const std::vector<InterleavedInfo>& ids, uint8_t* out) {
  const bool video = config.videoCodec != -1;
  const bool audio = config.audioCodec != -1;
  const auto id = std::find_if(ids.begin(), ids.end(), [&](const auto& i) { return i.channel == config.channel; });
  int n = 0;
  putU16(out, static_cast<uint32_t>(config.channel) & 0xFFFF);
  n += 2;
  out[n++] = static_cast<uint8_t>((audio ? 1 : 0) | (video ? 2 : 0));
  if (video) {
    out[n++] = id == ids.end() ? 0 : low(id->firstId);
    out[n++] = low(config.videoCodec);
  }
  if (audio) {
    out[n++] = id == ids.end() ? 0 : low(id->secondId);
    out[n++] = low(config.audioCodec);
    out[n++] = low(config.samplingRateIndex);
    out[n++] = low(config.audioBitWidth);
    out[n++] = low(config.audioChannels);
    if (config.audioCodec == kCodecAac) {
      out[n++] = low(config.aacSizeLength);
      out[n++] = low(config.aacIndexLength);
      out[n++] = low(config.aacIndexDeltaLength);
      out[n++] = low(config.aacProfile);
    }
  }
  return n;
}

constexpr int kMaxEntry = 14;

}  // namespace

void NetDeviceSession::Reset() {
  const int32_t index = index_;
  const uint32_t next = generation_ + 1;
  *this = NetDeviceSession(index);
  generation_ = next;
}

void NetDeviceSession::AddLinker(std::weak_ptr<SessionLinker> linker) {
  auto strong = linker.lock();
  linkerIds_.push_back(strong ? strong->id : -1);
  linkers_.push_back(std::move(linker));
}

bool NetDeviceSession::RemoveLinker(int64_t linkerId) {
  bool removed = false;
  for (size_t i = linkers_.size(); i-- > 0;) {
    if (linkerId < 0 || linkerIds_[i] == linkerId) {
      linkers_.erase(linkers_.begin() + static_cast<std::ptrdiff_t>(i));
      linkerIds_.erase(linkerIds_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

std::vector<std::shared_ptr<SessionLinker>> NetDeviceSession::Linkers() const {
  std::vector<std::shared_ptr<SessionLinker>> out;
  for (const auto& weak : linkers_) {
    if (auto linker = weak.lock()) out.push_back(std::move(linker));
  }
  return out;
}

void NetDeviceSession::NotifyInfo(const std::shared_ptr<const SessionInfo>& info, int64_t linkerId) const {
  if (switching(switchState_) && info->kind != kInfoP2P && info->kind != kInfoConnectStatus) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "session[%p] do not notify session info when session is switching or switch finish",
                    static_cast<const void*>(this));
    return;
  }
  for (const auto& linker : Linkers()) {
    if ((linkerId < 0 || linker->id == linkerId) && linker->onSessionInfo) linker->onSessionInfo(info);
  }
}

void NetDeviceSession::NotifyStreamInfo(StreamInfoType type, const StreamInfoList& infos, int64_t linkerId) const {
  for (const auto& linker : Linkers()) {
    if ((linkerId < 0 || linker->id == linkerId) && linker->onStreamInfo) linker->onStreamInfo(type, infos);
  }
}

void NetDeviceSession::NotifyFinish(int32_t code, int64_t linkerId) {
  ReportConnectInfo();
  if (switching(switchState_)) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "session[%p] do not notify stop or finish when session is swiching or switch finish",
                    static_cast<void*>(this));
    return;
  }
  // A sharer's stream refused with 401 is the share's end, not a password
  // fault, except on MULTITRANS devices, which answer 401 for both.
  if (code == vutil::kErrStreamUnauthorized && param_.args && param_.devParam &&
      (param_.args->accessFlag1 != 0 || param_.args->accessFlag2 != 0) &&
      streamVersionCode(fields::streamVersion(*param_.devParam)) != 4) {
    code = vutil::kErrStreamRefused6;
  }
  for (const auto& linker : Linkers()) {
    if ((linkerId < 0 || linker->id == linkerId) && linker->onFinish) linker->onFinish(code);
  }
}

bool NetDeviceSession::LinkerBuffersEmpty() const {
  for (const auto& linker : Linkers()) {
    if (linker->dataBuffer && linker->dataBuffer->Size() > 0) return false;
  }
  return true;
}

void NetDeviceSession::UpdateScaleFlag() {
  if (!param_.args) return;
  int numerator = 0;
  int denominator = 0;
  if (std::sscanf(fields::scale(*param_.args).c_str(), "%d/%d", &numerator, &denominator) == 2 && numerator != 0 &&
      denominator != 0) {
    notRealTime_ = numerator != denominator;
  }
}

int32_t NetDeviceSession::ReceiveWindow(int32_t reserve) const {
  int32_t smallest = -1;
  for (const auto& weak : linkers_) {
    auto linker = weak.lock();
    if (!linker || !linker->dataBuffer) continue;
    const int32_t free = linker->dataBuffer->FreeSpace();
    smallest = smallest < 0 ? free : std::min(smallest, free);
  }
  if (smallest < 0) return -1;
  return std::max(smallest - reserve, 0);
}

vutil::Result<int32_t> NetDeviceSession::DeliverData(const uint8_t* data, int32_t length, int32_t reserve,
                                                     bool noCallback) {
  // Bytes before a command's answer or a seek's belong to the old stream.
  // Seq 0 is a real seq, so any seq of 0 or more holds the stream back.
  // A session that sends to the device reads nothing back: its linkers'
  // buffers hold what goes out, which received bytes would corrupt.
  if (sending_ || switchState_ == 4 || waitCmdSeq_ >= 0 || (!noCallback && pendingPlays_ > 0)) {
    return vutil::Result<int32_t>::Ok(length);
  }
  // A copy starting on a new pipe shares its clients with the session it
  // replaces: its bytes wait in the framing until the move ends, and the
  // framing's hold-back decides when that is (OnEnoughData).
  if (switchState_ == 2) return vutil::Result<int32_t>::Error(-4);
  const int32_t window = ReceiveWindow(reserve);
  if (window == 0) {
    if (delegate_ != nullptr) delegate_->SetLongRecvTimeout(notRealTime_);
    return vutil::Result<int32_t>::Error(-2);
  }
  if (window < 0) return vutil::Result<int32_t>::Ok(length);
  const int32_t n = std::min(length, window);
  for (const auto& weak : linkers_) {
    auto linker = weak.lock();
    if (!linker || !linker->dataBuffer) continue;
    if (firstDataTime_ != 0 && !firstDataNoticeSent_) {
      firstDataNoticeSent_ = true;
      auto notice = std::make_shared<SessionInfo>();
      notice->kind = kInfoFirstData;
      if (linker->onSessionInfo) linker->onSessionInfo(notice);
    }
    // A failed write for one client leaves the others served.
    (void)linker->dataBuffer->Write(data, n);
    if (!noCallback && linker->onData) linker->onData(data, n);
  }
  CountReceived(n);
  return vutil::Result<int32_t>::Ok(n);
}

void NetDeviceSession::FlushBuffers() {
  if (switching(switchState_)) return;
  for (const auto& linker : Linkers()) {
    if (!linker->dataBuffer) continue;
    vutil::logPrint(vutil::kLogDebug, kTag, "session[%p], Flush buffer:%p", static_cast<void*>(this),
                    static_cast<void*>(linker->dataBuffer.get()));
    (void)linker->dataBuffer->Consume(linker->dataBuffer->Size());
  }
}

void NetDeviceSession::WriteToLinker(int64_t linkerId, const uint8_t* record, int32_t length) {
  if (sending_) return;  // the linkers' buffers carry the outgoing stream
  for (const auto& linker : Linkers()) {
    if ((linkerId >= 0 && linker->id != linkerId) || !linker->dataBuffer) continue;
    (void)linker->dataBuffer->Write(record, length);
  }
  CountReceived(length);
}

void NetDeviceSession::WriteStreamDescription(int64_t linkerId, bool update) {
  if (channelDescriptions_.empty()) return;
  uint8_t record[kRecordCapacity];
  record[0] = kRecordMark;
  record[1] = update ? kRecordDescriptionUpdate : kRecordDescription;
  int used = 4;
  uint8_t entry[kMaxEntry];
  for (const auto& config : channelDescriptions_) {
    const int n = describeChannel(config, interleavedIds_, entry);
    // A cut inside an entry would leave a mask promising absent bytes.
    if (used + n > kRecordCapacity) break;
    std::memcpy(record + used, entry, static_cast<size_t>(n));
    used += n;
  }
  putU16(record + 2, static_cast<uint32_t>(used - 4));
  WriteToLinker(linkerId, record, used);
}

void NetDeviceSession::WriteChannelRemoval(const std::vector<int32_t>& channels) {
  if (channels.empty()) return;
  uint8_t record[kRecordCapacity];
  record[0] = kRecordMark;
  record[1] = kRecordChannelRemoval;
  const size_t count = std::min<size_t>(channels.size(), kRecordCapacity - 6);
  putU16(record + 2, static_cast<uint32_t>(count + 2));
  putU16(record + 4, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) record[6 + i] = low(channels[i]);
  WriteToLinker(-1, record, static_cast<int32_t>(6 + count));
  for (int32_t channel : channels) {
    auto id = std::find_if(interleavedIds_.begin(), interleavedIds_.end(),
                           [&](const auto& i) { return i.channel == channel; });
    if (id != interleavedIds_.end()) interleavedIds_.erase(id);
    auto config = std::find_if(channelDescriptions_.begin(), channelDescriptions_.end(),
                               [&](const auto& c) { return c.channel == channel; });
    if (config != channelDescriptions_.end()) channelDescriptions_.erase(config);
  }
}

void NetDeviceSession::SetContentType(const std::string& contentType, int64_t linkerId) {
  for (const auto& linker : Linkers()) {
    if ((linkerId >= 0 && linker->id != linkerId) || !linker->contentType.empty()) continue;
    linker->contentType = contentType;
    auto info = std::make_shared<ContentTypeInfo>();
    info->kind = kInfoContentType;
    info->contentType = contentTypeCode(contentType);
    if (linker->onSessionInfo) linker->onSessionInfo(info);
  }
}

void NetDeviceSession::CountReceived(int64_t n) {
  for (ConnectionReport* report : {&relayReport_, &p2pReport_}) {
    if (report->beginTime == 0) continue;
    if (report->firstDataTime == 0) report->firstDataTime = vutil::steadyClockMs();
    report->byteCount += n;
  }
}

void NetDeviceSession::SendReport(ConnectionReport& report) {
  if (report.type != 1 && report.type != 2) return;
  if (report.beginTime != 0) {
    auto info = std::make_shared<SessionP2PInfo>();
    info->kind = kInfoP2P;
    info->connectionKind = report.type;
    info->stopReason = report.result;
    info->startTime = report.beginTime;
    info->endTime = vutil::steadyClockMs();
    info->streamStartTime = report.firstDataTime;
    info->bytesReceived = report.byteCount;
    info->text = report.text;
    NotifyInfo(info, -1);
  }
  report = ConnectionReport();
}

void NetDeviceSession::ReportConnectInfo() {
  SendReport(relayReport_);
  SendReport(p2pReport_);
}

void NetDeviceSession::CloseConnectReport(int32_t kind, int32_t result) {
  ConnectionReport& report = kind == 1 ? relayReport_ : p2pReport_;
  report.type = kind;
  report.result = result;
  SendReport(report);
}

}  // namespace vmedia::transport
