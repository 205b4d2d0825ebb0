// A data source that plays one whole file held in memory, for the suites
// that need a real source without a device.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "media/player/data_source.h"

namespace vmedia::player::test {

// A source that carries one whole file of a given stream format: the base
// picks and runs the demultiplexer; the file is fed on the stepping thread,
// and a seek the file readers ask for refills the input from that offset
// before the reader is reset, as their contract with a source wants.
class FileSource : public DataSource {
 public:
  FileSource(int32_t format, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { streamFormat_ = format; }

  void SetOutputQueues(int32_t programId, std::shared_ptr<vutil::container::ESBufferQueue> video,
                       std::shared_ptr<vutil::container::ESBufferQueue> audio) override {
    program_ = programId;
    video_ = std::move(video);
    audio_ = std::move(audio);
    if (demux_) demux_->SetOutputQueues(program_, video_.get(), audio_.get());
  }
  int32_t Start(const StartParams&) override {
    CreateDemux();
    if (!demux_) return -2;
    demux_->SetOutputQueues(program_, video_.get(), audio_.get());
    state_ = 1;
    return 0;
  }
  int32_t Stop() override {
    state_ = 5;
    return 0;
  }
  int32_t Step() override {
    Feed();
    if (seekTo_ >= 0) {
      demux_->Reset(seekTo_);
      seekTo_ = -1;
    }
    if (at_ == bytes_.size() && !endSent_ && demux_) {
      demux_->SetInputEnd();
      endSent_ = true;
    }
    return DataSource::Step();
  }
  bool CanSleep() override { return at_ == bytes_.size() && seekTo_ < 0 && endSent_ && DataSource::CanSleep(); }
  void OnInputSeek(int64_t offset) override {
    at_ = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(bytes_.size())));
    seekTo_ = offset;
    endSent_ = false;
    ++seeks;
  }
  bool GetStreamInfo(int32_t programId, MediaInfo* out) override {
    if (!demux_) return false;
    demux_->GetStreamInfo(programId, out);
    return true;
  }
  const demux::Demux* demux() const { return demux_.get(); }
  int32_t audioCodec() const { return audioInfo_.codec; }
  int seeks = 0;

 private:
  void Feed() {
    const int room = input_->FreeSpace();
    const size_t n = std::min<size_t>(room > 0 ? static_cast<size_t>(room) : 0, bytes_.size() - at_);
    if (n == 0) return;
    input_->Write(bytes_.data() + at_, static_cast<int>(n));
    at_ += n;
  }

  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  int64_t seekTo_ = -1;
  bool endSent_ = false;
  int32_t program_ = 1;
  std::shared_ptr<vutil::container::ESBufferQueue> video_, audio_;
};

}  // namespace vmedia::player::test
