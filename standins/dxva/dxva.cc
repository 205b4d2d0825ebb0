/*
 * Provides two video processing interfaces, DXVA2 and DXVA-HD, over the same surfaces. In both, a
 * caller asks for processors, formats and capabilities, creates a processor by GUID, and then
 * blits. DXVA2 receives rectangles and background with each blit, whereas a DXVA-HD processor
 * keeps them from earlier state calls. Both end alike: blitSurface draws the picture and
 * paintBackground fills the rest of the target area.
 */
#include "standins/dxva/dxva.h"

#include <algorithm>
#include <cmath>

namespace vutil::platform {

namespace {
// Our own identifiers for the processors and the service.
constexpr Guid dxvaKey(uint32_t n) { return Guid{0x7a656c00u + n, 0x6478, 0x5641, {0x9d, 0x1c, 0, 0, 0, 0, 0, 2}}; }
}  // namespace

// Set at compile time, so static initializers in other files can use these identifiers whatever
// order they run in.
constinit const Guid IID_IDirectXVideoProcessorService = dxvaKey(0x40);
constinit const Guid DXVA2_VideoProcProgressiveDevice = dxvaKey(0x41);
constinit const Guid DXVA2_VideoProcSoftwareDevice = dxvaKey(0x42);

namespace {

// The one DXVA-HD processor: GetVideoProcessorCaps hands this GUID out and CreateVideoProcessor
// accepts no other.
constexpr Guid kHdProcessor = dxvaKey(0x43);
// These lists supply both the reported counts and the formats themselves, so a new entry changes
// both together.
constexpr D3DFORMAT kInputFormats[] = {kFourccNV12, kFourccYV12, kFourccYUY2};
constexpr D3DFORMAT kOutputFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};

// Covers the DXVA2 processors only; the DXVA-HD GUID is refused by the service's methods.
bool knownProcessor(const Guid& guid) {
  return guid == DXVA2_VideoProcProgressiveDevice || guid == DXVA2_VideoProcSoftwareDevice;
}

// Rounds first and then limits, as a bare cast to a byte would not saturate: 300.4 becomes 255 and
// -3.2 becomes 0. The long bounds match lround's result, since std::clamp needs a single type.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// BGRX in memory order, from limited-range BT.601 YCbCr.
uint32_t rgbFromYcbcr(int y, int cb, int cr) {
  // Limited range puts black at 16 and white at 235: 16 gives 0, and 235 gives 1.164 * 219 =
  // 254.9, rounded to 255. With cb and cr at 128 the colour terms vanish and the result is grey.
  const double l = 1.164 * (y - 16);
  const uint8_t r = clamp8(l + 1.596 * (cr - 128));
  const uint8_t g = clamp8(l - 0.392 * (cb - 128) - 0.813 * (cr - 128));
  const uint8_t b = clamp8(l + 2.017 * (cb - 128));
  return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16) | 0xFF000000u;
}

// The target rectangle around the picture, painted after the blit.
void paintBackground(IDirect3DSurface9* target, const RECT& area, const RECT& picture, uint32_t colour) {
  const int w = static_cast<int>(target->Width());
  const int h = static_cast<int>(target->Height());
  uint8_t* bits = target->Bits();
  const int pitch = target->Pitch();
  // Only the part of the picture inside the area counts; otherwise a picture larger than the area
  // would give strips with reversed edges.
  const RECT p{std::max(picture.left, area.left), std::max(picture.top, area.top), std::min(picture.right, area.right),
               std::min(picture.bottom, area.bottom)};
  // Without an overlap the strips would be wrong. For an area from 0 to 100 and a picture from 150
  // to 200, p.left is 150 and the left strip would run past the area.
  if (p.Empty()) {
    fillRect32(bits, pitch, w, h, area, colour);
    return;
  }
  // Top and bottom strips take the full width, side strips only the picture's height, so no pixel
  // is painted twice and the picture stays untouched. Example: in a 100 by 100 area a picture from
  // y 20 to 80 at full width leaves strips 0 to 20 and 80 to 100, with both side strips empty.
  fillRect32(bits, pitch, w, h, {area.left, area.top, area.right, p.top}, colour);
  fillRect32(bits, pitch, w, h, {area.left, p.bottom, area.right, area.bottom}, colour);
  fillRect32(bits, pitch, w, h, {area.left, p.top, p.left, p.bottom}, colour);
  fillRect32(bits, pitch, w, h, {p.right, p.top, area.right, p.bottom}, colour);
}

// Must name the same formats as kOutputFormats, or the service would list a target that creation
// then refuses.
bool isTargetFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8; }

}  // namespace

// ---- DXVA2 ----

HRESULT DXVA2CreateVideoService(IDirect3DDevice9Ex* device, const Guid& iid, void** service) {
  if (device == nullptr || service == nullptr) return E_POINTER;
  *service = nullptr;
  // The output is already null here, so a caller asking for another interface does not keep a
  // stale pointer.
  if (!(iid == IID_IDirectXVideoProcessorService)) return E_NOINTERFACE;
  *service = new IDirectXVideoProcessorService;
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc* desc, uint32_t* count,
                                                                    Guid** guids) {
  if (desc == nullptr || count == nullptr || guids == nullptr) return E_POINTER;
  // The caller owns the list and frees it with CoTaskMemFree. The size, the entries and the
  // reported count all have to agree on two.
  auto* list = static_cast<Guid*>(CoTaskMemAlloc(2 * sizeof(Guid)));
  if (list == nullptr) return E_OUTOFMEMORY;
  // The order matters to callers that try the GUIDs in turn: failFirstProcessorGuid makes creation
  // fail for this first one.
  list[0] = DXVA2_VideoProcProgressiveDevice;
  list[1] = DXVA2_VideoProcSoftwareDevice;
  *guids = list;
  *count = 2;
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::GetVideoProcessorRenderTargets(const Guid& guid, const DXVA2_VideoDesc* desc,
                                                                      uint32_t* count, D3DFORMAT** formats) {
  if (desc == nullptr || count == nullptr || formats == nullptr) return E_POINTER;
  // The description is only checked for null; its contents do not influence the answer.
  if (!knownProcessor(guid)) return E_INVALIDARG;
  auto* list = static_cast<D3DFORMAT*>(CoTaskMemAlloc(sizeof(kOutputFormats)));
  if (list == nullptr) return E_OUTOFMEMORY;
  std::copy(std::begin(kOutputFormats), std::end(kOutputFormats), list);
  *formats = list;
  *count = static_cast<uint32_t>(std::size(kOutputFormats));
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::GetVideoProcessorCaps(const Guid& guid, const DXVA2_VideoDesc* desc,
                                                             D3DFORMAT target, DXVA2_VideoProcessorCaps* caps) {
  if (desc == nullptr || caps == nullptr) return E_POINTER;
  if (!knownProcessor(guid) || !isTargetFormat(target)) return E_INVALIDARG;
  *caps = DXVA2_VideoProcessorCaps{};
  caps->InputPool = D3DPOOL_DEFAULT;
  caps->ProcAmpControlCaps = DXVA2_ProcAmp_Brightness | DXVA2_ProcAmp_Contrast;
  caps->VideoProcessorOperations = DXVA2_VideoProcess_NoiseFilter;
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::GetProcAmpRange(const Guid& guid, const DXVA2_VideoDesc* desc, D3DFORMAT,
                                                       uint32_t capability, DXVA2_ValueRange* range) {
  // The range holds minimum, maximum, default and step in 16.16 fixed point, so 1 << 16 is 1.0 and
  // 100 << 16 is 100.0. Any capability other than contrast gets the default 0.
  if (desc == nullptr || range == nullptr) return E_POINTER;
  if (!knownProcessor(guid)) return E_INVALIDARG;
  // Neutral defaults: brightness 0, contrast 1.0.
  *range = DXVA2_ValueRange{{-100 << 16}, {100 << 16}, {capability == DXVA2_ProcAmp_Contrast ? 1 << 16 : 0}, {1 << 16}};
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::GetFilterPropertyRange(const Guid& guid, const DXVA2_VideoDesc* desc, D3DFORMAT,
                                                              uint32_t setting, DXVA2_ValueRange* range) {
  if (desc == nullptr || range == nullptr) return E_POINTER;
  // Settings 1 to 12 share one range, 0 to 64 in steps of 1 with default 0, in the same fixed
  // point; 0 and 13 are refused.
  if (!knownProcessor(guid) || setting < 1 || setting > 12) return E_INVALIDARG;
  *range = DXVA2_ValueRange{{0}, {64 << 16}, {0}, {1 << 16}};
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::CreateVideoProcessor(const Guid& guid, const DXVA2_VideoDesc* desc,
                                                            D3DFORMAT target, uint32_t maxSubStreams,
                                                            IDirectXVideoProcessor** processor) {
  if (desc == nullptr || processor == nullptr) return E_POINTER;
  *processor = nullptr;
  // At most one substream may be asked for, and the output stays null on refusal.
  if (!knownProcessor(guid) || !isTargetFormat(target) || maxSubStreams > 1) return E_INVALIDARG;
  // Fails the progressive processor alone, so a caller that falls back to the software GUID still
  // gets one.
  if (graphicsKnobs().failFirstProcessorGuid && guid == DXVA2_VideoProcProgressiveDevice) return E_FAIL;
  *processor = new IDirectXVideoProcessor(guid);
  return S_OK;
}

HRESULT IDirectXVideoProcessorService::CreateSurface(uint32_t width, uint32_t height, uint32_t backBuffers,
                                                     D3DFORMAT format, uint32_t, uint32_t, uint32_t,
                                                     IDirect3DSurface9** surfaces, HANDLE*) {
  if (surfaces == nullptr) return E_POINTER;
  // Back buffers come on top of the first surface: 0 makes one and 2 make three, so the array
  // needs backBuffers + 1 entries. They are cleared before anything can fail, so the caller never
  // reads uninitialized pointers.
  for (uint32_t i = 0; i <= backBuffers; ++i) surfaces[i] = nullptr;
  if (surfaceFormatRefused(format)) return D3DERR_INVALIDCALL;
  for (uint32_t i = 0; i <= backBuffers; ++i) {
    surfaces[i] = IDirect3DSurface9::Create(width, height, format);
    if (surfaces[i] == nullptr) {
      // All or nothing: the surfaces made so far are given back. The loop includes the failed
      // entry, which is null, so it relies on safeRelease accepting null.
      for (uint32_t j = 0; j <= i; ++j) safeRelease(&surfaces[j]);
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

HRESULT IDirectXVideoProcessor::VideoProcessBlt(IDirect3DSurface9* target, const DXVA2_VideoProcessBltParams* params,
                                                const DXVA2_VideoSample* samples, uint32_t count, HANDLE*) {
  if (target == nullptr || params == nullptr || samples == nullptr || count != 1) return E_INVALIDARG;
  const DXVA2_VideoSample& s = samples[0];
  // The background is written as 32-bit pixels, so the target must have one of the two 32-bit
  // formats.
  if (s.SrcSurface == nullptr || !isTargetFormat(target->Format())) return E_INVALIDARG;
  // The picture comes first; if it fails, the background is not painted either. The cache belongs
  // to the processor and is passed to every blit.
  if (!blitSurface(cache_, s.SrcSurface, s.SrcRect, target, s.DstRect)) return E_INVALIDARG;
  const DXVA2_AYUVSample16& bg = params->BackgroundColor;
  // The components have 16 bits and only the upper eight are used: Y 0x1000 becomes 16 and Cb and
  // Cr 0x8000 become 128, which is black.
  paintBackground(target, params->TargetRect, s.DstRect, rgbFromYcbcr(bg.Y >> 8, bg.Cb >> 8, bg.Cr >> 8));
  return S_OK;
}

// ---- DXVA-HD ----

HRESULT DXVAHD_CreateDevice(IDirect3DDevice9Ex* device, const DXVAHD_CONTENT_DESC* desc, uint32_t, void* plugin,
                            IDXVAHD_Device** out) {
  if (device == nullptr || desc == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  // Software plug-ins are not supported, so only a null one is accepted.
  if (plugin != nullptr) return E_INVALIDARG;
  *out = new IDXVAHD_Device;
  return S_OK;
}

HRESULT IDXVAHD_Device::CreateVideoSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t, uint32_t,
                                           uint32_t type, uint32_t count, IDirect3DSurface9** surfaces, HANDLE*) {
  // Here count is the total number of surfaces, unlike the back buffer count in CreateSurface.
  // Zero gets the same error as a null array.
  if (surfaces == nullptr || count == 0) return E_POINTER;
  for (uint32_t i = 0; i < count; ++i) surfaces[i] = nullptr;
  if (type != DXVAHD_SURFACE_TYPE_VIDEO_INPUT) return E_INVALIDARG;
  if (std::find(std::begin(kInputFormats), std::end(kInputFormats), format) == std::end(kInputFormats)) {
    return E_INVALIDARG;
  }
  // The same refusal is reported as lack of video memory here, but as an invalid call in
  // CreateSurface.
  if (surfaceFormatRefused(format)) return D3DERR_OUTOFVIDEOMEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    surfaces[i] = IDirect3DSurface9::Create(width, height, format);
    if (surfaces[i] == nullptr) {
      for (uint32_t j = 0; j <= i; ++j) safeRelease(&surfaces[j]);
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

HRESULT IDXVAHD_Device::GetVideoProcessorDeviceCaps(DXVAHD_VPDEVCAPS* caps) {
  if (caps == nullptr) return E_POINTER;
  *caps = DXVAHD_VPDEVCAPS{};
  caps->InputPool = D3DPOOL_DEFAULT;
  // Callers size their arrays by these counts, and the format queries below accept exactly these
  // numbers.
  caps->OutputFormatCount = static_cast<uint32_t>(std::size(kOutputFormats));
  caps->InputFormatCount = static_cast<uint32_t>(std::size(kInputFormats));
  caps->VideoProcessorCount = 1;
  caps->MaxInputStreams = 1;
  caps->MaxStreamStates = 1;
  return S_OK;
}

HRESULT IDXVAHD_Device::GetVideoProcessorOutputFormats(uint32_t count, D3DFORMAT* formats) {
  // The count must match exactly; a larger array is refused as well as a smaller one.
  if (formats == nullptr || count != std::size(kOutputFormats)) return E_INVALIDARG;
  std::copy(std::begin(kOutputFormats), std::end(kOutputFormats), formats);
  return S_OK;
}

HRESULT IDXVAHD_Device::GetVideoProcessorInputFormats(uint32_t count, D3DFORMAT* formats) {
  if (formats == nullptr || count != std::size(kInputFormats)) return E_INVALIDARG;
  std::copy(std::begin(kInputFormats), std::end(kInputFormats), formats);
  return S_OK;
}

HRESULT IDXVAHD_Device::GetVideoProcessorCaps(uint32_t count, DXVAHD_VPCAPS* caps) {
  // One processor exists, as the device capabilities report, so one entry is the only valid
  // request.
  if (caps == nullptr || count != 1) return E_INVALIDARG;
  caps[0].VPGuid = kHdProcessor;
  return S_OK;
}

HRESULT IDXVAHD_Device::CreateVideoProcessor(const Guid* guid, IDXVAHD_VideoProcessor** processor) {
  if (guid == nullptr || processor == nullptr) return E_POINTER;
  *processor = nullptr;
  if (!(*guid == kHdProcessor)) return E_INVALIDARG;
  *processor = new IDXVAHD_VideoProcessor;
  return S_OK;
}

HRESULT IDXVAHD_VideoProcessor::SetVideoProcessBltState(DXVAHD_BLT_STATE state, uint32_t size, const void* data) {
  if (data == nullptr) return E_POINTER;
  switch (state) {
    case DXVAHD_BLT_STATE_TARGET_RECT:
      // The data is untyped, so its size is the only check that it is the expected structure
      // before it is copied. A refused call leaves the earlier state in place.
      if (size != sizeof(DXVAHD_RECT_DATA)) return E_INVALIDARG;
      target_ = *static_cast<const DXVAHD_RECT_DATA*>(data);
      return S_OK;
    case DXVAHD_BLT_STATE_BACKGROUND_COLOR:
      if (size != sizeof(DXVAHD_BLT_STATE_BACKGROUND_COLOR_DATA)) return E_INVALIDARG;
      background_ = *static_cast<const DXVAHD_BLT_STATE_BACKGROUND_COLOR_DATA*>(data);
      return S_OK;
    case DXVAHD_BLT_STATE_OUTPUT_COLOR_SPACE:
      // The colour space is checked for size but not stored, so it has no effect on the blit.
      return size == sizeof(DXVAHD_COLOR_SPACE_DATA) ? S_OK : E_INVALIDARG;
  }
  return E_INVALIDARG;
}

HRESULT IDXVAHD_VideoProcessor::SetVideoProcessStreamState(uint32_t stream, DXVAHD_STREAM_STATE state, uint32_t size,
                                                           const void* data) {
  if (data == nullptr) return E_POINTER;
  // MaxInputStreams is 1, so 0 is the only valid index.
  if (stream != 0) return E_INVALIDARG;
  switch (state) {
    case DXVAHD_STREAM_STATE_D3DFORMAT: {
      if (size != sizeof(DXVAHD_STREAM_STATE_D3DFORMAT_DATA)) return E_INVALIDARG;
      const D3DFORMAT f = static_cast<const DXVAHD_STREAM_STATE_D3DFORMAT_DATA*>(data)->Format;
      // Accepts the same formats as CreateVideoSurface; a refused one leaves the earlier choice
      // standing.
      if (std::find(std::begin(kInputFormats), std::end(kInputFormats), f) == std::end(kInputFormats)) {
        return E_INVALIDARG;
      }
      streamFormat_ = f;
      return S_OK;
    }
    case DXVAHD_STREAM_STATE_FRAME_FORMAT:
      // Accepted when the size fits, but not kept; the input colour space and alpha states below
      // are treated the same way.
      return size == sizeof(DXVAHD_STREAM_STATE_FRAME_FORMAT_DATA) ? S_OK : E_INVALIDARG;
    case DXVAHD_STREAM_STATE_INPUT_COLOR_SPACE:
      return size == sizeof(DXVAHD_COLOR_SPACE_DATA) ? S_OK : E_INVALIDARG;
    case DXVAHD_STREAM_STATE_SOURCE_RECT:
      if (size != sizeof(DXVAHD_RECT_DATA)) return E_INVALIDARG;
      source_ = *static_cast<const DXVAHD_RECT_DATA*>(data);
      return S_OK;
    case DXVAHD_STREAM_STATE_DESTINATION_RECT:
      if (size != sizeof(DXVAHD_RECT_DATA)) return E_INVALIDARG;
      destination_ = *static_cast<const DXVAHD_RECT_DATA*>(data);
      return S_OK;
    case DXVAHD_STREAM_STATE_ALPHA:
      return size == sizeof(DXVAHD_STREAM_STATE_ALPHA_DATA) ? S_OK : E_INVALIDARG;
    default:
      return E_INVALIDARG;
  }
}

HRESULT IDXVAHD_VideoProcessor::VideoProcessBltHD(IDirect3DSurface9* target, uint32_t, uint32_t streamCount,
                                                  const DXVAHD_STREAM_DATA* streams) {
  if (target == nullptr || streams == nullptr || streamCount != 1) return E_INVALIDARG;
  const DXVAHD_STREAM_DATA& s = streams[0];
  // A disabled stream is an error here, not a request to paint the background alone.
  if (!s.Enable || s.pInputSurface == nullptr || !isTargetFormat(target->Format())) return E_INVALIDARG;
  IDirect3DSurface9* input = s.pInputSurface;
  const RECT whole{0, 0, static_cast<int32_t>(target->Width()), static_cast<int32_t>(target->Height())};
  // Each rectangle has a default: the target area is the whole target, the source the whole input,
  // and the destination the target area. With none set, a 1920 by 1080 target is filled completely
  // and no background shows.
  const RECT area = target_.Enable ? target_.Rect : whole;
  const RECT src = source_.Enable
                       ? source_.Rect
                       : RECT{0, 0, static_cast<int32_t>(input->Width()), static_cast<int32_t>(input->Height())};
  const RECT dst = destination_.Enable ? destination_.Rect : area;
  if (!blitSurface(cache_, input, src, target, dst)) return E_INVALIDARG;
  // Turns a 0 to 1 component into a byte, rounding and limiting: 0.5 gives 128 and 1.5 gives 255.
  auto channel = [](float v) { return static_cast<uint32_t>(clamp8(v * 255.0)); };
  // The same floats hold either Y, Cb, Cr or red, green, blue. The YCbCr branch truncates, so 0.5
  // gives 127 there. In the RGB branch blue, index 2, goes into the lowest byte to match the
  // surface's memory order.
  const uint32_t colour = background_.YCbCr ? rgbFromYcbcr(static_cast<int>(background_.RGBA[0] * 255),
                                                           static_cast<int>(background_.RGBA[1] * 255),
                                                           static_cast<int>(background_.RGBA[2] * 255))
                                            : channel(background_.RGBA[2]) | (channel(background_.RGBA[1]) << 8) |
                                                  (channel(background_.RGBA[0]) << 16) | 0xFF000000u;
  paintBackground(target, area, dst, colour);
  return S_OK;
}

}  // namespace vutil::platform
