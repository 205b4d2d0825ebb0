#include "media/player/data_out.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/formats/avi_stream_mux.h"
#include "media/formats/mp4_stream_mux.h"
#include "media/formats/rtp_stream_mux.h"
#include "media/formats/ts_stream_mux.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "DataOut";
constexpr std::string_view kFileScheme = "file://";

}  // namespace

DataOut::DataOut(std::string uri, int32_t format) : format_(format), uri_(std::move(uri)) {
  if (format_ == -1) {
    const int32_t fromUri = FormatFromUri(uri_);
    if (fromUri >= 0) format_ = fromUri;
  }
  if (muxEnabled_ && !mux_) CreateMux();
}

DataOut::~DataOut() = default;

int32_t DataOut::FormatFromUri(const std::string& uri) {
  if (uri.empty()) return -2;
  // Only the file name counts: a folder such as "x.ts-old" or "cam.mp4s"
  // must not decide the container of the file inside it.
  const std::string path = PathFromUri(uri);
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  static constexpr struct {
    const char* text;
    int32_t format;
  } kContained[] = {{".mpg", 0}, {".ts", 0}, {".mp4", 1}, {".alaw", 3}, {".avi", 8}};
  for (const auto& row : kContained) {
    if (name.find(row.text) != std::string::npos) return row.format;
  }
  if (extension == ".a" || extension == ".v") return 6;
  return -1;
}

std::string DataOut::PathFromUri(const std::string& uri) {
  const size_t at = uri.find(kFileScheme);
  return at == std::string::npos ? uri : uri.substr(at + kFileScheme.size());
}

void DataOut::CreateMux() {
  switch (format_) {
    case 0:
      mux_ = std::make_unique<TSStreamMux>(this);
      break;
    case 1:
      mux_ = std::make_unique<MP4StreamMux>(this);
      break;
    case 2:
      mux_ = std::make_unique<RTPStreamMux>(this);
      break;
    case 3: {
      MediaInfo info;
      info.audio.codec = 210;
      mux_ = std::make_unique<ESStreamMux>(this, &info);
      break;
    }
    case 4: {
      MediaInfo info;
      info.videoCodec = 102;
      mux_ = std::make_unique<ESStreamMux>(this, &info);
      break;
    }
    case 6:
      mux_ = std::make_unique<ESStreamMux>(this, nullptr);
      break;
    case 7:
      break;
    case 8:
      mux_ = std::make_unique<AVIStreamMux>(this);
      break;
    default:
      vutil::logPrint(vutil::kLogError, kTag, "[%p] not support format:%d", static_cast<void*>(this), format_);
      break;
  }
}

void DataOut::EnableMux(bool enable) {
  muxEnabled_ = enable;
  if (!enable) mux_.reset();
}

void DataOut::OnProgress(int64_t elapsedMs, int64_t firstMs) {
  firstDurationMs_ = firstMs;
  reportedDurationMs_ = elapsedMs;
  if (listener_ != nullptr) listener_->OnRecordDuration(dataId, stream, elapsedMs);
}

void DataOut::ReportLastDuration() {
  if (!mux_ || firstDurationMs_ < 0) return;
  const int64_t elapsed = mux_->GetDurationMs() - firstDurationMs_;
  if (elapsed <= reportedDurationMs_) return;
  reportedDurationMs_ = elapsed;
  if (listener_ != nullptr) listener_->OnRecordDuration(dataId, stream, elapsed);
}

void DataOut::OnFinished(int code) {
  muxFinished_ = true;
  muxResult_ = code;
  // Too short is reported by the close that removes the file, so that the
  // end is never announced while the file is still there; every other
  // failure at once, and only once.
  if (code < 0 && code != vutil::kErrRecordingTooShort) {
    closed_ = true;
    ReportFinished(code);
  }
}

void DataOut::ReportFinished(int32_t code) {
  if (listener_ != nullptr) listener_->OnDataOutFinished(dataId, stream, code);
}

void DataOut::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  wakeSemaphore_ = std::move(semaphore);
  if (sink_) sink_->SetReadSignal(wakeSemaphore_);
  WatchSinkRoom();
}

void DataOut::SetSink(std::shared_ptr<SystemBuffer> sink) {
  sink_ = std::move(sink);
  if (mux_) mux_->SetSink(sink_.get());
  if (sink_ && wakeSemaphore_) sink_->SetReadSignal(wakeSemaphore_);
  WatchSinkRoom();
}

void DataOut::WatchSinkRoom() {
  if (sink_) sink_->SetReadSignalRoom(wakeSemaphore_ ? sink_->Capacity() / kSinkLowWaterShare : 0);
}

void DataOut::ApplyMediaInfo(const MediaInfo& info) {
  if (mux_) mux_->ConfigureMedia(info);
}

void DataOut::SetInputQueues(int32_t /*channel*/, std::shared_ptr<ESBufferQueue> video,
                             std::shared_ptr<ESBufferQueue> audio) {
  videoInput_ = std::move(video);
  audioInput_ = std::move(audio);
  if (mux_) mux_->SetInputQueues(videoInput_.get(), audioInput_.get());
}

int32_t DataOut::SetInputEnd() {
  if (mux_) mux_->inputEnded = true;
  inputEnd_ = true;
  return 0;
}

void DataOut::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> guard(messagesLock_);
    messages_.push_back(std::move(fn));
  }
  if (auto wake = wakeSemaphore_) wake->Post();
}

int32_t DataOut::Step() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> guard(messagesLock_);
      if (messages_.empty()) break;
      fn = std::move(messages_.front());
      messages_.pop_front();
    }
    if (fn) {
      fn();
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Unknown call msg", static_cast<void*>(this));
    }
  }
  if (mux_ && !muxFinished_) mux_->Process();
  if (inputEnd_ && (!mux_ || muxFinished_) && (!sink_ || sink_->Size() == 0) && !closed_) {
    const int32_t result = Close(true);
    // Set either way: the end is reported once, here or by the other path.
    closed_ = true;
    if (result != -1) ReportFinished(mux_ && muxResult_ < 0 ? muxResult_ : 1);
  }
  return 0;
}

bool DataOut::IsIdle() {
  {
    std::lock_guard<std::mutex> guard(messagesLock_);
    if (!messages_.empty()) return false;
  }
  const bool queued = (videoInput_ && videoInput_->Size() > 0) || (audioInput_ && audioInput_->Size() > 0);
  // With a wake semaphore the sink's consumer wakes the engine once a
  // worthwhile share of the sink is free (WatchSinkRoom), so a muxer that
  // filled the sink sleeps until then instead of stepping for every few
  // bytes; with none nothing would wake it, and any free byte counts.
  const bool woken = wakeSemaphore_ != nullptr;
  const int room = sink_ ? sink_->FreeSpace() : 0;
  const int worthwhile = woken && sink_ ? std::max(1, sink_->ReadSignalRoom()) : 1;
  if (sink_ && room >= worthwhile && queued) return false;
  if (!inputEnd_ || closed_) return true;
  if (!woken) return false;
  // Ended: the muxer finishes once its queues are drained (a full sink
  // waits for room as above), then the end is reported when the consumer
  // has emptied the sink, which wakes the engine too.
  if (mux_ && !muxFinished_) return queued && sink_ && room < worthwhile;
  return sink_ && sink_->Size() > 0;
}

}  // namespace vmedia::player
