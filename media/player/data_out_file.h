// DataOutFile: a recording into files. The muxer's sink goes to the disk
// through an AsyncFile writer thread (raw frames, format 7, through a
// RawFileProcess instead); a split closes the current file and continues in
// base-1.ext, base-2.ext, ... beside the first one.
//
// Only "file://" URIs whose path is non-empty and holds no NUL, control
// character or ".." component are accepted (Create); folders are not
// created, and whatever sits at the path that is not a regular file is
// refused at Start. A file is only ever removed while it is still the one
// this data out opened.
//
// Threads and ownership as DataOut; the writer threads only Post.
#pragma once

#include <memory>
#include <string>

#include "foundation/async_file.h"
#include "foundation/open_output_file.h"
#include "media/formats/raw_file_process.h"
#include "media/player/data_out.h"

namespace vmedia::player {

class DataOutFile : public DataOut {
 public:
  // Sink size when the engine gives none.
  static constexpr int kDefaultSinkBytes = 2 * 1024 * 1024;

  // Null when the URI is refused (kErrRecordAddress for the caller).
  static std::shared_ptr<DataOutFile> Create(const std::string& uri, int32_t format);
  static bool UriAcceptable(const std::string& uri);
  // The name of split number n of the recording that started at firstUri:
  // its file name's base + "-n" + its extension, in the same folder.
  static std::string SplitUri(const std::string& firstUri, int n);

  ~DataOutFile() override;

  void OnSplitRequired() override;
  void ApplyMediaInfo(const MediaInfo& info) override;
  void SetRawQueue(int32_t channel, std::shared_ptr<FrameQueue> queue) override;
  int32_t Start() override;
  int32_t Close(bool finished) override;
  int32_t ReadMediaInfo(MediaInfo* out) override;

  int splitCount() const { return splitCount_; }

 private:
  DataOutFile(const std::string& uri, int32_t format) : DataOut(uri, format), firstUri_(uri) {}

  int32_t StartRaw();
  int32_t SwitchFile(const std::string& nextUri);
  // Writer failure on the engine's thread: what reached the disk is kept.
  void OnWriterError(int error);
  void CloseFile();
  void RemoveFile();
  // Stops the muxer, closes and completes the file; 0 or -2 (muxResult).
  int32_t EndFile(bool final, bool keepWhenShort);
  bool OpenFile();

  std::unique_ptr<vutil::AsyncFile> asyncFile_;
  vutil::OutputFile opened_;
  bool fileOpen_ = false;
  bool writerFailed_ = false;
  bool ended_ = false;
  std::shared_ptr<RawFileProcess> rawFile_;
  std::shared_ptr<FrameQueue> rawQueue_;
  int splitCount_ = 0;
  std::string firstUri_;
};

}  // namespace vmedia::player
