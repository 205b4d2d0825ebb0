// DXVA2 and DXVA-HD video processors over the Direct3D stand-in: one
// software processor that converts and scales an input surface's source
// rectangle into the target's destination rectangle (libswscale, BT.601
// limited range to RGB32, one cached context per processor) and then paints
// the rest of the target rectangle with the background colour.
//
// Test knobs (graphicsKnobs): refused surface formats, a first DXVA2
// processor GUID that cannot be created.
//
// Thread safety: a service, device or processor is used under the device
// manager's lock, as on Windows; none has a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "standins/d3d9/d3d9.h"
#include "standins/d3d9/present_target.h"

namespace vutil::platform {

// ---- DXVA2 ----

struct DXVA2_ExtendedFormat {
  // Each of the seven fields is a whole 32-bit word, where the platform packs them as bit fields
  // into one 32-bit value. The record is therefore 28 bytes, so code must set it field by field
  // and not treat it as a single packed integer.
  uint32_t SampleFormat = 0;
  uint32_t VideoChromaSubsampling = 0;
  uint32_t NominalRange = 0;
  uint32_t VideoTransferMatrix = 0;
  uint32_t VideoLighting = 0;
  uint32_t VideoPrimaries = 0;
  uint32_t VideoTransferFunction = 0;
};

// These constants are all plain uint32_t and several share the value 2, so the compiler will not
// notice one written into the wrong field of DXVA2_ExtendedFormat.
inline constexpr uint32_t DXVA2_SampleProgressiveFrame = 2;
inline constexpr uint32_t DXVA2_VideoChromaSubsampling_MPEG2 = 5;
inline constexpr uint32_t DXVA2_NominalRange_16_235 = 2;
inline constexpr uint32_t DXVA2_VideoTransferMatrix_BT601 = 2;
inline constexpr uint32_t DXVA2_VideoLighting_dim = 2;
inline constexpr uint32_t DXVA2_VideoPrimaries_BT709 = 2;
inline constexpr uint32_t DXVA2_VideoTransFunc_709 = 5;

// A rate kept as a fraction so that it stays exact: 30000/1001 is 29.97 frames a second. A default
// record is 0/0, so test Denominator before dividing by it.
struct DXVA2_Frequency {
  uint32_t Numerator = 0;
  uint32_t Denominator = 0;
};

struct DXVA2_VideoDesc {
  uint32_t SampleWidth = 0;
  uint32_t SampleHeight = 0;
  DXVA2_ExtendedFormat SampleFormat;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  DXVA2_Frequency InputSampleFreq;
  DXVA2_Frequency OutputFrameFreq;
  uint32_t UABProtectionLevel = 0;
  uint32_t Reserved = 0;
};

// Each is one bit, so a set of them fits in a mask: 1 | 2 | 4 | 8 = 15. Bit 1 << i belongs to
// entry i of ProcAmpValues, for example hue is 4 = 1 << 2 and sits at index 2.
inline constexpr uint32_t DXVA2_ProcAmp_Brightness = 1;
inline constexpr uint32_t DXVA2_ProcAmp_Contrast = 2;
inline constexpr uint32_t DXVA2_ProcAmp_Hue = 4;
inline constexpr uint32_t DXVA2_ProcAmp_Saturation = 8;
inline constexpr uint32_t DXVA2_VideoProcess_NoiseFilter = 0x400;
inline constexpr uint32_t DXVA2_VideoProcess_DetailFilter = 0x800;
inline constexpr uint32_t DXVA2_VideoProcessorRenderTarget = 1;

struct DXVA2_VideoProcessorCaps {
  uint32_t DeviceCaps = 0;
  uint32_t InputPool = D3DPOOL_DEFAULT;
  uint32_t NumForwardRefSamples = 0;
  uint32_t NumBackwardRefSamples = 0;
  uint32_t VideoProcessorOperations = 0;
  uint32_t ProcAmpControlCaps = 0;
  uint32_t NoiseFilterTechnology = 0;
  uint32_t DetailFilterTechnology = 0;
};

// 16.16 fixed point, as the platform's DXVA2_Fixed32.
struct DXVA2_Fixed32 {
  // The real number times 65536: 1.0 is 65536, 0.5 is 32768 and -1.0 is -65536. Writing a plain 1
  // gives 1/65536, which is almost zero.
  int32_t Value = 0;
};

struct DXVA2_ValueRange {
  DXVA2_Fixed32 MinValue;
  DXVA2_Fixed32 MaxValue;
  DXVA2_Fixed32 DefaultValue;
  DXVA2_Fixed32 StepSize;
};

struct DXVA2_AYUVSample16 {
  // Cr comes first and Y third, so a positional initialiser must follow that order. An 8-bit level
  // is shifted left by 8: limited-range black is Cr = Cb = 128 << 8 = 0x8000 and Y = 16 << 8 =
  // 0x1000. An all-zero colour is not black, because zero chroma lies far from the neutral 0x8000
  // and converts to green.
  uint16_t Cr = 0;
  uint16_t Cb = 0;
  uint16_t Y = 0;
  uint16_t Alpha = 0;
};

struct DXVA2_VideoProcessBltParams {
  int64_t TargetFrame = 0;
  RECT TargetRect;
  int32_t ConstrictionWidth = 0;
  int32_t ConstrictionHeight = 0;
  uint32_t StreamingFlags = 0;
  DXVA2_AYUVSample16 BackgroundColor;
  DXVA2_ExtendedFormat DestFormat;
  DXVA2_Fixed32 ProcAmpValues[4];  // brightness, contrast, hue, saturation
  // Defaults to 0.0, the transparent end of the scale; an opaque picture is asked for with 65536.
  DXVA2_Fixed32 Alpha;
  DXVA2_Fixed32 NoiseFilter[6];
  DXVA2_Fixed32 DetailFilter[6];
  uint32_t DestData = 0;
};

struct DXVA2_VideoSample {
  // Start and End are on the same time scale as TargetFrame in the blit parameters.
  int64_t Start = 0;
  int64_t End = 0;
  DXVA2_ExtendedFormat SampleFormat;
  // A plain pointer that takes no reference, so whoever fills the sample must keep the surface
  // alive until the blit has returned.
  IDirect3DSurface9* SrcSurface = nullptr;
  RECT SrcRect;
  RECT DstRect;
  DXVA2_Fixed32 PlanarAlpha;
  uint32_t SampleData = 0;
};

// Keeps no picture settings between blits: rectangles, colours and formats arrive with every call
// in params and samples. This is the main difference from IDXVAHD_VideoProcessor, which stores
// them beforehand.
class IDirectXVideoProcessor : public ComObject {
 public:
  HRESULT VideoProcessBlt(IDirect3DSurface9* target, const DXVA2_VideoProcessBltParams* params,
                          const DXVA2_VideoSample* samples, uint32_t count, HANDLE* complete);
  Guid DeviceGuid() const { return guid_; }

 private:
  friend class IDirectXVideoProcessorService;
  explicit IDirectXVideoProcessor(const Guid& guid) : guid_(guid) {}
  Guid guid_;
  // Held by value, so processors do not share a context, and two streams of different sizes with a
  // processor each do not displace one another's.
  ScaleCache cache_;
};

class IDirectXVideoProcessorService : public ComObject {
 public:
  // *guids is freed with CoTaskMemFree.
  HRESULT GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc* desc, uint32_t* count, Guid** guids);
  HRESULT GetVideoProcessorRenderTargets(const Guid& guid, const DXVA2_VideoDesc* desc, uint32_t* count,
                                         D3DFORMAT** formats);
  HRESULT GetVideoProcessorCaps(const Guid& guid, const DXVA2_VideoDesc* desc, D3DFORMAT target,
                                DXVA2_VideoProcessorCaps* caps);
  // capability names one DXVA2_ProcAmp_ bit, not a mask, since range has room for a single
  // control's limits.
  HRESULT GetProcAmpRange(const Guid& guid, const DXVA2_VideoDesc* desc, D3DFORMAT target, uint32_t capability,
                          DXVA2_ValueRange* range);
  HRESULT GetFilterPropertyRange(const Guid& guid, const DXVA2_VideoDesc* desc, D3DFORMAT target, uint32_t setting,
                                 DXVA2_ValueRange* range);
  // A GUID that was listed can still be refused here, so a caller should check the result and go
  // on to the next GUID in the list.
  HRESULT CreateVideoProcessor(const Guid& guid, const DXVA2_VideoDesc* desc, D3DFORMAT target, uint32_t maxSubStreams,
                               IDirectXVideoProcessor** processor);
  // count surfaces (backBuffers + 1) of format; refused formats give
  // D3DERR_INVALIDCALL.
  HRESULT CreateSurface(uint32_t width, uint32_t height, uint32_t backBuffers, D3DFORMAT format, uint32_t pool,
                        uint32_t usage, uint32_t type, IDirect3DSurface9** surfaces, HANDLE* shared);

 private:
  // With the constructor private, this function is the outside way to get a service. That keeps
  // the reference-counted object from being made on the stack, where a release could not delete
  // it.
  friend HRESULT DXVA2CreateVideoService(IDirect3DDevice9Ex*, const Guid&, void**);
  IDirectXVideoProcessorService() = default;
};

extern const Guid IID_IDirectXVideoProcessorService;
extern const Guid DXVA2_VideoProcProgressiveDevice;
extern const Guid DXVA2_VideoProcSoftwareDevice;

// The result comes back untyped, so iid and the pointer type the caller casts to must agree:
// IID_IDirectXVideoProcessorService goes with IDirectXVideoProcessorService.
HRESULT DXVA2CreateVideoService(IDirect3DDevice9Ex* device, const Guid& iid, void** service);

// ---- DXVA-HD ----

struct DXVAHD_RATIONAL {
  uint32_t Numerator = 0;
  uint32_t Denominator = 0;
};

// Equal to the default of InputFrameFormat, so a content description left untouched already says
// progressive.
inline constexpr uint32_t DXVAHD_FRAME_FORMAT_PROGRESSIVE = 0;
inline constexpr uint32_t DXVAHD_DEVICE_USAGE_PLAYBACK_NORMAL = 0;
inline constexpr uint32_t DXVAHD_SURFACE_TYPE_VIDEO_INPUT = 0;

struct DXVAHD_CONTENT_DESC {
  uint32_t InputFrameFormat = 0;
  DXVAHD_RATIONAL InputFrameRate;
  uint32_t InputWidth = 0;
  uint32_t InputHeight = 0;
  DXVAHD_RATIONAL OutputFrameRate;
  uint32_t OutputWidth = 0;
  uint32_t OutputHeight = 0;
};

struct DXVAHD_VPDEVCAPS {
  uint32_t DeviceType = 0;
  uint32_t DeviceCaps = 0;
  uint32_t FeatureCaps = 0;
  uint32_t FilterCaps = 0;
  uint32_t InputFormatCaps = 0;
  uint32_t InputPool = D3DPOOL_DEFAULT;
  // This count and the next two size the arrays for GetVideoProcessorOutputFormats,
  // GetVideoProcessorInputFormats and GetVideoProcessorCaps, so the device caps are read first.
  uint32_t OutputFormatCount = 0;
  uint32_t InputFormatCount = 0;
  uint32_t VideoProcessorCount = 0;
  uint32_t MaxInputStreams = 0;
  uint32_t MaxStreamStates = 0;
};

struct DXVAHD_VPCAPS {
  Guid VPGuid;
};

// The state value decides which record the untyped data pointer must address: a DXVAHD_RECT_DATA,
// a DXVAHD_BLT_STATE_BACKGROUND_COLOR_DATA or a DXVAHD_COLOR_SPACE_DATA, in the order of the
// enumerators.
enum DXVAHD_BLT_STATE : uint32_t {
  DXVAHD_BLT_STATE_TARGET_RECT = 0,
  DXVAHD_BLT_STATE_BACKGROUND_COLOR = 1,
  DXVAHD_BLT_STATE_OUTPUT_COLOR_SPACE = 2,
};

enum DXVAHD_STREAM_STATE : uint32_t {
  DXVAHD_STREAM_STATE_D3DFORMAT = 0,
  DXVAHD_STREAM_STATE_FRAME_FORMAT = 1,
  DXVAHD_STREAM_STATE_INPUT_COLOR_SPACE = 2,
  DXVAHD_STREAM_STATE_OUTPUT_RATE = 3,
  DXVAHD_STREAM_STATE_SOURCE_RECT = 4,
  DXVAHD_STREAM_STATE_DESTINATION_RECT = 5,
  DXVAHD_STREAM_STATE_ALPHA = 6,
};

struct DXVAHD_RECT_DATA {  // target, source and destination rectangles
  // Starts false, so a new processor has no target, source or destination rectangle in force until
  // one is set with this flag on.
  bool Enable = false;
  RECT Rect;
};
struct DXVAHD_BLT_STATE_BACKGROUND_COLOR_DATA {
  bool YCbCr = false;
  // Floats with 1.0 as full scale, unlike the 16-bit integers of DXVA2_AYUVSample16. YCbCr tells
  // which colour model the four values are in.
  float RGBA[4] = {0, 0, 0, 0};
};
struct DXVAHD_COLOR_SPACE_DATA {  // bit fields as one value
  uint32_t Value = 0;
};
struct DXVAHD_STREAM_STATE_D3DFORMAT_DATA {
  D3DFORMAT Format = D3DFMT_UNKNOWN;
};
struct DXVAHD_STREAM_STATE_FRAME_FORMAT_DATA {
  uint32_t FrameFormat = 0;
};
struct DXVAHD_STREAM_STATE_ALPHA_DATA {
  bool Enable = false;
  // Opaque by default, whereas PlanarAlpha in a DXVA2 sample starts at zero.
  float Alpha = 1;
};

struct DXVAHD_STREAM_DATA {
  bool Enable = false;
  uint32_t OutputIndex = 0;
  uint32_t InputFrameOrField = 0;
  uint32_t PastFrames = 0;
  uint32_t FutureFrames = 0;
  // An array of PastFrames surface pointers, as ppFutureSurfaces is of FutureFrames; both may stay
  // null while their counts are 0. The record takes no references to the surfaces.
  IDirect3DSurface9** ppPastSurfaces = nullptr;
  IDirect3DSurface9* pInputSurface = nullptr;
  IDirect3DSurface9** ppFutureSurfaces = nullptr;
};

class IDXVAHD_VideoProcessor : public ComObject {
 public:
  // size must match the state's data record; E_INVALIDARG otherwise.
  HRESULT SetVideoProcessBltState(DXVAHD_BLT_STATE state, uint32_t size, const void* data);
  HRESULT SetVideoProcessStreamState(uint32_t stream, DXVAHD_STREAM_STATE state, uint32_t size, const void* data);
  // Takes no rectangles, format or background colour, so those must have been set through the two
  // state calls before it. They stay in the processor's members, so an unchanged layout need not
  // be set again for the next frame.
  HRESULT VideoProcessBltHD(IDirect3DSurface9* target, uint32_t outputFrame, uint32_t streamCount,
                            const DXVAHD_STREAM_DATA* streams);

 private:
  friend class IDXVAHD_Device;
  IDXVAHD_VideoProcessor() = default;
  DXVAHD_RECT_DATA target_;
  DXVAHD_BLT_STATE_BACKGROUND_COLOR_DATA background_;
  // The source, destination and format exist once, not per stream, so the processor has room for
  // the state of a single input stream.
  DXVAHD_RECT_DATA source_;
  DXVAHD_RECT_DATA destination_;
  D3DFORMAT streamFormat_ = D3DFMT_UNKNOWN;
  ScaleCache cache_;
};

class IDXVAHD_Device : public ComObject {
 public:
  // count is the number of surfaces itself, unlike backBuffers in CreateSurface: three surfaces
  // are 3 here and 2 there. The surfaces array needs room for all of them.
  HRESULT CreateVideoSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool, uint32_t usage,
                             uint32_t type, uint32_t count, IDirect3DSurface9** surfaces, HANDLE* shared);
  HRESULT GetVideoProcessorDeviceCaps(DXVAHD_VPDEVCAPS* caps);
  HRESULT GetVideoProcessorOutputFormats(uint32_t count, D3DFORMAT* formats);
  HRESULT GetVideoProcessorInputFormats(uint32_t count, D3DFORMAT* formats);
  HRESULT GetVideoProcessorCaps(uint32_t count, DXVAHD_VPCAPS* caps);
  // guid is a VPGuid obtained from GetVideoProcessorCaps.
  HRESULT CreateVideoProcessor(const Guid* guid, IDXVAHD_VideoProcessor** processor);

 private:
  friend HRESULT DXVAHD_CreateDevice(IDirect3DDevice9Ex*, const DXVAHD_CONTENT_DESC*, uint32_t, void*,
                                     IDXVAHD_Device**);
  IDXVAHD_Device() = default;
};

HRESULT DXVAHD_CreateDevice(IDirect3DDevice9Ex* device, const DXVAHD_CONTENT_DESC* desc, uint32_t usage, void* plugin,
                            IDXVAHD_Device** out);

}  // namespace vutil::platform
