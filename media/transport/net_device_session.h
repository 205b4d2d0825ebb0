// NetDeviceSession: one stream session slot of a business: its parameters,
// state, device session id and the linkers of the clients it serves, and
// the data path from the framing to the linkers' buffers: delivery limited
// by the fullest linker, the device's flow-control counters and the in-band
// stream-description records written among the media bytes.
//
// Slots are never removed from a business, so a session's index stays
// valid for the business's life. Threads: the media master thread only;
// the linkers' buffers are read by the clients' threads (SystemBuffer
// synchronises itself). The delegate (the owning business) outlives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "media/transport/device_messages.h"
#include "media/transport/session_info.h"
#include "media/transport/session_param.h"

namespace vmedia::transport {

class NetDeviceBusiness;

enum SessionState : int32_t {
  kStateIdle = 0,
  kStateWaitingPipe = 1,
  kStateStartSent = 2,
  kStateRunning = 3,
  kStatePaused = 4,
  kStateStopSent = 5,
};

// In-band stream-description records (big-endian, 4-byte head: 0x40, type,
// body length).
inline constexpr uint8_t kRecordMark = 0x40;
enum RecordType : uint8_t { kRecordDescription = 0, kRecordDescriptionUpdate = 1, kRecordChannelRemoval = 2 };
inline constexpr int kRecordCapacity = 1024;
// Parser data leaves this much of every linker buffer free for the records.
inline constexpr int kParserReserve = 1024;

// What a session reports of one connection (1 relay, 2 P2P) when it ends.
struct ConnectionReport {
  int32_t type = 0;
  int32_t result = 0;
  int64_t beginTime = 0;
  int64_t endTime = 0;
  int64_t firstDataTime = 0;
  int64_t byteCount = 0;
  std::string text;
};

class NetDeviceSession {
 public:
  // What a session asks of its business.
  class Delegate {
   public:
    // The linkers are full: a slow playback waits longer before the pipe
    // counts as dead.
    virtual void SetLongRecvTimeout(bool notRealTime) = 0;

   protected:
    ~Delegate() = default;
  };

  explicit NetDeviceSession(int32_t index) : index_(index) {}

  // Back to a fresh slot, keeping the index.
  void Reset();
  void SetParam(const SessionParam& param) {
    param_ = param;
    sending_ = param.sessionType == kSessionTalk || param.sessionType == kSessionUpload ||
               param.sessionType == kSessionAudioBroadcast;
  }

  int32_t index() const { return index_; }
  // Counts the slot's uses: Reset starts the next one.
  uint32_t generation() const { return generation_; }
  bool active() const { return active_; }
  void set_active(bool active) { active_ = active; }
  int32_t state() const { return state_; }
  void set_state(int32_t state) { state_ = state; }
  int32_t deviceSessionId() const { return deviceSessionId_; }
  void set_deviceSessionId(int32_t id) { deviceSessionId_ = id; }
  bool stopAfterStart() const { return stopAfterStart_; }
  void set_stopAfterStart(bool stop) { stopAfterStart_ = stop; }
  int32_t switchState() const { return switchState_; }
  void set_switchState(int32_t state) { switchState_ = state; }
  int64_t switchRetryAt() const { return switchRetryAt_; }
  // The next relay-to-P2P try, in steady-clock seconds; the session waits
  // for it in switch state 3.
  void SetSwitchRetry(int64_t atSeconds) {
    switchRetryAt_ = atSeconds;
    switchState_ = 3;
  }
  // The session on the other business of a relay/P2P move, held weakly:
  // each business owns its own slots, and a move that ends on one side
  // must not keep the other side's slot alive.
  std::shared_ptr<NetDeviceSession> partner() const { return partner_.lock(); }
  std::shared_ptr<NetDeviceBusiness> partnerBusiness() const { return partnerBusiness_.lock(); }
  void SetPartner(const std::shared_ptr<NetDeviceSession>& partner, const std::weak_ptr<NetDeviceBusiness>& owner) {
    partner_ = partner;
    partnerBusiness_ = owner;
  }
  void ClearPartner() {
    partner_.reset();
    partnerBusiness_.reset();
  }
  bool HasPartner() const { return !partner_.expired(); }
  // The business that owns this slot (set when the slot is handed out).
  std::weak_ptr<NetDeviceBusiness> owner() const { return owner_; }
  void set_owner(std::weak_ptr<NetDeviceBusiness> owner) { owner_ = std::move(owner); }
  int32_t r2pTrySwitchCount() const { return r2pTrySwitchCount_; }
  void set_r2pTrySwitchCount(int32_t count) { r2pTrySwitchCount_ = count; }
  int32_t pendingPlays() const { return pendingPlays_; }
  void AddPendingPlay() { ++pendingPlays_; }
  void set_pendingPlays(int32_t count) { pendingPlays_ = count; }
  int32_t waitCmdSeq() const { return waitCmdSeq_; }
  void set_waitCmdSeq(int32_t seq) { waitCmdSeq_ = seq; }
  void set_delegate(Delegate* delegate) { delegate_ = delegate; }

  // Flow control: the device's window in parts (0 none) and its counters.
  int32_t window() const { return window_; }
  void SetWindow(int32_t window) {
    window_ = window;
    nextAck_ = window;
  }
  int64_t receivedSequence() const { return receivedSequence_; }
  void set_receivedSequence(int64_t sequence) { receivedSequence_ = sequence; }
  int64_t nextAck() const { return nextAck_; }
  void set_nextAck(int64_t sequence) { nextAck_ = sequence; }
  int64_t sentCount() const { return sentCount_; }
  void CountSent() { ++sentCount_; }
  bool notRealTime() const { return notRealTime_; }
  // Reads the stream record's scale "N/D": playing at another speed than 1.
  void UpdateScaleFlag();

  int64_t firstDataTime() const { return firstDataTime_; }
  void set_firstDataTime(int64_t ms) { firstDataTime_ = ms; }
  int64_t startRequestTime() const { return startRequestTime_; }
  void set_startRequestTime(int64_t ms) { startRequestTime_ = ms; }
  int64_t startResponseTime() const { return startResponseTime_; }
  void set_startResponseTime(int64_t ms) { startResponseTime_ = ms; }
  ConnectionReport& relayReport() { return relayReport_; }
  ConnectionReport& p2pReport() { return p2pReport_; }

  std::vector<InterleavedInfo>& interleavedIds() { return interleavedIds_; }
  const std::vector<InterleavedInfo>& interleavedIds() const { return interleavedIds_; }
  std::vector<AvConfig>& channelDescriptions() { return channelDescriptions_; }

  // Received bytes into every linker's buffer, at most what the fullest
  // linker has room for beyond reserve: the bytes taken. Dropped (all
  // taken) while a command answer or a seek is awaited or when no linker
  // has a buffer; error -2 while the linkers are full (the caller keeps the
  // bytes and tries again). noCallback:
  // in-band records, which skip the linkers' data callbacks.
  vutil::Result<int32_t> DeliverData(const uint8_t* data, int32_t length, int32_t reserve, bool noCallback);
  // The smallest free space over the linkers' buffers, minus reserve, not
  // below 0; -1 when no linker has a buffer.
  int32_t ReceiveWindow(int32_t reserve) const;
  void FlushBuffers();
  // The description of every channel (type 0, or 1 for an update), to one
  // linker or to all for a negative identifier; nothing without channel
  // descriptions. A description too long for one record ends after the
  // last whole channel entry.
  void WriteStreamDescription(int64_t linkerId, bool update);
  // A removal record for the channels, which also leave the session's
  // descriptions and interleaved ids.
  void WriteChannelRemoval(const std::vector<int32_t>& channels);
  void NotifyStreamInfo(StreamInfoType type, const StreamInfoList& infos, int64_t linkerId) const;
  // The first content type a linker learns is its; later ones are ignored.
  void SetContentType(const std::string& contentType, int64_t linkerId);
  void CountReceived(int64_t n);
  // Each connection report that began goes to the linkers (kind 5), then
  // is cleared.
  void ReportConnectInfo();
  // The report of one connection (1 relay, 2 P2P) ends with result.
  void CloseConnectReport(int32_t kind, int32_t result);
  SessionParam& param() { return param_; }
  const SessionParam& param() const { return param_; }

  void AddLinker(std::weak_ptr<SessionLinker> linker);
  // Drops the linker with that identifier (every linker for -1); false when
  // none was there.
  bool RemoveLinker(int64_t linkerId);
  int LinkerCount() const { return static_cast<int>(linkers_.size()); }
  // The linkers that still exist.
  std::vector<std::shared_ptr<SessionLinker>> Linkers() const;

  // Reports to the linker with the identifier, or to every linker for -1.
  void NotifyInfo(const std::shared_ptr<const SessionInfo>& info, int64_t linkerId) const;
  // Sessions moving between relay and P2P keep their clients uninformed.
  void NotifyFinish(int32_t code, int64_t linkerId);

  // False while a linker of a session that sends to the device still holds
  // bytes to send. Every master cycle asks every slot, so the common answer
  // is inline.
  bool IsIdle() const { return !active_ || !sending_ || LinkerBuffersEmpty(); }
  bool sending() const { return sending_; }

 private:
  bool LinkerBuffersEmpty() const;
  // One record into the linker's buffer (or every linker's for -1), counted
  // like stream data.
  void WriteToLinker(int64_t linkerId, const uint8_t* record, int32_t length);
  void SendReport(ConnectionReport& report);

  // The fields every master cycle reads come first, on one cache line.
  int32_t index_;
  uint32_t generation_ = 0;
  bool active_ = false;
  bool sending_ = false;  // the session type sends media to the device
  int32_t state_ = kStateIdle;
  int32_t deviceSessionId_ = -1;
  bool stopAfterStart_ = false;
  int32_t switchState_ = 0;
  int64_t switchRetryAt_ = -1;
  int32_t r2pTrySwitchCount_ = 0;
  int32_t pendingPlays_ = 0;
  int32_t waitCmdSeq_ = -1;
  bool firstDataNoticeSent_ = false;
  bool notRealTime_ = false;
  int32_t window_ = 0;
  int64_t receivedSequence_ = 0;
  int64_t nextAck_ = 0;
  int64_t sentCount_ = 0;
  int64_t startRequestTime_ = 0;
  int64_t startResponseTime_ = 0;
  int64_t firstDataTime_ = 0;
  ConnectionReport relayReport_;
  ConnectionReport p2pReport_;
  std::vector<InterleavedInfo> interleavedIds_;
  std::vector<AvConfig> channelDescriptions_;
  Delegate* delegate_ = nullptr;
  std::weak_ptr<NetDeviceSession> partner_;
  std::weak_ptr<NetDeviceBusiness> partnerBusiness_;
  std::weak_ptr<NetDeviceBusiness> owner_;
  SessionParam param_;
  std::vector<std::weak_ptr<SessionLinker>> linkers_;
  std::vector<int64_t> linkerIds_;
};

}  // namespace vmedia::transport
