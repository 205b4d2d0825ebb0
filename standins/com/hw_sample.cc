/*
 * Implements an in-memory NV12 picture with its own reference count, reporting its traffic to an
 * optional Counters record. Luma and chroma share one buffer; the constructor and Plane both place
 * the chroma after Pitch times height bytes, so the two must change together.
 */
#include "standins/com/hw_sample.h"

#include <utility>

namespace vutil::platform {

namespace {
// A side out of range becomes 2, not the nearest limit: 0 and 16385 both give 2.
int clampSide(int v) { return v > 0 && v <= 16384 ? v : 2; }
int chromaRows(int height) { return (height + 1) / 2; }
}  // namespace

FakeHwSample* FakeHwSample::Create(int width, int height, std::shared_ptr<Counters> counters) {
  return new FakeHwSample(clampSide(width), clampSide(height), std::move(counters));
}

FakeHwSample::FakeHwSample(int width, int height, std::shared_ptr<Counters> counters)
    : width_(width), height_(height), counters_(std::move(counters)) {
  // A 100 x 51 picture has a pitch of 128: 128 * 51 = 6528 luma bytes plus 128 * 26 = 3328 chroma
  // bytes.
  const size_t luma = static_cast<size_t>(Pitch(0)) * static_cast<size_t>(height_);
  const size_t chroma = static_cast<size_t>(Pitch(1)) * static_cast<size_t>(chromaRows(height_));
  bytes_.assign(luma + chroma, 0x80);
}

FakeHwSample::~FakeHwSample() {
  if (counters_) counters_->destroyed.fetch_add(1);
}

void FakeHwSample::AddRef() {
  refs_.fetch_add(1, std::memory_order_relaxed);
  if (counters_) counters_->addRefs.fetch_add(1);
}

void FakeHwSample::Release() {
  // Counted before the reference is dropped, because the object may be gone right after.
  if (counters_) counters_->releases.fetch_add(1);
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const uint8_t* FakeHwSample::Plane(int index) const {
  if (index == 0) return bytes_.data();
  if (index == 1) return bytes_.data() + static_cast<size_t>(Pitch(0)) * static_cast<size_t>(height_);
  return nullptr;
}

int FakeHwSample::Pitch(int index) const {
  // Rows padded to 64 bytes, as the device surfaces are.
  const int pitch = (width_ + 63) / 64 * 64;
  return index == 0 || index == 1 ? pitch : 0;
}

}  // namespace vutil::platform
