// The play telemetry records: an activity (one live view, playback or P2P
// connection) and the typed events that describe what happened during it.
//
// Records are plain data. A producer (the play telemetry collector, the pipe
// manager) creates and fills one, then hands a shared pointer to the log
// service and never touches it again; from then on the log service's thread
// alone reads it. Times marked "steady ms" are readings of steadyClockMs.
//
// Thread safety: none of their own; see the hand-over rule above.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace vnet::statistics {

// The polymorphic base of every event: its wire type and format version.
struct Event {
  Event() = default;
  Event(std::string eventType, std::string eventVersion)
      : type(std::move(eventType)), version(std::move(eventVersion)) {}
  virtual ~Event();

  std::string type;
  std::string version;
};

struct EventFirstPlayTime : Event {
  EventFirstPlayTime() : Event("firstPlayTime", "1.0") {}
  int64_t firstPlayTime = 0;  // steady ms
};

struct EventFinish : Event {
  EventFinish() : Event("finish", "1.1") {}
  std::string reason;
  int64_t finishTime = 0;  // steady ms
  int64_t bytesReceived = 0;
};

// Per-interval series of one P2P stream.
struct InstantLog {
  std::vector<int32_t> packetsReceived;
  std::vector<int32_t> packetsLost;
  std::vector<int32_t> framesPerSecond;  // at most 31 samples
  std::vector<double> values;            // no producer; not uploaded
};

struct EventP2P : Event {
  EventP2P() : Event("p2p", "1.4") {}
  std::string sessionId;
  int32_t stopReason = 0;
  int64_t streamStartTime = 0;  // steady ms
  int64_t endTime = 0;          // steady ms
  int64_t bytesReceived = 0;
  double lowFpsRate = 0;
  std::shared_ptr<InstantLog> series;  // may be null
};

struct EventRelay : Event {
  EventRelay() : Event("relay", "1.2") {}
  int32_t impVersion = 1;
  int64_t startTime = 0;        // steady ms
  int64_t streamStartTime = 0;  // steady ms
  int64_t endTime = 0;          // steady ms
  int64_t bytesReceived = 0;
  int32_t stopReason = 0;
  double lowFpsRate = 0;
};

// A switch between relay and P2P. The direction picks the type: "r2p"
// (relay to P2P) or "p2r"; any other direction leaves type and version
// empty, and the log service does not admit such an event.
struct EventP2PSwitch : Event {
  static constexpr int32_t kRelayToP2P = 1;
  static constexpr int32_t kP2PToRelay = 2;
  explicit EventP2PSwitch(int32_t direction);
  int64_t startTime = 0;  // steady ms
  int64_t endTime = 0;    // steady ms
  int32_t count = 0;
  int32_t stopReason = 0;
};

// What a hole-punching protocol records about its punch. The protocol side
// (net/npm's P2PStunLogInfo) carries this same record, so the pipe manager
// hands it over whole into the punch event.
struct PunchRecord {
  int32_t impVersion = 0;
  int32_t devImpVersion = 0;
  std::string sessionId;
  // steady ms, each
  int64_t readyTime = 0;
  int64_t punchStartTime = 0;
  int64_t punchStopTime = 0;
  int64_t stunQueryTime = 0;
  int64_t stunResponseTime = 0;
  int64_t synReceivedTime = 0;
  int64_t ackReceivedTime = 0;
  int32_t retryPunch = 0;
  uint32_t stunServerIp = 0;  // IPv4, host byte order
  uint32_t ackSourceIp = 0;   // IPv4, host byte order
  int32_t ackSourcePort = 0;
  int32_t punchSupported = 0;
  int32_t punchSucceeded = 0;
  int32_t appNatType = 0;
  int32_t devNatType = 0;
  int32_t role = 0;
  int32_t tryCount = 0;
  int32_t appPunchPackets = 0;
  int32_t devPunchPackets = 0;
};

// The punch log of one STUN pipe, filled by the pipe manager: the protocol's
// record plus what the pipe's own connection record says of it.
struct EventPunch : Event, PunchRecord {
  EventPunch() : Event("punch", "1.1") {}
  // steady ms, each
  int64_t startTime = 0;
  int64_t endTime = 0;
  int32_t stage = 0;
  int32_t errorCode = 0;
};

// The device an activity concerns.
struct ActivityDevice {
  std::string deviceId;
  std::string firmwareVersion;
  std::string deviceModel;
  bool local = false;
};

// One registered activity, owned by the log service's activity map.
struct Activity {
  int64_t startTime = 0;  // steady ms of registration; event times upload relative to it
  // True until the first request for the activity has finished; while true
  // the upload carries the descriptive members.
  bool firstUpload = true;
  int32_t uploadTries = 0;  // attempts for the events now waiting
  bool finished = false;    // its "finish" event arrived
  int64_t activityId = 0;
  std::string userType;      // "owner" or "role"
  std::string activityType;  // "preview", "playback" or "p2p"
  ActivityDevice device;
  // Events waiting for upload, oldest first. Several may wait: an event that
  // arrives while earlier ones are being uploaded is kept for the next
  // upload instead of being dropped.
  std::list<std::shared_ptr<Event>> pendingEvents;
};

// The reason an EventFinish carries for a play that ended with code.
std::string finishReasonFor(int32_t code);

}  // namespace vnet::statistics
