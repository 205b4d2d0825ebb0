#include "media/player/data_out_file.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/formats/mp4_stream_mux.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "DataOutFile";
constexpr std::string_view kFileScheme = "file://";
// The recording could not be completed in place (MP4 moov, AVI index); the
// file was removed. Shares its number with the image writer's failure.
constexpr int32_t kErrRecordFinalize = vutil::kErrImageWrite;

// For MP4 (1) and AVI (8) a failed Finalize costs the file, and the muxer must be reopened after a
// split. Other formats need neither.
bool finalizeNeeded(int32_t format) { return format == 1 || format == 8; }

}  // namespace

bool DataOutFile::UriAcceptable(const std::string& uri) {
  if (uri.compare(0, kFileScheme.size(), kFileScheme) != 0) return false;
  const std::string path = uri.substr(kFileScheme.size());
  if (path.empty()) return false;
  for (const char c : path) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;  // NUL and every control character
  }
  // No component may climb out of the folder the caller named.
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view part(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
    // Whole components are compared: "a/../b" is refused, while "a..b.ts" passes.
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

std::shared_ptr<DataOutFile> DataOutFile::Create(const std::string& uri, int32_t format) {
  if (!UriAcceptable(uri)) {
    vutil::logPrint(vutil::kLogError, kTag, "refused recording address");
    return nullptr;
  }
  return std::shared_ptr<DataOutFile>(new DataOutFile(uri, format));
}

std::string DataOutFile::SplitUri(const std::string& firstUri, int n) {
  const size_t slash = firstUri.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = firstUri.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) dot = firstUri.size();
  return firstUri.substr(0, dot) + "-" + std::to_string(n) + firstUri.substr(dot);
}

DataOutFile::~DataOutFile() { CloseFile(); }

void DataOutFile::ApplyMediaInfo(const MediaInfo& info) {
  if (mux_) mux_->ConfigureMedia(info);
}

void DataOutFile::SetRawQueue(int32_t /*channel*/, std::shared_ptr<FrameQueue> queue) { rawQueue_ = std::move(queue); }

int32_t DataOutFile::ReadMediaInfo(MediaInfo* out) {
  if (out == nullptr) return -3;
  out->videoCodec = videoInput_ ? videoInput_->CodecId() : -1;
  out->audio.codec = audioInput_ ? audioInput_->CodecId() : -1;
  return 0;
}

bool DataOutFile::OpenFile() {
  if (!sink_) SetSink(std::make_shared<SystemBuffer>());
  // SetSink worked out the wake threshold from a capacity of 0, so it is set again once the sink
  // has storage.
  if (sink_->Capacity() == 0) {
    sink_->Allocate(kDefaultSinkBytes);
    WatchSinkRoom();
  }
  asyncFile_ = std::make_unique<vutil::AsyncFile>();
  vutil::AsyncFile::Callbacks callbacks;
  // The writer is joined before this data out goes (CloseFile), and the
  // posted function runs inside Step, so `this` outlives both.
  callbacks.onError = [this](vutil::AsyncFile::Error error) { Post([this, error] { OnWriterError(error); }); };
  asyncFile_->SetCallbacks(callbacks);
  opened_ = {};
  if (asyncFile_->OpenOutput(PathFromUri(uri_), &opened_) != 0) {
    asyncFile_.reset();
    vutil::logPrint(vutil::kLogError, kTag, "[%p], Init file %s failed: %s", static_cast<void*>(this), uri_.c_str(),
                    std::strerror(opened_.error));
    return false;
  }
  fileOpen_ = true;
  if (format_ == 0 && muxEnabled_ && mux_) {
    // Room for the head packet the TS muxer writes in place when it finishes.
    uint8_t placeholder[188] = {0x47, 0x1F, 0xFF};
    sink_->Write(placeholder, sizeof placeholder);
  }
  return asyncFile_->StartWrite(sink_) == 0;
}

int32_t DataOutFile::Start() {
  if (format_ == 7) return StartRaw();
  if (asyncFile_) return 0;
  if (!OpenFile()) {
    // Both flags are set so that neither a later Close nor Step handles this end a second time.
    ended_ = true;
    closed_ = true;
    ReportFinished(vutil::kErrRecordFileOpen);
    return -2;
  }
  return 0;
}

int32_t DataOutFile::StartRaw() {
  opened_ = vutil::openOutputFile(PathFromUri(uri_));
  if (opened_.fd < 0) {
    ended_ = closed_ = true;
    ReportFinished(vutil::kErrRecordFileOpen);
    return -2;
  }
  fileOpen_ = true;
  rawFile_ = std::make_shared<RawFileProcess>();
  std::weak_ptr<RawFileProcess> weak = rawFile_;
  RawFileProcess::Param param;
  param.queue = rawQueue_;
  // The writer reopens the descriptor just checked, never the path.
  param.path = "/proc/self/fd/" + std::to_string(opened_.fd);
  param.onError = [this, weak](RawFileProcess::Error error) {
    if (weak.expired()) return;
    // Closing drops rawFile_, the object making this callback, so it is left to the next Step
    // instead of being done on the writer's thread.
    Post([this, error] {
      Close(false);
      ReportFinished(error == RawFileProcess::kDiskFull ? vutil::kErrRawWriterDiskFull : vutil::kErrRawWriterFailed);
    });
  };
  param.onProgress = [this, weak](int64_t durationMs) {
    if (weak.expired()) return;
    Post([this, durationMs] {
      if (listener_ != nullptr) listener_->OnRecordDuration(dataId, stream, durationMs);
    });
  };
  if (rawFile_->Start(param) != 0) {
    rawFile_.reset();
    ended_ = closed_ = true;
    ReportFinished(vutil::kErrMediaOperationFailed);
    return -2;
  }
  return 0;
}

// The writers go first, since they may still be using the descriptor. Setting it to -1 makes a
// repeated call harmless; a second close could otherwise hit an unrelated file that was given the
// same number.
void DataOutFile::CloseFile() {
  asyncFile_.reset();
  rawFile_.reset();
  if (opened_.fd >= 0) {
    ::close(opened_.fd);
    opened_.fd = -1;
  }
}

void DataOutFile::RemoveFile() {
  if (!fileOpen_ || uri_.find(kFileScheme) == std::string::npos) return;
  // Only the file this data out opened: one put in its place stays.
  vutil::removeOwnFile(PathFromUri(uri_), opened_);
  fileOpen_ = false;
}

// Returns 0 when the file is kept and -2 when it was removed, with the reason in muxResult_. Stop
// comes before CloseFile so that the writer is still there for whatever the muxer puts out last,
// and Finalize comes after it so that no writer is active while the file is changed.
int32_t DataOutFile::EndFile(bool final, bool keepWhenShort) {
  if (mux_ && mux_->Stop(final) == -4 && !keepWhenShort) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], too short remove file uri %s", static_cast<void*>(this),
                    uri_.c_str());
    muxResult_ = vutil::kErrRecordingTooShort;
    CloseFile();
    RemoveFile();
    return -2;
  }
  CloseFile();
  if (!mux_ || !fileOpen_) return 0;
  if (!mux_->Finalize(PathFromUri(uri_)) && finalizeNeeded(format_)) {
    RemoveFile();
    vutil::logPrint(vutil::kLogError, kTag, "[%p], insert extra info to file failed remove file uri %s",
                    static_cast<void*>(this), uri_.c_str());
    muxResult_ = kErrRecordFinalize;
    return -2;
  }
  return 0;
}

// Only the first call does the work; later ones return 0. The last duration is reported only if
// the file was kept.
int32_t DataOutFile::Close(bool finished) {
  if (ended_) return 0;
  ended_ = true;
  const int32_t result = EndFile(!finished, false);
  if (result == 0) ReportLastDuration();
  return result;
}

void DataOutFile::OnWriterError(int error) {
  if (ended_ || writerFailed_) return;
  writerFailed_ = true;
  // Set before the file is ended: this runs from the message loop of Step, which would otherwise
  // go on to call the muxer again and report the end itself.
  ended_ = closed_ = muxFinished_ = true;
  // A full disk keeps what was written: the file is completed over the
  // samples that reached it and removed only when even that fails.
  const int32_t result = EndFile(true, true);
  ReportFinished(result == 0 ? error : muxResult_);
}

int32_t DataOutFile::SwitchFile(const std::string& nextUri) {
  if (EndFile(false, false) != 0) return -2;
  if (listener_ != nullptr) listener_->OnDataOutEvent(dataId, stream, uri_, nextUri);
  uri_ = nextUri;
  // Cleared before opening: uri_ already names the next file, and if the open fails RemoveFile
  // must leave alone whatever is at that path.
  fileOpen_ = false;
  return OpenFile() ? 0 : -2;
}

void DataOutFile::OnSplitRequired() {
  if (!mux_ || ended_) return;
  ++splitCount_;
  // Names are built from the first address, so the second split gives "a-2.ts" and not "a-1-2.ts".
  if (SwitchFile(SplitUri(firstUri_, splitCount_)) != 0) {
    CloseFile();
    RemoveFile();
    vutil::logPrint(vutil::kLogError, kTag, "[%p], split restart fail! ", static_cast<void*>(this));
    ended_ = closed_ = muxFinished_ = true;
    ReportFinished(vutil::kErrMuxOutput);
    return;
  }
  if (!finalizeNeeded(format_)) return;
  if (!mux_->Reopen()) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], restart fail! filepath=%s", static_cast<void*>(this), uri_.c_str());
    Close(false);
    closed_ = muxFinished_ = true;
    ReportFinished(vutil::kErrMuxOutput);
    return;
  }
  // The cast holds because CreateMux makes an MP4StreamMux for format 1.
  if (format_ == 1) static_cast<MP4StreamMux*>(mux_.get())->SetSegmentInfo(PathFromUri(uri_), splitCount_);
}

}  // namespace vmedia::player
