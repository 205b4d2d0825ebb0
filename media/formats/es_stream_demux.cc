#include "media/formats/es_stream_demux.h"

#include <algorithm>

#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_queue_split.h"

namespace vmedia::demux {

namespace {

constexpr char kTag[] = "ESStreamDemux";

using codec::kCodecH264;
using codec::kCodecH265;
using codec::kCodecMJPEG;

// The ring's first `available` bytes as at most two contiguous pieces.
class RingView {
 public:
  RingView(const SystemBuffer& ring, int available) {
    first_ = ring.ReadPointer(0);
    firstLength_ = first_ != nullptr ? std::min(ring.ContiguousSize(0), available) : 0;
    if (firstLength_ < available) {
      second_ = ring.ReadPointer(firstLength_);
      if (second_ != nullptr) secondLength_ = std::min(ring.ContiguousSize(firstLength_), available - firstLength_);
    }
  }
  int size() const { return firstLength_ + secondLength_; }
  uint8_t operator[](int i) const { return i < firstLength_ ? first_[i] : second_[i - firstLength_]; }

 private:
  const uint8_t* first_ = nullptr;
  const uint8_t* second_ = nullptr;
  int firstLength_ = 0;
  int secondLength_ = 0;
};

// Whether the NAL unit whose header begins at h starts a new access unit
// after a picture, and whether it is a picture itself. False in *known when
// the bytes that decide are not there yet.
void classifyNal(int32_t codec, const RingView& b, int h, bool* known, bool* startsUnit, bool* isVcl) {
  *known = false;
  *startsUnit = false;
  *isVcl = false;
  const int n = b.size();
  if (h >= n) return;
  if (codec == kCodecH264) {
    const int type = b[h] & 0x1F;
    if (type >= 1 && type <= 5) {
      if (h + 1 >= n) return;
      *isVcl = true;
      *startsUnit = (b[h + 1] & 0x80) != 0;  // first_mb_in_slice is 0
    } else {
      *startsUnit = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
    }
  } else {
    const int type = (b[h] >> 1) & 0x3F;
    if (type < 32) {
      if (h + 2 >= n) return;
      *isVcl = true;
      *startsUnit = (b[h + 2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
    } else {
      *startsUnit =
          (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    }
  }
  *known = true;
}

}  // namespace

ESStreamDemux::ESStreamDemux(StatusListener* listener, int32_t codec) : Demux(listener), codec_(codec) {}

void ESStreamDemux::SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) { input_ = std::move(buffer); }

void ESStreamDemux::SetOutputQueues(int /*channel*/, ESBufferQueue* video, ESBufferQueue* audio) {
  queue_ = codec::isAudioCodec(codec_) ? audio : video;
}

void ESStreamDemux::SetInputEnd() { inputEnded_ = true; }

void ESStreamDemux::Reset(int64_t /*position*/) {
  if (queue_ != nullptr && collected_ > 0) queue_->DiscardIncomplete();
  collected_ = 0;
  newFrame_ = true;
  vclSeen_ = false;
  inputEnded_ = false;
}

void ESStreamDemux::GetStreamInfo(int /*channel*/, MediaInfo* out) {
  if (out == nullptr) return;
  if (codec::isAudioCodec(codec_)) {
    out->audio.codec = codec_;
  } else {
    out->videoCodec = codec_;
  }
}

bool ESStreamDemux::CutsLive() const { return codec_ == kCodecH264 || codec_ == kCodecH265 || codec_ == kCodecMJPEG; }

ESStreamDemux::Scan ESStreamDemux::scanAccessUnit(int32_t codec, const SystemBuffer& ring, int available, bool vclSeen,
                                                  bool ended) {
  Scan scan;
  scan.vclSeen = vclSeen;
  const RingView b(ring, available);
  const int n = b.size();
  if (codec == kCodecMJPEG) {
    // A picture ends with its end-of-image marker; a trailing FF may begin one.
    for (int i = 0; i + 1 < n; ++i) {
      if (b[i] == 0xFF && b[i + 1] == 0xD9) {
        scan.cut = i + 2;
        return scan;
      }
    }
    scan.safe = !ended && n > 0 && b[n - 1] == 0xFF ? n - 1 : n;
    return scan;
  }
  if (codec != kCodecH264 && codec != kCodecH265) {
    scan.safe = n;
    return scan;
  }
  int i = 0;
  while (i + 2 < n) {
    if (b[i + 2] > 1) {
      i += 3;
      continue;
    }
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
      ++i;
      continue;
    }
    // H.264 units take a four-byte start code's leading zero with them,
    // H.265 units leave it to the unit before (as FFmpeg's parsers cut).
    const int start = codec == kCodecH264 && i > 0 && b[i - 1] == 0 ? i - 1 : i;
    bool known, startsUnit, isVcl;
    classifyNal(codec, b, i + 3, &known, &startsUnit, &isVcl);
    if (!known) {
      scan.safe = ended ? n : start;
      return scan;
    }
    if (startsUnit && scan.vclSeen) {
      scan.cut = start;
      return scan;
    }
    if (isVcl) scan.vclSeen = true;
    i += 3;
  }
  // Trailing zeros may begin a start code.
  int safe = n;
  if (!ended) {
    while (safe > 0 && n - safe < 3 && b[safe - 1] == 0) --safe;
  }
  scan.safe = safe;
  return scan;
}

bool ESStreamDemux::MoveToQueue(int n) {
  if (n <= 0) return true;
  if (!queue_->EnsureSpace(n, newFrame_)) return false;
  int moved = 0;
  while (moved < n) {
    const uint8_t* data = input_->ReadPointer(0);
    const int piece = std::min(input_->ContiguousSize(0), n - moved);
    if (data == nullptr || piece <= 0) break;
    if (!queue_->Append(data, piece, newFrame_)) {
      logPrint(vutil::kLogError, kTag, "[%p] queue refused %d bytes it had room for", static_cast<void*>(this), piece);
      return false;
    }
    newFrame_ = false;
    collected_ += piece;
    input_->Consume(piece);
    moved += piece;
  }
  return moved == n;
}

void ESStreamDemux::CompleteUnit() {
  if (collected_ <= 0) return;
  const uint8_t* data = queue_->BackData();
  const int length = queue_->BackLength();
  ESBufferFrame header;
  header.SetKind(ESBufferFrame::kKindMedia);
  // A cut stream marks only its random-access points as keys, so a
  // recorder or decoder can start there; a whole stream starts with one.
  header.SetKeyFrame(!CutsLive() || codec_ == kCodecMJPEG || codec::isKeyFrame(data, length, codec_));
  queue_->SetTailInfo(header);
  codec::splitAccessUnits(1, length, codec_, queue_);
  collected_ = 0;
  newFrame_ = true;
  vclSeen_ = false;
}

int ESStreamDemux::Process() {
  if (!infoReported_) {
    infoReported_ = true;
    ReportChannel(1, kAdded);
    return kStreamReported;
  }
  if (!input_ || queue_ == nullptr) return ReportFatal();
  while (true) {
    const int available = input_->Size();
    if (available <= 0) break;
    Scan scan;
    if (CutsLive()) {
      scan = scanAccessUnit(codec_, *input_, available, vclSeen_, inputEnded_);
    } else {
      scan.safe = available;
    }
    const int n = scan.cut >= 0 ? scan.cut : scan.safe;
    if (!MoveToQueue(n)) return kWait;
    vclSeen_ = scan.vclSeen;
    if (scan.cut >= 0) {
      CompleteUnit();
      continue;
    }
    break;
  }
  if (!inputEnded_) return kWait;
  if (input_->Size() > 0) return kWait;
  CompleteUnit();
  return ReportEnd();
}

}  // namespace vmedia::demux
