/*
 * Backs the Media Foundation calls with objects in plain memory: attribute stores, buffers and
 * samples. A sample holds references to its buffers, and a buffer holds either bytes or a
 * reference to a Direct3D surface, so releasing the last sample can free the chain below it.
 * Decoder output arrives as surface buffers, which a sample's Width, Plane and Pitch read directly
 * and MFGetService hands out. MFStartup comes first, as it registers the decoder class whose id
 * MFTEnum returns. Live buffers, open start-ups and samples made and destroyed are counted
 * process-wide.
 */
#include "standins/mf/mf.h"

#include <cstring>
#include <tuple>

namespace vutil::platform {

namespace {

std::atomic<int> gStartups{0};
std::atomic<int> gLiveBuffers{0};

}  // namespace

// ---- start-up ----

HRESULT MFStartup(uint32_t version, uint32_t) {
  if (version != MF_VERSION) return E_INVALIDARG;
  registerMfDecoderClass();
  gStartups.fetch_add(1);
  return S_OK;
}

HRESULT MFShutdown() {
  int current = gStartups.load();
  // Takes one from the count but never goes below 0. A failed exchange reloads current, and after
  // a good one current still holds the old value: with a count of 1 it stays 1 and the result is
  // S_OK, while with 0 the loop is skipped and the result is E_FAIL.
  while (current > 0 && !gStartups.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? S_OK : E_FAIL;
}

int mfStartupCount() { return gStartups.load(); }

// ---- attributes ----

bool IMFAttributes::Less::operator()(const Guid& a, const Guid& b) const {
  // The bytes of data4 decide only when the first three fields are equal, which gives the strict
  // order a sorted container needs.
  return std::tie(a.data1, a.data2, a.data3) < std::tie(b.data1, b.data2, b.data3) ||
         (std::tie(a.data1, a.data2, a.data3) == std::tie(b.data1, b.data2, b.data3) &&
          std::memcmp(a.data4, b.data4, sizeof(a.data4)) < 0);
}

HRESULT IMFAttributes::GetUINT32(const Guid& key, uint32_t* value) const {
  uint64_t wide = 0;
  const HRESULT hr = GetUINT64(key, &wide);
  // Keeps the low 32 bits: a frame size stored as (1920 << 32) | 1088 reads as 1088. With a null
  // value the result still tells whether the key holds a number.
  if (SUCCEEDED(hr) && value != nullptr) *value = static_cast<uint32_t>(wide);
  return hr;
}

HRESULT IMFAttributes::SetUINT32(const Guid& key, uint32_t value) { return SetUINT64(key, value); }

HRESULT IMFAttributes::GetUINT64(const Guid& key, uint64_t* value) const {
  if (value == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  // A key that holds a GUID counts as missing here, just as GetGUID treats a number.
  if (it == values_.end() || it->second.isGuid) return MF_E_ATTRIBUTENOTFOUND;
  *value = it->second.number;
  return S_OK;
}

HRESULT IMFAttributes::SetUINT64(const Guid& key, uint64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = Value{false, value, {}};
  return S_OK;
}

HRESULT IMFAttributes::GetGUID(const Guid& key, Guid* value) const {
  if (value == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->second.isGuid) return MF_E_ATTRIBUTENOTFOUND;
  *value = it->second.guid;
  return S_OK;
}

HRESULT IMFAttributes::SetGUID(const Guid& key, const Guid& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = Value{true, 0, value};
  return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** out) {
  if (out == nullptr) return E_POINTER;
  *out = new IMFAttributes;
  return S_OK;
}

// Attribute stores and media types are the same class here, and the initial size is ignored.
HRESULT MFCreateAttributes(IMFAttributes** out, uint32_t) { return MFCreateMediaType(out); }

// ---- buffers ----

IMFMediaBuffer::IMFMediaBuffer() { gLiveBuffers.fetch_add(1); }

IMFMediaBuffer::~IMFMediaBuffer() {
  safeRelease(&surface_);
  gLiveBuffers.fetch_sub(1);
}

int IMFMediaBuffer::liveCount() { return gLiveBuffers.load(); }

HRESULT IMFMediaBuffer::Lock(uint8_t** data, uint32_t* maxLength, uint32_t* currentLength) {
  if (data == nullptr) return E_POINTER;
  // A surface buffer is reached through its surface, never as bytes.
  if (surface_ != nullptr) return E_NOTIMPL;
  *data = bytes_.data();
  if (maxLength != nullptr) *maxLength = static_cast<uint32_t>(bytes_.size());
  if (currentLength != nullptr) *currentLength = length_;
  return S_OK;
}

HRESULT IMFMediaBuffer::Unlock() { return S_OK; }

HRESULT IMFMediaBuffer::SetCurrentLength(uint32_t length) {
  if (length > bytes_.size()) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT IMFMediaBuffer::GetCurrentLength(uint32_t* length) const {
  if (length == nullptr) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT MFCreateMemoryBuffer(uint32_t maxLength, IMFMediaBuffer** out) {
  if (out == nullptr) return E_POINTER;
  auto* buffer = new IMFMediaBuffer;
  // Sets the capacity only; the length in use is set apart, by SetCurrentLength, and may not
  // exceed it.
  buffer->bytes_.resize(maxLength);
  *out = buffer;
  return S_OK;
}

HRESULT MFCreateDXSurfaceBuffer(const Guid& iid, IDirect3DSurface9* surface, bool, IMFMediaBuffer** out) {
  if (out == nullptr || surface == nullptr) return E_POINTER;
  if (!(iid == IID_IDirect3DSurface9)) return E_INVALIDARG;
  auto* buffer = new IMFMediaBuffer;
  // The buffer takes its own reference, so the caller still has to release the one it came with.
  surface->AddRef();
  buffer->surface_ = surface;
  *out = buffer;
  return S_OK;
}

HRESULT MFGetService(IMFMediaBuffer* buffer, const Guid& service, const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (buffer == nullptr) return E_POINTER;
  if (!(service == MR_BUFFER_SERVICE) || !(iid == IID_IDirect3DSurface9) || buffer->Surface() == nullptr) {
    return E_NOINTERFACE;
  }
  // The surface leaves with a reference that the caller must release.
  buffer->Surface()->AddRef();
  *out = buffer->Surface();
  return S_OK;
}

// ---- samples ----

IMFSample::Stats& IMFSample::stats() {
  static Stats* s = new Stats;  // counted until the process ends
  return *s;
}

IMFSample::IMFSample() { stats().created.fetch_add(1); }

IMFSample::~IMFSample() {
  for (IMFMediaBuffer* b : buffers_) b->Release();
  stats().destroyed.fetch_add(1);
}

void IMFSample::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void IMFSample::Release() {
  // The release half publishes this thread's writes, and the acquire half lets the last owner see
  // those of the others before it deletes. The count before the decrement decides: 1 means this
  // was the last reference.
  const int32_t before = refs_.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete this;
  } else if (before < 1) {
    // Cannot happen with right ownership; counted so tests see it.
    stats().overReleased.fetch_add(1);
  }
}

namespace {

// Null for a sample without buffers or whose first buffer holds no surface; Width and Height then
// give 0 and Plane gives null.
IDirect3DSurface9* firstSurface(const std::vector<IMFMediaBuffer*>& buffers) {
  return buffers.empty() ? nullptr : buffers.front()->Surface();
}

}  // namespace

int IMFSample::Width() const {
  IDirect3DSurface9* s = firstSurface(buffers_);
  return s != nullptr ? static_cast<int>(s->Width()) : 0;
}

int IMFSample::Height() const {
  IDirect3DSurface9* s = firstSurface(buffers_);
  return s != nullptr ? static_cast<int>(s->Height()) : 0;
}

const uint8_t* IMFSample::Plane(int index) const {
  IDirect3DSurface9* s = firstSurface(buffers_);
  if (s == nullptr || s->Format() != kFourccNV12) return nullptr;
  if (index == 0) return s->Bits();
  // Interleaved chroma starts after Height() luma rows: with a pitch of 1920 and 1088 rows, at
  // byte 2088960. For decoder output Height() includes the padding rows.
  if (index == 1) return s->Bits() + static_cast<size_t>(s->Pitch()) * s->Height();
  return nullptr;
}

int IMFSample::Pitch(int index) const {
  IDirect3DSurface9* s = firstSurface(buffers_);
  return s != nullptr && s->Format() == kFourccNV12 && (index == 0 || index == 1) ? s->Pitch() : 0;
}

HRESULT IMFSample::SetSampleTime(int64_t time) {
  time_ = time;
  return S_OK;
}

HRESULT IMFSample::GetSampleTime(int64_t* time) const {
  if (time == nullptr) return E_POINTER;
  *time = time_;
  return S_OK;
}

HRESULT IMFSample::AddBuffer(IMFMediaBuffer* buffer) {
  if (buffer == nullptr) return E_POINTER;
  buffer->AddRef();
  buffers_.push_back(buffer);
  return S_OK;
}

HRESULT IMFSample::GetBufferByIndex(uint32_t index, IMFMediaBuffer** buffer) const {
  if (buffer == nullptr) return E_POINTER;
  *buffer = nullptr;
  if (index >= buffers_.size()) return E_INVALIDARG;
  // Handed out with an extra reference, which the caller gives back as ProcessInput does.
  buffers_[index]->AddRef();
  *buffer = buffers_[index];
  return S_OK;
}

HRESULT IMFSample::GetBufferCount(uint32_t* count) const {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<uint32_t>(buffers_.size());
  return S_OK;
}

HRESULT MFCreateSample(IMFSample** out) {
  if (out == nullptr) return E_POINTER;
  *out = new IMFSample;
  return S_OK;
}

// ---- enumeration ----

HRESULT MFTEnum(const Guid& category, uint32_t, const MFT_REGISTER_TYPE_INFO* input, const MFT_REGISTER_TYPE_INFO*,
                IMFAttributes*, Guid** clsids, uint32_t* count) {
  if (clsids == nullptr || count == nullptr) return E_POINTER;
  *clsids = nullptr;
  *count = 0;
  const bool matches =
      category == MFT_CATEGORY_VIDEO_DECODER &&
      (input == nullptr || (input->guidMajorType == MFMediaType_Video && input->guidSubtype == MFVideoFormat_H264));
  // Finding nothing is a success with a null list and a count of 0, so callers must look at the
  // count.
  if (!matches || graphicsKnobs().noDecoderClass) return S_OK;
  // Allocated with CoTaskMemAlloc, so the caller frees the list with CoTaskMemFree.
  auto* list = static_cast<Guid*>(CoTaskMemAlloc(sizeof(Guid)));
  if (list == nullptr) return E_OUTOFMEMORY;
  list[0] = CLSID_MSH264DecoderMFT;
  *clsids = list;
  *count = 1;
  return S_OK;
}

}  // namespace vutil::platform
