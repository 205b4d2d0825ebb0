// HwSample: a picture that a hardware decoder produced and still owns in
// device memory, reference-counted the COM way (AddRef/Release, the last
// Release frees it). A holder that is handed a sample takes over the caller's
// reference; it calls Release exactly once when it lets go.
//
// On Linux there is no hardware decoder; FakeHwSample stands in for one in
// tests. It keeps NV12 bytes in memory and counts every AddRef, Release and
// its own destruction in a Counters record that outlives it, so a test can
// check that a picture was released exactly once and never referenced extra.
//
// Thread safety: AddRef and Release may be called from any thread; the plane
// accessors need the holder's lock when two threads share the picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vutil::platform {

class HwSample {
 public:
  virtual ~HwSample() = default;
  virtual void AddRef() = 0;
  // Drops one reference; the last one destroys the sample.
  virtual void Release() = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // NV12: plane 0 luma, plane 1 interleaved chroma; null and 0 beyond.
  virtual const uint8_t* Plane(int index) const = 0;
  virtual int Pitch(int index) const = 0;
};

class FakeHwSample : public HwSample {
 public:
  struct Counters {
    std::atomic<int> addRefs{0};
    std::atomic<int> releases{0};
    std::atomic<int> destroyed{0};
  };

  // A grey NV12 picture with one reference, which the creator owns.
  static FakeHwSample* Create(int width, int height, std::shared_ptr<Counters> counters);

  void AddRef() override;
  void Release() override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const uint8_t* Plane(int index) const override;
  int Pitch(int index) const override;

 private:
  FakeHwSample(int width, int height, std::shared_ptr<Counters> counters);
  ~FakeHwSample() override;

  const int width_;
  const int height_;
  const std::shared_ptr<Counters> counters_;
  std::atomic<int> refs_{1};
  std::vector<uint8_t> bytes_;
};

}  // namespace vutil::platform
