/*
 * Collects activities and events from any thread and posts them as JSON from one service thread.
 * Producers call RegisterActivity, then SendEvent with the id; both only queue a message, which
 * Run hands to HandleMsg. While it runs, that thread alone works on the activities, the upload
 * order and the retry state. UploadActivity keeps one request outstanding; its answer comes back
 * through AnswerBox, and HandleAnswer leads to FinishRequest or ScheduleRetry. A query posted by
 * Start asks which event types to admit. Stop joins the thread before it clears the state.
 */
#include "net/statistics/log_service.h"

#include <algorithm>
#include <cinttypes>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/safe_json.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "platform/thread_name.h"

namespace vnet::statistics {

namespace {

const char kTag[] = "logservice";
const char kSwitchQueryBody[] = "{\"data\":null}";

// The answer to a request, or the connection's failure, as a runner thread
// saw it.
}  // namespace

// When error is nonzero the answer reports a lost connection and status and body are unset. The
// generation names the connection it came from, so HandleAnswer can tell a late one.
struct LogService::Answer {
  uint64_t generation = 0;
  int32_t error = 0;  // a transport error; 0 for an answer
  int32_t status = 0;
  std::string body;
  bool closeAfter = false;
};

// Runner threads put answers here; the service thread takes them. Shared so
// that a callback that runs late finds it alive whatever the service did.
struct LogService::AnswerBox {
  vutil::Mutex mutex;
  std::deque<Answer> answers ZEL_GUARDED_BY(mutex);
  // The same semaphore the message queue signals, so the service thread waits in one place for
  // both. It must be set before the first Put.
  std::shared_ptr<vutil::threads::Semaphore> signal;

  void Put(Answer answer) ZEL_EXCLUDES(mutex) {
    {
      vutil::MutexLock lock(mutex);
      answers.push_back(std::move(answer));
    }
    // Posted after the lock is released, so the woken thread does not run straight into the held
    // mutex.
    signal->Post();
  }
  bool Take(Answer* out) ZEL_EXCLUDES(mutex) {
    vutil::MutexLock lock(mutex);
    if (answers.empty()) return false;
    *out = std::move(answers.front());
    answers.pop_front();
    return true;
  }
  bool Empty() ZEL_EXCLUDES(mutex) {
    vutil::MutexLock lock(mutex);
    return answers.empty();
  }
  void Clear() ZEL_EXCLUDES(mutex) {
    vutil::MutexLock lock(mutex);
    answers.clear();
  }
};

// Needs both a 2xx status and a JSON object whose error_code is the integer 0. Status 200 with
// {"error_code":0} passes; {"error_code":"0"}, an empty body or status 404 does not.
bool answerAccepted(int32_t status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  // With exceptions turned off, malformed text yields a discarded value, which the is_object test
  // below rejects.
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return false;
  const auto code = value.find("error_code");
  return code != value.end() && code->is_number_integer() && code->get<int64_t>() == 0;
}

// Returns whether the server accepted the query, not whether a flag changed. Flags the answer does
// not mention keep their values.
bool applySwitchAnswer(int32_t status, const std::string& body, SwitchFlags* flags) {
  if (flags == nullptr || !answerAccepted(status, body)) return false;
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  const auto result = value.find("result");
  if (result == value.end() || !result->is_object()) return true;
  const std::pair<const char*, bool*> members[] = {
      {"firstPlayTime", &flags->firstPlayTime},
      {"finish", &flags->finish},
      {"punch", &flags->punch},
      {"p2p", &flags->p2p},
      {"relay", &flags->relay},
      {"r2p", &flags->r2p},
      {"p2r", &flags->p2r},
  };
  for (const auto& [name, flag] : members) {
    const auto member = result->find(name);
    if (member == result->end()) continue;
    // Takes true, false, 1 or 0 and skips other values. A result of {"p2p":0,"relay":2} turns p2p
    // off and leaves relay as it was.
    if (member->is_boolean()) {
      *flag = member->get<bool>();
    } else if (member->is_number_integer() && (member->get<int64_t>() == 0 || member->get<int64_t>() == 1)) {
      *flag = member->get<int64_t>() == 1;
    }
  }
  return true;
}

LogService& LogService::GetInstance() {
  // Never destroyed: producers may post while static objects go away.
  static LogService* instance = new LogService();
  return *instance;
}

LogService::LogService() : semaphore_(vutil::threads::makeSemaphore()), answers_(std::make_shared<AnswerBox>()) {
  answers_->signal = semaphore_;
  queue_.SetDataSignal(semaphore_);
}

LogService::~LogService() { Stop(); }

int64_t LogService::NextActivityId() {
  // The clock in microseconds keeps identifiers apart across runs; the
  // sequence keeps them apart within one, however many threads register in
  // the same microsecond.
  const int64_t now = vutil::steadyClockMs() * 1000;
  // Takes the larger of the clock and the last id plus one. With the clock at 7 ms, now is 7000;
  // the first caller gets 7000 and the next, in the same millisecond, 7001. A failed exchange
  // reloads last, so the loop computes a fresh candidate.
  int64_t last = lastActivityId_.load(std::memory_order_relaxed);
  int64_t next = 0;
  do {
    next = std::max(now, last + 1);
  } while (!lastActivityId_.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

// Returns -3 and leaves id alone when a type or the device id is empty. The caller gets the id at
// once, before the service thread has the activity in its map; an event sent afterwards is queued
// behind the activity's message.
int32_t LogService::RegisterActivity(const std::string& userType, const std::string& activityType,
                                     const ActivityDevice& device, int64_t* id) {
  if (userType.empty() || activityType.empty() || device.deviceId.empty()) return -3;
  auto activity = std::make_shared<Activity>();
  activity->startTime = vutil::steadyClockMs();
  activity->firstUpload = true;
  activity->userType = userType;
  activity->activityType = activityType;
  activity->device = device;
  activity->activityId = NextActivityId();
  if (id != nullptr) *id = activity->activityId;
  auto message = std::make_shared<ActivityMsg>();
  message->activity = activity;
  PostMessage(message);
  vutil::logPrint(vutil::kLogVerbose, kTag, "Register activity, activity ID %" PRId64 ".\n", activity->activityId);
  return 0;
}

// The result says only whether the message was queued. An unknown id is noticed later, in
// HandleMsg, which logs it and drops the event.
int32_t LogService::SendEvent(int64_t activityId, std::shared_ptr<Event> event) {
  vutil::logPrint(vutil::kLogVerbose, kTag, "send event, belong to activity %" PRId64 ".\n", activityId);
  auto message = std::make_shared<EventMsg>();
  message->activityId = activityId;
  message->event = std::move(event);
  return PostMessage(message);
}

int32_t LogService::PostSwitchQuery() { return PostMessage(std::make_shared<LogMsg>(kLogMsgSwitchQuery)); }

int32_t LogService::PostMessage(const std::shared_ptr<LogMsg>& message) {
  if (!message) return -1;
  // Run knows only the generic message type and calls this callback, which brings the message back
  // to HandleMsg on the service thread.
  message->callback = [this](const std::shared_ptr<vutil::container::Message>& m) { HandleMsg(m); };
  return queue_.Push(std::static_pointer_cast<vutil::container::Message>(message)) ? 0 : -1;
}

void LogService::SetClientInfo(const UploadClientInfo& info) {
  vutil::MutexLock lock(mutex_);
  // The network type arrives separately through SetNetworkType, so the value already held is kept
  // and the one in info is ignored.
  const std::string networkType = client_.networkType;
  client_ = info;
  client_.networkType = networkType;
}

void LogService::SetNetworkType(const std::string& networkType) {
  vutil::MutexLock lock(mutex_);
  client_.networkType = networkType;
}

void LogService::SetToken(const std::string& token) {
  vutil::MutexLock lock(mutex_);
  token_ = token;
}

// Copies the client information under the lock and builds the body outside it, so setters on other
// threads do not wait for the JSON work.
void LogService::BuildUploadBody(const Activity& activity, std::string* out) {
  UploadClientInfo client;
  {
    vutil::MutexLock lock(mutex_);
    client = client_;
  }
  if (out != nullptr) *out = buildUploadBody(client, activity);
}

// Returns -1 if the thread already exists or cannot be created. Activities and events posted
// before Start wait in the queue until the thread runs.
int32_t LogService::Start() {
  if (thread_.joinable()) return -1;
  const vutil::CloudEndpoint endpoint = vutil::buildConfig().statistics;
  endpointHost_ = endpoint.host;
  endpointPort_ = endpoint.port > 0 ? endpoint.port : 443;
  vnet::aio::createAioManagers();
  // Both flags must be set before the thread exists: Run leaves its loop when running_ is false,
  // and the switch query is ignored while started_ is false.
  started_ = true;
  running_ = true;
  PostSwitchQuery();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_ = false;
    started_ = false;
    vutil::logPrint(vutil::kLogError, kTag, "Start log service thread failed\n");
    return -1;
  }
  return 0;
}

// The order matters: clear the flag, wake the thread, join it, and only then touch the state it
// owned, which has no lock. Messages and events not yet uploaded are discarded.
void LogService::Stop() {
  running_ = false;
  semaphore_->PostAll();
  if (thread_.joinable()) {
    thread_.join();
    vutil::logPrint(vutil::kLogVerbose, kTag, "Stop log service thread succeed\n");
  }
  DropClient();
  started_ = false;
  activities_.clear();
  uploadOrder_.clear();
  retry_ = RetryRecord();
  retryDue_ = false;
  queue_.Clear();
  answers_->Clear();
  pending_ = false;
  pendingId_ = 0;
  inFlight_ = false;
  sentEvents_ = 0;
  queryTries_ = 0;
  // Lets ActivityCount and LastRetry show the cleared state, as the loop no longer publishes.
  Publish();
}

void LogService::Run() {
  vutil::platform::setCurrentThreadName("logService");
  while (running_) {
    // Answers are taken before the timeout check below, so one that has already arrived is not
    // counted as missing.
    Answer answer;
    while (answers_->Take(&answer)) HandleAnswer(answer);
    std::shared_ptr<vutil::container::Message> message;
    // running_ is tested for each message, so Stop need not wait for a long queue to drain.
    while (running_ && queue_.TryPopFront(&message)) {
      if (auto* callback = dynamic_cast<vutil::container::CallbackMessage*>(message.get());
          callback != nullptr && callback->callback) {
        callback->callback(message);
      }
      message.reset();
    }
    const int64_t now = vutil::steadyClockMs();
    // The client is dropped before the failure is recorded, so an answer that still comes from
    // this connection is ignored by HandleAnswer.
    if (inFlight_ && now >= sentAtMs_ + kAnswerTimeoutMs) {
      vutil::logPrint(vutil::kLogError, kTag, "Log service request got no answer in time\n");
      DropClient();
      RequestFailed(vutil::kErrTimedOut);
    }
    // The failed request has kept pending_ set, which holds back other uploads. retryNow_ is true
    // just for this call and lets it through the gate in UploadActivity.
    if (pending_ && retryDue_ && now >= retry_.failedAtMs + retry_.intervalMs) {
      retryDue_ = false;
      retryNow_ = true;
      UploadActivity(pendingId_);
      retryNow_ = false;
    }
    // Goes on until a request is pending or nothing waits, since an upload may end without sending
    // anything, for instance when its activity is gone.
    while (!pending_ && !uploadOrder_.empty()) {
      const int64_t id = uploadOrder_.front();
      uploadOrder_.pop_front();
      UploadActivity(id);
    }
    Publish();
    if (!running_) break;
    // Sleeps until the nearer of the answer timeout and the retry time, or without limit when
    // neither applies. A failure at 10000 with an interval of 1000 sets the deadline to 11000.
    int64_t deadline = INT64_MAX;
    if (inFlight_) deadline = sentAtMs_ + kAnswerTimeoutMs;
    if (pending_ && retryDue_) deadline = std::min(deadline, retry_.failedAtMs + retry_.intervalMs);
    auto idle = [this] { return running_ && queue_.Size() == 0 && answers_->Empty(); };
    if (deadline == INT64_MAX) {
      semaphore_->Wait(idle);
    } else {
      semaphore_->WaitUntil(deadline, idle);
    }
  }
}

// Unknown types, among them the empty type of a switch event with an invalid direction, are
// refused. A "p2p" activity does not upload its finish event, whatever the switch says.
bool LogService::Admitted(const Event& event, const Activity& activity) const {
  const std::string& type = event.type;
  if (type == "firstPlayTime") return switches_.firstPlayTime;
  if (type == "punch") return switches_.punch;
  if (type == "p2p") return switches_.p2p;
  if (type == "relay") return switches_.relay;
  if (type == "r2p") return switches_.r2p;
  if (type == "p2r") return switches_.p2r;
  if (type == "finish") return switches_.finish && activity.activityType != "p2p";
  return false;
}

void LogService::HandleMsg(const std::shared_ptr<vutil::container::Message>& message) {
  auto* msg = dynamic_cast<LogMsg*>(message.get());
  if (msg == nullptr) return;
  vutil::logPrint(vutil::kLogVerbose, kTag, "LogService received msg: type %d\n", msg->kind);
  if (msg->kind == kLogMsgActivity) {
    auto* am = static_cast<ActivityMsg*>(msg);
    if (!am->activity) return;
    const auto& a = *am->activity;
    activities_[a.activityId] = am->activity;
    vutil::logPrint(vutil::kLogVerbose, kTag,
                    "RegisterActivity successfully, activityID = %" PRId64
                    ", deviceID = %s, firmwareVersion = %s, deviceModel = %s\n",
                    a.activityId, a.device.deviceId.c_str(), a.device.firmwareVersion.c_str(),
                    a.device.deviceModel.c_str());
  } else if (msg->kind == kLogMsgEvent) {
    auto* em = static_cast<EventMsg*>(msg);
    auto found = activities_.find(em->activityId);
    if (found == activities_.end()) {
      vutil::logPrint(vutil::kLogError, kTag, "LogService add event, activity not found, llActivityID: %" PRId64 "!.\n",
                      em->activityId);
      return;
    }
    Activity& activity = *found->second;
    if (!em->event) return;
    const bool admitted = Admitted(*em->event, activity);
    // Noted even when the event is not admitted; otherwise an activity whose finish event is
    // switched off would stay in the map.
    if (em->event->type == "finish") activity.finished = true;
    if (admitted) activity.pendingEvents.push_back(em->event);
    if (activity.finished || !activity.pendingEvents.empty() || activity.activityType == "p2p") {
      // This call may erase the activity through FinishRequest, so the reference above must not be
      // used after it; the log line takes the id from the message.
      if (UploadActivity(em->activityId) != 0) {
        vutil::logPrint(vutil::kLogError, kTag,
                        "Log service upload event failed when HandleMsgFromUser, activityID: %" PRId64 "!\n",
                        em->activityId);
      }
    }
  } else if (msg->kind == kLogMsgSwitchQuery) {
    if (!started_) return;
    UploadActivity(-1);
  }
}

// An id waits at most once; one upload carries whatever events the activity holds by then.
void LogService::QueueUpload(int64_t id) {
  if (std::find(uploadOrder_.begin(), uploadOrder_.end(), id) == uploadOrder_.end()) uploadOrder_.push_back(id);
}

// Id -1 is the switch query, other ids are activities. A result of 0 can also mean that the upload
// was only queued, or that there was nothing to send.
int32_t LogService::UploadActivity(int64_t id) {
  if (!started_) return 4;
  if (id == 0) return 1;
  // One request at a time: anything else waits its turn, and the request
  // that failed goes again only when its retry is due.
  if (pending_ && (pendingId_ != id || inFlight_ || !retryNow_)) {
    QueueUpload(id);
    return 0;
  }
  if (id == -1) {
    // Out of tries: the query is given up, the switches stay as they are and waiting uploads may
    // go on.
    if (queryTries_ >= kMaxTries) return FinishRequest(-1);
    pending_ = true;
    pendingId_ = -1;
    ++queryTries_;
    const int32_t result = QuerySwitch();
    if (result != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "Log service QuerySwitch failed!\n");
      // pending_ stays set, so the same request goes again before others. Result -8, a full
      // buffer, is retried after 500 ms as kind 2, other failures after 1000 ms as kind 1.
      ScheduleRetry(result == -8 ? 2 : 1, result == -8 ? 500 : 1000);
      return -1;
    }
    return 0;
  }
  auto found = activities_.find(id);
  if (found == activities_.end()) return 6;
  Activity& activity = *found->second;
  // Giving up ends like a success: FinishRequest removes the events the last try carried. With no
  // events waiting, this is also how a finished activity leaves the map.
  if (activity.uploadTries >= kMaxTries || activity.pendingEvents.empty()) return FinishRequest(id) == 0 ? 0 : 6;
  pending_ = true;
  pendingId_ = id;
  ++activity.uploadTries;
  const int32_t result = UploadEvents(activity);
  if (result != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Log service upload event failed!\n");
    ScheduleRetry(result == -8 ? 2 : 1, result == -8 ? 500 : 1000);
    return -1;
  }
  return 0;
}

int32_t LogService::QuerySwitch() {
  sentEvents_ = 0;
  return SendPost("/querySwitch", kSwitchQueryBody, true);
}

int32_t LogService::UploadEvents(Activity& activity) {
  std::string body;
  BuildUploadBody(activity, &body);
  if (body.empty()) return -1;
  // Remembers how many events this body holds, so that FinishRequest does not remove ones that
  // arrive while the request is under way.
  sentEvents_ = activity.pendingEvents.size();
  return SendPost("/stat", body, false);
}

// Connects first if there is no client. Returns 0 once the whole request is written, -8 if the
// buffer was full and another negative value otherwise.
int32_t LogService::SendPost(const std::string& path, const std::string& body, bool setHost) {
  if (body.empty()) return setHost ? -5 : -1;
  if (!http_) {
    http_ = vnet::aio::HTTPClient::Create(vnet::aio::kTransportTls);
    const uint64_t generation = ++httpGeneration_;
    // The callbacks belong to the client, so a strong pointer in them would keep it alive after
    // DropClient.
    std::weak_ptr<vnet::aio::HTTPClient> weak = http_;
    std::weak_ptr<AnswerBox> box = answers_;
    vnet::aio::HttpCallbacks callbacks;
    callbacks.onData = [weak, box, generation](const char* data, int length) {
      auto client = weak.lock();
      auto answers = box.lock();
      if (!client || !answers) return;
      Answer answer;
      answer.generation = generation;
      answer.status = client->GetStatusCode().statusCode;
      // One call is taken as one whole response; its bytes are later parsed as the complete JSON
      // body.
      answer.body.assign(data, length > 0 ? static_cast<size_t>(length) : 0);
      answer.closeAfter = client->ShouldCloseAfterResponse();
      answers->Put(std::move(answer));
    };
    callbacks.onError = [box, generation](int code) {
      if (auto answers = box.lock()) {
        Answer answer;
        answer.generation = generation;
        // An error of 0 would read as a normal answer, so a plain close gets a code of its own.
        answer.error = code != 0 ? code : vutil::kErrConnectionClosed;
        answers->Put(std::move(answer));
      }
    };
    http_->SetCallbacks(callbacks, false);
    const int connected = http_->Connect(endpointHost_, endpointPort_);
    if (connected != vutil::kOk) {
      vutil::logPrint(vutil::kLogError, kTag, "Log service client SendRequest error: %d\n", connected);
      DropClient();
      return connected == vutil::kErrBufferFull ? -8 : -1;
    }
  }
  std::string token;
  {
    vutil::MutexLock lock(mutex_);
    token = token_;
  }
  // The client is reused between requests, so the headers of the previous one, such as Host from
  // the switch query, have to go.
  http_->ClearRequestHeaders();
  if (setHost) {
    http_->SetRequestHeader("Host",
                            endpointPort_ == 443 ? endpointHost_ : endpointHost_ + ":" + std::to_string(endpointPort_));
  }
  http_->SetRequestHeader("Connection", "keep-alive");
  http_->SetRequestHeader("User-Agent", "VELTRIX_APP");
  http_->SetRequestHeader("Content-Type", "application/json; charset=utf-8");
  http_->SetRequestHeader("X-Token", token + ";tokenType=vmsToken");
  const int written = http_->SendRequest("POST", path, body.data(), static_cast<int>(body.size()));
  // Only a full write counts as sent. If 300 of 500 bytes were taken, the request has failed and
  // the connection is given up.
  if (written == static_cast<int>(body.size())) {
    inFlight_ = true;
    sentAtMs_ = vutil::steadyClockMs();
    return 0;
  }
  if (written < 0) vutil::logPrint(vutil::kLogError, kTag, "Log service client SendRequest error: %d\n", written);
  // The connection's state is unknown now: the next try starts afresh.
  DropClient();
  return written == vutil::kErrBufferFull ? -8 : -1;
}

void LogService::DropClient() {
  if (http_) {
    http_->Close();
    http_.reset();
  }
}

void LogService::HandleAnswer(const Answer& answer) {
  // Each new client raises httpGeneration_. The null test is needed as well, because DropClient
  // leaves the number unchanged until the next connection.
  if (answer.generation != httpGeneration_ || !http_) return;  // a connection already given up
  if (answer.error != 0) {
    DropClient();
    // An idle connection may simply be closed by the server; without a request in flight there is
    // nothing to retry, and the next SendPost connects again.
    if (inFlight_) {
      vutil::logPrint(vutil::kLogError, kTag, "Log service connection failed: %d\n", answer.error);
      RequestFailed(answer.error);
    }
    return;
  }
  // Done before the result is handled, so the next request opens a new connection. The answer
  // itself is a separate copy and stays valid.
  if (answer.closeAfter) DropClient();
  if (!inFlight_) return;
  inFlight_ = false;
  const int64_t id = pendingId_;
  bool accepted = false;
  if (id == -1) {
    accepted = applySwitchAnswer(answer.status, answer.body, &switches_);
  } else {
    accepted = answerAccepted(answer.status, answer.body);
  }
  if (!accepted) {
    vutil::logPrint(vutil::kLogError, kTag, "Log service request refused, status %d, %zu body bytes\n", answer.status,
                    answer.body.size());
    // A refusal by the server uses up a try and waits 1000 ms, just like a lost connection.
    RequestFailed(-1);
    return;
  }
  FinishRequest(id);
}

void LogService::RequestFailed(int32_t code) {
  inFlight_ = false;
  if (code == vutil::kErrBufferFull) {
    ScheduleRetry(2, 500);
  } else {
    ScheduleRetry(1, 1000);
  }
}

void LogService::ScheduleRetry(int32_t kind, int64_t intervalMs) {
  vutil::logPrint(vutil::kLogError, kTag, "Log service retry, type = %d, internal = %" PRId64 "\n", kind, intervalMs);
  // The interval runs from now, not from when the request was sent.
  retry_ = RetryRecord{kind, intervalMs, vutil::steadyClockMs()};
  retryDue_ = true;
  inFlight_ = false;
}

// Ends a request after success or after the last try. Returns -6 if the activity is no longer
// known.
int32_t LogService::FinishRequest(int64_t id) {
  // What the finished request carried; nothing when another one is pending.
  const size_t carried = pending_ && pendingId_ == id ? sentEvents_ : 0;
  if (pending_ && pendingId_ == id) {
    sentEvents_ = 0;
    pending_ = false;
    pendingId_ = 0;
    inFlight_ = false;
    retryDue_ = false;
  }
  if (id == -1) {
    queryTries_ = 0;
    return 0;
  }
  auto found = activities_.find(id);
  if (found == activities_.end()) return -6;
  Activity& activity = *found->second;
  // Only what the request carried is done; later events wait for the next.
  const size_t done = std::min(carried, activity.pendingEvents.size());
  for (size_t i = 0; i < done; ++i) activity.pendingEvents.pop_front();
  activity.uploadTries = 0;
  activity.firstUpload = false;
  if (!activity.pendingEvents.empty()) {
    QueueUpload(id);
  } else if (activity.finished) {
    activities_.erase(found);
  }
  return 0;
}

// Copies the service thread's state under a lock for the getters below, which therefore show the
// last published pass and may lag behind the loop.
void LogService::Publish() {
  vutil::MutexLock lock(observedMutex_);
  observedActivities_ = activities_.size();
  observedSwitches_ = switches_;
  observedRetry_ = retry_;
}

size_t LogService::ActivityCount() {
  vutil::MutexLock lock(observedMutex_);
  return observedActivities_;
}

SwitchFlags LogService::Switches() {
  vutil::MutexLock lock(observedMutex_);
  return observedSwitches_;
}

RetryRecord LogService::LastRetry() {
  vutil::MutexLock lock(observedMutex_);
  return observedRetry_;
}

}  // namespace vnet::statistics
