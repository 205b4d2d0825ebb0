// Media Foundation on Linux: counted start-up, attribute stores and media
// types, samples and buffers, the transform enumeration and the H.264
// decoder transform, which decodes with libavcodec into NV12 surfaces of the
// Direct3D stand-in.
//
// The decoder behaves as the platform's does where callers depend on it:
// surfaces at the coded height rounded up to 16 (1920 x 1088 for 1080p, and
// the output type says so); output types NV12, YV12 and IYUV; D3D-aware;
// MF_E_TRANSFORM_STREAM_CHANGE with the format-change status on the first
// output and on every size change; MF_E_NOTACCEPTING while output is
// pending. Each output sample holds one surface reference through its
// buffer, released when the sample goes.
//
// Thread safety: start-up counting and object reference counts are atomic.
// A transform is driven by one thread at a time. A sample may be read from
// any thread under the holder's lock (IMFSampleWrapper).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "standins/com/com.h"
#include "standins/com/hw_sample.h"
#include "standins/d3d9/d3d9.h"

namespace vutil::platform {

inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
inline constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = static_cast<HRESULT>(0xC00D6D60u);
inline constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = static_cast<HRESULT>(0xC00D6D61u);
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = static_cast<HRESULT>(0xC00D6D72u);
inline constexpr HRESULT MF_E_UNSUPPORTED_D3D_TYPE = static_cast<HRESULT>(0xC00D6D76u);

inline constexpr uint32_t MF_VERSION = 0x00020070;
inline constexpr uint32_t MFSTARTUP_FULL = 0;
inline constexpr uint32_t MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100;

enum MFT_MESSAGE_TYPE : uint32_t {
  MFT_MESSAGE_COMMAND_FLUSH = 0,
  MFT_MESSAGE_COMMAND_DRAIN = 1,
  MFT_MESSAGE_SET_D3D_MANAGER = 2,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
};

// The subtype GUID of a four-character code (the MFVideoFormat_ pattern).
constexpr Guid subtypeFromFourcc(uint32_t fourcc) {
  return Guid{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Our own keys, apart from the subtypes, which follow the platform's
// four-character-code pattern so that subtypeFromFourcc holds.
constexpr Guid mfKey(uint32_t n) { return Guid{0x7a656c00u + n, 0x6d66, 0x4d46, {0x9d, 0x1c, 0, 0, 0, 0, 0, 1}}; }

// Media types, subtypes, attribute keys and classes.
inline constexpr Guid MFMediaType_Video = subtypeFromFourcc(makeFourcc('v', 'i', 'd', 's'));
inline constexpr Guid MFVideoFormat_H264 = subtypeFromFourcc(makeFourcc('H', '2', '6', '4'));
inline constexpr Guid MFVideoFormat_NV12 = subtypeFromFourcc(kFourccNV12);
inline constexpr Guid MFVideoFormat_YV12 = subtypeFromFourcc(kFourccYV12);
inline constexpr Guid MFVideoFormat_IYUV = subtypeFromFourcc(kFourccIYUV);
inline constexpr Guid MFT_CATEGORY_VIDEO_DECODER = mfKey(1);
inline constexpr Guid CLSID_MSH264DecoderMFT = mfKey(2);
inline constexpr Guid IID_IMFTransform = mfKey(3);
inline constexpr Guid IID_IDirect3DSurface9 = mfKey(4);
inline constexpr Guid MR_BUFFER_SERVICE = mfKey(5);
inline constexpr Guid MF_MT_MAJOR_TYPE = mfKey(6);
inline constexpr Guid MF_MT_SUBTYPE = mfKey(7);
inline constexpr Guid MF_MT_FRAME_SIZE = mfKey(8);
inline constexpr Guid MF_LOW_LATENCY = mfKey(9);
inline constexpr Guid MF_SA_D3D_AWARE = mfKey(10);

// Counted: each successful MFStartup needs its MFShutdown.
HRESULT MFStartup(uint32_t version, uint32_t flags = MFSTARTUP_FULL);
HRESULT MFShutdown();
int mfStartupCount();

class IMFAttributes : public ComObject {
 public:
  HRESULT GetUINT32(const Guid& key, uint32_t* value) const;
  HRESULT SetUINT32(const Guid& key, uint32_t value);
  HRESULT GetUINT64(const Guid& key, uint64_t* value) const;
  HRESULT SetUINT64(const Guid& key, uint64_t value);
  HRESULT GetGUID(const Guid& key, Guid* value) const;
  HRESULT SetGUID(const Guid& key, const Guid& value);

 private:
  struct Value {
    bool isGuid = false;
    uint64_t number = 0;
    Guid guid;
  };
  struct Less {
    bool operator()(const Guid& a, const Guid& b) const;
  };
  mutable std::mutex mutex_;
  std::map<Guid, Value, Less> values_;
};

using IMFMediaType = IMFAttributes;
HRESULT MFCreateMediaType(IMFMediaType** out);
HRESULT MFCreateAttributes(IMFAttributes** out, uint32_t initialSize);

// Bytes in memory, or a Direct3D surface (then MFGetService gives it).
class IMFMediaBuffer : public ComObject {
 public:
  HRESULT Lock(uint8_t** data, uint32_t* maxLength, uint32_t* currentLength);
  HRESULT Unlock();
  HRESULT SetCurrentLength(uint32_t length);
  HRESULT GetCurrentLength(uint32_t* length) const;
  // The surface of a surface buffer (no reference added), else null.
  IDirect3DSurface9* Surface() const { return surface_; }

  static int liveCount();

 private:
  friend HRESULT MFCreateMemoryBuffer(uint32_t, IMFMediaBuffer**);
  friend HRESULT MFCreateDXSurfaceBuffer(const Guid&, IDirect3DSurface9*, bool, IMFMediaBuffer**);
  IMFMediaBuffer();
  ~IMFMediaBuffer() override;

  std::vector<uint8_t> bytes_;
  uint32_t length_ = 0;
  IDirect3DSurface9* surface_ = nullptr;  // one reference, released once
};

HRESULT MFCreateMemoryBuffer(uint32_t maxLength, IMFMediaBuffer** out);
// Takes a reference of the surface for the buffer's life.
HRESULT MFCreateDXSurfaceBuffer(const Guid& iid, IDirect3DSurface9* surface, bool bottomUp, IMFMediaBuffer** out);

// A sample is the hardware picture frames carry (HwSample), so the frame's
// sample wrapper owns it. Its plane accessors read the first buffer's NV12
// surface.
class IMFSample : public HwSample {
 public:
  void AddRef() override;
  void Release() override;
  int Width() const override;
  int Height() const override;
  const uint8_t* Plane(int index) const override;
  int Pitch(int index) const override;

  HRESULT SetSampleTime(int64_t time);
  HRESULT GetSampleTime(int64_t* time) const;
  // Takes a reference of the buffer.
  HRESULT AddBuffer(IMFMediaBuffer* buffer);
  // The buffer with a reference for the caller.
  HRESULT GetBufferByIndex(uint32_t index, IMFMediaBuffer** buffer) const;
  HRESULT GetBufferCount(uint32_t* count) const;

  // Samples alive, made and destroyed in the process, and Release calls on
  // a sample already gone to zero (always 0 when ownership is right).
  struct Stats {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> overReleased{0};
  };
  static Stats& stats();

 private:
  friend HRESULT MFCreateSample(IMFSample**);
  IMFSample();
  ~IMFSample() override;

  std::atomic<int32_t> refs_{1};
  int64_t time_ = 0;
  std::vector<IMFMediaBuffer*> buffers_;
};

HRESULT MFCreateSample(IMFSample** out);

// MR_BUFFER_SERVICE on a surface buffer gives its IDirect3DSurface9 with a
// reference for the caller; anything else E_NOINTERFACE.
HRESULT MFGetService(IMFMediaBuffer* buffer, const Guid& service, const Guid& iid, void** out);

struct MFT_REGISTER_TYPE_INFO {
  Guid guidMajorType;
  Guid guidSubtype;
};

struct MFT_OUTPUT_DATA_BUFFER {
  uint32_t dwStreamID = 0;
  IMFSample* pSample = nullptr;
  uint32_t dwStatus = 0;
  void* pEvents = nullptr;
};

// The classes of category whose input matches input (null: any); *clsids is
// freed with CoTaskMemFree.
HRESULT MFTEnum(const Guid& category, uint32_t flags, const MFT_REGISTER_TYPE_INFO* input,
                const MFT_REGISTER_TYPE_INFO* output, IMFAttributes* attributes, Guid** clsids, uint32_t* count);

class IMFTransform : public ComObject {
 public:
  virtual HRESULT GetAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT SetInputType(uint32_t stream, IMFMediaType* type, uint32_t flags) = 0;
  virtual HRESULT GetOutputAvailableType(uint32_t stream, uint32_t index, IMFMediaType** type) = 0;
  virtual HRESULT SetOutputType(uint32_t stream, IMFMediaType* type, uint32_t flags) = 0;
  virtual HRESULT GetOutputCurrentType(uint32_t stream, IMFMediaType** type) = 0;
  // SET_D3D_MANAGER takes an IDirect3DDeviceManager9* (0 withdraws it).
  virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, uintptr_t parameter) = 0;
  virtual HRESULT ProcessInput(uint32_t stream, IMFSample* sample, uint32_t flags) = 0;
  virtual HRESULT ProcessOutput(uint32_t flags, uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) = 0;
};

// Registers the H.264 decoder class with COM; MFStartup calls it.
void registerMfDecoderClass();

}  // namespace vutil::platform
