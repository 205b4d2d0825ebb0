// NetDeviceCmdHandler: the JSON command codec of one device connection.
//
// It builds the command texts a stream session sends, wraps each in the
// envelope {"params", "seq", "type"}, hands it to its Delegate (the business
// that owns it) for transmission, and keeps the requests that await an answer
// in first-in-first-out order. Only the oldest pending request is timed: it
// is due 20000 ms after it became the oldest, on the process clock. The codec
// never drops a late request itself; its owner asks IsRequestExpired.
//
// Caller texts that are not valid UTF-8 refuse their request with -1 before a
// "seq" is drawn, so nothing reaches the device altered. Command texts are
// never logged: they may carry share data and file names; the kind, the seq
// and the length are.
//
// Threads: the owning business's thread (the media master thread) only; the
// two number generators lock internally.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/sequence_generator.h"
#include "media/transport/json_text.h"
#include "media/transport/notification_info.h"
#include "media/transport/session_param.h"

namespace vmedia::transport {

enum CmdKind : uint32_t {
  kCmdStart = 0,
  kCmdStop = 1,
  kCmdAddChannels = 2,
  kCmdRemoveChannels = 3,
  kCmdChangeResolutions = 4,
  kCmdPlay = 5,
  kCmdConnect = 6,
  kCmdNotification = 7,
};

struct CmdRequestInfo {
  uint32_t kind = 0xFFFFFFFF;
  uint32_t notificationType = 11;
  int32_t sessionIndex = -1;
  int32_t seq = -1;
  uint32_t requestId = 0xFFFFFFFF;
  int64_t deadline = 2147483647;
  // Which use of the session slot the request was made for: an answer
  // arriving after the slot was given to another session is not its.
  uint32_t generation = 0;
};

// Wire names of event types (0..11) and finish reasons (0..15). Unknown
// values write "undefined"; unknown texts read as 11 and 15.
const char* streamEventTypeName(int32_t type);
int32_t streamEventTypeFromName(std::string_view name);
const char* streamFinishReasonName(int32_t reason);
// Reason 13 reads from both spellings devices use and is written in the
// longer one.
int32_t streamFinishReasonFromName(std::string_view name);
// 0 "VGA", 1 "QVGA", 3 "THIRD", anything else "HD".
const char* resolutionName(int32_t code);

// The pending answer window of a codec.
inline constexpr int64_t kCmdResponseTimeoutMs = 20000;

class NetDeviceCmdHandler {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Transmits text on the connection of info.sessionIndex's session: the
    // number of bytes accepted, or an error.
    virtual vutil::Result<int32_t> SendRequest(const CmdRequestInfo& info, const std::string& text) = 0;
    // A received response (info is its pending request) or notification
    // (info.kind 7).
    virtual int OnMessage(const CmdRequestInfo& info, int32_t deviceSessionId, const Json& params) = 0;
    // The current use of a session slot, stamped on each request made for it.
    virtual uint32_t SlotGeneration(int32_t /*sessionIndex*/) { return 0; }
  };

  explicit NetDeviceCmdHandler(Delegate* delegate);
  NetDeviceCmdHandler(const NetDeviceCmdHandler&) = delete;
  NetDeviceCmdHandler& operator=(const NetDeviceCmdHandler&) = delete;

  // Control requests: the delegate's byte count, or error -1 (precondition,
  // bad caller text, no delegate, or the delegate's refusal).
  vutil::Result<int32_t> BuildStopRequest(int32_t sessionIndex);
  vutil::Result<int32_t> BuildPlayRequest(int32_t sessionIndex, const PlayOptions& options);
  vutil::Result<int32_t> BuildChangeResolutionsRequest(int32_t sessionIndex, const std::vector<int32_t>& channels,
                                                       const std::vector<int32_t>& resolutions);
  vutil::Result<int32_t> BuildAddChannelsRequest(int32_t sessionIndex, const std::vector<int32_t>& channels);
  vutil::Result<int32_t> BuildRemoveChannelsRequest(int32_t sessionIndex, const std::vector<int32_t>& channels);
  vutil::Result<int32_t> BuildConnectRequest(int32_t sessionIndex, const std::string& deviceSessionId);

  // Sends one request of the given kind with body {"method", key: value,
  // "extra_data": {"share_info": share}} (share only when it is neither null
  // nor empty). The start requests are built on this. Error -3 without a
  // delegate, -1 when the delegate refused or a text in the body is not
  // UTF-8 (then no seq is drawn and nothing is sent).
  vutil::Result<int32_t> SendBody(uint32_t kind, int32_t sessionIndex, const char* method, const std::string& key,
                                  Json value, const Json& share = Json());

  // The start request of the session's type (preview, playback or
  // playback2, talk, download, panorama, upload, photo): what SendBody
  // returned; the value 0 without sending for the types that have none (5,
  // 9, ...). Error -1 without a number drawn when the stream record is
  // missing (all but upload), when a text is not UTF-8, or when a caller
  // text would act as a path on the device (an upload name holding '/',
  // '\' or "..", a file id holding a control character). A client id that
  // is no 32-bit number (-1) and an unknown talk mode or upload kind (-2)
  // refuse after a number was drawn, as devices expect the gap.
  vutil::Result<int32_t> BuildStartRequest(int32_t sessionIndex, const SessionParam& param);

  // Classifies one received message: a response answers the oldest pending
  // request only (a later seq is dropped, 0), a notification reaches the
  // delegate with kind 7. The delegate's OnMessage result; 0 for a dropped
  // response, -1 for a malformed message, -3 without a delegate.
  int ParseMessage(int32_t deviceSessionId, std::string_view text);

  // Stream sequence (2) and stream finish (5) only: 0 sent, -1 the delegate
  // refused, -3 another type or no delegate.
  int SendNotification(int32_t sessionIndex, const NotificationInfo& info);

  bool IsRequestExpired() const;
  int64_t TimeToDeadline() const;
  int LastPendingSeq() const;
  size_t PendingCount() const { return pending_.size(); }

  enum class Match { kNoPending, kOldest, kNotOldest };
  // A response's "seq" against the oldest pending request (JSON number
  // equality, so 3.0 matches 3). kOldest moves that request into *out and
  // gives the new oldest its full answer window.
  Match TakeAnswered(const Json& seq, CmdRequestInfo* out);

 private:
  void Prepare(uint32_t kind, int32_t sessionIndex, bool drawSeq);
  // A refusal that must still use up its number.
  vutil::Result<int32_t> RefuseAfterSeq(int32_t error);
  vutil::Result<int32_t> Send(const std::string& text);

  vutil::container::SequenceGenerator requestSeq_{0};
  CmdRequestInfo current_;
  std::deque<CmdRequestInfo> pending_;
  Delegate* delegate_;
};

// {"config": {"add": [...], "remove": [...]}} for codec-less connections;
// each list only when not empty, null when both are.
std::string MakeChannelConfigText(const std::vector<int32_t>& add, const std::vector<int32_t>& remove);
// {"playback":{"start_time":N}}.
std::string MakePlaybackStartTimeText(uint64_t seconds);

}  // namespace vmedia::transport
