// ESBufferFrame: one compressed audio or video frame of an ESBufferQueue: a
// 32-byte header (reserved, flags, pts, dts, extra) and a reference to the
// RefCountMemPool block holding its bytes (null for a frame without payload).
//
// Flag bits (bit 0 least significant):
//   29-31 kind: 0 media data, 1 parameter set or stream description,
//         2 control frame without payload announcing one of the changes below
//   28 key frame          27 discontinuity begins   26 discontinuity ends
//   25 extra is the absolute (wall-clock) time      24 codec change (extra)
//   23 reset synchronisation                        22 frames dropped before
//   21 smart-codec frame  20 decode only            19 reserved for the engine
//   18 extra is a source-channel status             17 clock-rate change (extra)
//   0-16 zero
//
// A frame is a plain value: copying it copies the header and the block
// pointer, not a reference (ESBufferQueue::PushFrame takes that). Which
// thread may touch a frame is the owning queue's business.
#pragma once

#include <cstdint>

#include "foundation/ref_count_mem_pool.h"

namespace vutil::container {

class ESBufferFrame {
 public:
  enum FrameKind : uint32_t {
    kKindMedia = 0,
    kKindParameterSet = 1,
    kKindControl = 2,
  };

  static constexpr int kKindShift = 29;
  static constexpr uint32_t kKindMask = 0x7u << kKindShift;
  static constexpr uint32_t kKeyFrame = 1u << 28;
  static constexpr uint32_t kDiscontinuityBegin = 1u << 27;
  static constexpr uint32_t kDiscontinuityEnd = 1u << 26;
  static constexpr uint32_t kAbsoluteTime = 1u << 25;
  static constexpr uint32_t kCodecChange = 1u << 24;
  static constexpr uint32_t kResetSync = 1u << 23;
  static constexpr uint32_t kDropped = 1u << 22;
  static constexpr uint32_t kSmartCodec = 1u << 21;
  static constexpr uint32_t kDecodeOnly = 1u << 20;
  static constexpr uint32_t kFlag19 = 1u << 19;
  static constexpr uint32_t kStatus = 1u << 18;
  static constexpr uint32_t kClockRateChange = 1u << 17;

  uint32_t Kind() const { return (flags & kKindMask) >> kKindShift; }
  void SetKind(uint32_t kind) { flags = (flags & ~kKindMask) | ((kind << kKindShift) & kKindMask); }

  bool IsKeyFrame() const { return Has(kKeyFrame); }
  void SetKeyFrame(bool on) { Set(kKeyFrame, on); }
  bool IsDiscontinuityBegin() const { return Has(kDiscontinuityBegin); }
  void SetDiscontinuityBegin(bool on) { Set(kDiscontinuityBegin, on); }
  bool IsDiscontinuityEnd() const { return Has(kDiscontinuityEnd); }
  void SetDiscontinuityEnd(bool on) { Set(kDiscontinuityEnd, on); }
  bool HasAbsoluteTime() const { return Has(kAbsoluteTime); }
  void SetHasAbsoluteTime(bool on) { Set(kAbsoluteTime, on); }
  bool HasCodecChange() const { return Has(kCodecChange); }
  void SetCodecChange(bool on) { Set(kCodecChange, on); }
  bool IsResetSync() const { return Has(kResetSync); }
  void SetResetSync(bool on) { Set(kResetSync, on); }
  bool IsDropped() const { return Has(kDropped); }
  void SetDropped(bool on) { Set(kDropped, on); }
  bool IsSmartCodec() const { return Has(kSmartCodec); }
  void SetSmartCodec(bool on) { Set(kSmartCodec, on); }
  bool IsDecodeOnly() const { return Has(kDecodeOnly); }
  void SetDecodeOnly(bool on) { Set(kDecodeOnly, on); }
  // Set by no producer; the player engine gives it its meaning.
  bool Flag19() const { return Has(kFlag19); }
  bool HasStatus() const { return Has(kStatus); }
  void SetHasStatus(bool on) { Set(kStatus, on); }
  bool HasClockRateChange() const { return Has(kClockRateChange); }
  void SetClockRateChange(bool on) { Set(kClockRateChange, on); }

  // extra read through the flag that gives it its meaning; -1 without it.
  int32_t CodecId() const { return HasCodecChange() ? static_cast<int32_t>(extra) : -1; }
  int64_t AbsoluteTime() const { return HasAbsoluteTime() ? extra : -1; }
  int64_t Status() const { return HasStatus() ? extra : -1; }

  void SetExtra(int32_t value) { extra = value; }
  void SetExtra64(int64_t value) { extra = value; }

  // Copies the header of `from`, keeping this frame's block.
  void CopyHeaderFrom(const ESBufferFrame& from) {
    reserved = from.reserved;
    flags = from.flags;
    pts = from.pts;
    dts = from.dts;
    extra = from.extra;
  }

  uint32_t reserved = 0;
  uint32_t flags = 0;
  int64_t pts = -1;
  int64_t dts = -1;
  int64_t extra = -1;
  RefCountMemBlock* block = nullptr;

 private:
  bool Has(uint32_t bit) const { return (flags & bit) != 0; }
  void Set(uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
};

}  // namespace vutil::container
