// LogService: the process-wide store and uploader of play telemetry.
//
// Producers register an activity (a live view, a playback, a P2P connection
// of the pipe manager) and send events that belong to it. Registering and
// sending only build a message and queue it (720 messages at most; a post
// into a full queue fails); everything else runs on the service's own
// thread, which uploads each activity with the events waiting for it as one
// JSON body by HTTPS POST to "/stat" on the statistics log server, and asks
// "/querySwitch" which event kinds to admit.
//
// The library itself never starts the service, so in the SDK's own flows
// messages only wait in the queue. Start (used by tests and by whoever wants
// uploads) starts the thread; the connection goes to the build's statistics
// endpoint. Once started:
// - one request is in flight at a time; an answer of status 2xx whose body
//   holds {"error_code": 0} finishes it, and the events it carried are
//   dropped from their activity exactly once;
// - events that arrive while earlier ones are being uploaded wait for the
//   next upload instead of being dropped;
// - a failed request (not written, refused, no answer within
//   kAnswerTimeoutMs, the connection broke) is retried once the retry
//   record's interval has passed, up to kMaxTries attempts.
//
// Threads: RegisterActivity, SendEvent, PostMessage, PostSwitchQuery, the
// setters and the observers may be called from any thread. Start and Stop
// from one controlling thread (never the service thread). Every other
// member runs on the service thread "logService" only.
//
// Ownership: the service owns its activities and events once posted; the
// HTTP client's callbacks hold only a shared answer box, never the service.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "foundation/message.h"
#include "foundation/msg_queue.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/thread_annotations.h"
#include "net/statistics/activity_log.h"
#include "net/statistics/log_records.h"
#include "net/statistics/upload_body.h"

namespace vnet::aio {
class HTTPClient;
}

namespace vnet::statistics {

// The message kinds of the service's queue.
inline constexpr int32_t kLogMsgEvent = 1;
inline constexpr int32_t kLogMsgActivity = 2;
inline constexpr int32_t kLogMsgSwitchQuery = 3;

struct LogMsg : vutil::container::CallbackMessage {
  explicit LogMsg(int32_t msgKind) : kind(msgKind) {}
  int32_t kind;
};

struct EventMsg : LogMsg {
  EventMsg() : LogMsg(kLogMsgEvent) {}
  int64_t activityId = 0;
  std::shared_ptr<Event> event;
};

struct ActivityMsg : LogMsg {
  ActivityMsg() : LogMsg(kLogMsgActivity) {}
  std::shared_ptr<Activity> activity;
};

// Which event kinds are admitted.
struct SwitchFlags {
  bool firstPlayTime = true;
  bool finish = true;
  bool punch = true;
  bool p2p = true;
  bool relay = true;
  bool r2p = true;
  bool p2r = true;

  friend bool operator==(const SwitchFlags&, const SwitchFlags&) = default;
};

// The last failure's retry schedule.
struct RetryRecord {
  int32_t kind = 0;        // 2 after the client had no room (-8), else 1
  int64_t intervalMs = 0;  // 500 or 1000
  int64_t failedAtMs = 0;  // steady ms

  friend bool operator==(const RetryRecord&, const RetryRecord&) = default;
};

// True for an answer that finishes a request: status 2xx and a JSON object
// body whose "error_code" is the integer 0.
bool answerAccepted(int32_t status, const std::string& body);
// Applies the flags of a "/querySwitch" answer ({"error_code": 0,
// "result": {"firstPlayTime": true, ...}}; booleans or 0/1, one member per
// kind); a kind the answer does not name keeps its flag. False (flags
// untouched) when the answer is not accepted.
bool applySwitchAnswer(int32_t status, const std::string& body, SwitchFlags* flags);

class LogService : public ActivityLog {
 public:
  static constexpr int kQueueCapacity = 720;
  static constexpr int32_t kMaxTries = 3;
  static constexpr int64_t kAnswerTimeoutMs = 30000;

  // The process's service, built on first use.
  static LogService& GetInstance();

  // An idle service (no thread, no connection). The process uses
  // GetInstance; tests build their own.
  LogService();
  ~LogService() override;
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;

  int32_t RegisterActivity(const std::string& userType, const std::string& activityType, const ActivityDevice& device,
                           int64_t* id) override;
  int32_t SendEvent(int64_t activityId, std::shared_ptr<Event> event) override;
  // Installs the handler and queues message: 0, or -1 when the queue is full.
  int32_t PostMessage(const std::shared_ptr<LogMsg>& message);
  // Queues a switch query (kind 3).
  int32_t PostSwitchQuery();

  // Starts the service thread, which first asks for the switches; 0, or -1
  // when it runs already or cannot start.
  int32_t Start();
  // Stops and joins the thread, closes the connection and forgets every
  // activity, message and pending request. Called by the destructor.
  void Stop();

  // What the bodies say about the application, and the token sent in
  // "X-Token" (never logged).
  void SetClientInfo(const UploadClientInfo& info) ZEL_EXCLUDES(mutex_);
  void SetNetworkType(const std::string& networkType) ZEL_EXCLUDES(mutex_);
  void SetToken(const std::string& token) ZEL_EXCLUDES(mutex_);

  // The upload body of activity with the service's client strings.
  void BuildUploadBody(const Activity& activity, std::string* out) ZEL_EXCLUDES(mutex_);
  static int32_t RelativeMs(int64_t t, int64_t start) { return relativeMs(t, start); }

  // ---- observers, as the service thread last published them ----
  size_t ActivityCount() ZEL_EXCLUDES(observedMutex_);
  SwitchFlags Switches() ZEL_EXCLUDES(observedMutex_);
  RetryRecord LastRetry() ZEL_EXCLUDES(observedMutex_);
  int QueuedMessages() const { return queue_.Size(); }

 private:
  struct AnswerBox;
  struct Answer;

  void Run();
  void HandleMsg(const std::shared_ptr<vutil::container::Message>& message);
  int32_t UploadActivity(int64_t id);
  int32_t QuerySwitch();
  int32_t UploadEvents(Activity& activity);
  int32_t FinishRequest(int64_t id);
  void ScheduleRetry(int32_t kind, int64_t intervalMs);
  // Writes one POST through the connection (made when there is none).
  int32_t SendPost(const std::string& path, const std::string& body, bool setHost);
  void HandleAnswer(const Answer& answer);
  void RequestFailed(int32_t code);
  void DropClient();
  void QueueUpload(int64_t id);
  bool Admitted(const Event& event, const Activity& activity) const;
  void Publish() ZEL_EXCLUDES(observedMutex_);
  int64_t NextActivityId();

  // Guards the client strings, the network type and the token.
  vutil::Mutex mutex_;
  UploadClientInfo client_ ZEL_GUARDED_BY(mutex_);
  std::string token_ ZEL_GUARDED_BY(mutex_);

  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  vutil::container::MsgQueue queue_{kQueueCapacity, true};
  std::shared_ptr<AnswerBox> answers_;
  std::atomic<int64_t> lastActivityId_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;

  // Service thread only (and Stop, after the join).
  std::map<int64_t, std::shared_ptr<Activity>> activities_;
  SwitchFlags switches_;
  std::deque<int64_t> uploadOrder_;  // activities waiting for the connection
  std::string endpointHost_;
  int32_t endpointPort_ = 443;
  std::shared_ptr<vnet::aio::HTTPClient> http_;
  uint64_t httpGeneration_ = 0;
  bool started_ = false;
  bool pending_ = false;
  int64_t pendingId_ = 0;
  bool inFlight_ = false;
  int64_t sentAtMs_ = 0;
  size_t sentEvents_ = 0;  // events the request in flight carries
  int32_t queryTries_ = 0;
  bool retryDue_ = false;
  bool retryNow_ = false;  // the due retry of the pending request is being made
  RetryRecord retry_;

  vutil::Mutex observedMutex_;
  size_t observedActivities_ ZEL_GUARDED_BY(observedMutex_) = 0;
  SwitchFlags observedSwitches_ ZEL_GUARDED_BY(observedMutex_);
  RetryRecord observedRetry_ ZEL_GUARDED_BY(observedMutex_);
};

}  // namespace vnet::statistics
