/*
 * Converts and scales frames with a DXVA2 video processor on the Direct3D 9 device that the base
 * class creates. init opens the processor service and tries the offered processors until one can
 * be set up. setupProcessor fills blt_ and sample_, the parameter blocks that setSourceRect later
 * edits and present hands to the processor. begin creates the input surface that present reads, so
 * it has to succeed before a frame can be shown.
 */
#include "media/render/dxva2_display.h"

#include <algorithm>

#include "foundation/log.h"

namespace vmedia::render {

namespace vp = vutil::platform;
using vp::FAILED;
using vp::SUCCEEDED;

namespace {

constexpr const char* kTag = "DXVA2Display";

vp::RECT toRect(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Chroma siting MPEG-2, range 16-235, dim lighting, BT.709 primaries and
// transfer, on top of what f already says.
void setVideoFields(vp::DXVA2_ExtendedFormat& f) {
  f.VideoChromaSubsampling = vp::DXVA2_VideoChromaSubsampling_MPEG2;
  f.NominalRange = vp::DXVA2_NominalRange_16_235;
  f.VideoLighting = vp::DXVA2_VideoLighting_dim;
  f.VideoPrimaries = vp::DXVA2_VideoPrimaries_BT709;
  f.VideoTransferFunction = vp::DXVA2_VideoTransFunc_709;
}

}  // namespace

DXVA2Display::~DXVA2Display() { DXVA2Display::uninit(); }

int DXVA2Display::init(vp::NativeWindow window) {
  Display::init(window);
  if (loadDwmApi() == -1) return -1;
  bool ok = createDevice() == 0;
  if (ok) {
    ok = SUCCEEDED(vp::DXVA2CreateVideoService(device_, vp::IID_IDirectXVideoProcessorService,
                                               reinterpret_cast<void**>(&service_)));
  }
  if (ok) {
    description_ = vp::DXVA2_VideoDesc{};
    // One fixed description, progressive NV12 up to 4096x2160 at 30 frames a second, is used for
    // every query and for creating the processor. The real picture size enters only through
    // sourceRect_, in begin and the sample rectangles.
    description_.SampleWidth = 4096;
    description_.SampleHeight = 2160;
    description_.SampleFormat.SampleFormat = vp::DXVA2_SampleProgressiveFrame;
    description_.SampleFormat.VideoTransferMatrix = vp::DXVA2_VideoTransferMatrix_BT601;
    setVideoFields(description_.SampleFormat);
    description_.Format = vp::kFourccNV12;
    description_.InputSampleFreq = {30, 1};
    description_.OutputFrameFreq = {30, 1};
    uint32_t count = 0;
    vp::Guid* guids = nullptr;
    ok = SUCCEEDED(service_->GetVideoProcessorDeviceGuids(&description_, &count, &guids));
    bool created = false;
    // The first GUID that yields a working processor wins. A failed or empty enumeration leaves
    // created false, so init then fails as well.
    for (uint32_t i = 0; ok && i < count && !created; ++i) created = createVideoProcessor(guids[i]) == 0;
    // Freed on the failure path too, where guids may still be null, which CoTaskMemFree accepts.
    vp::CoTaskMemFree(guids);
    ok = ok && created;
  }
  if (!ok) {
    uninit();
    return -1;
  }
  chooseSurfaceFormat();
  return 0;
}

// Every step is guarded by ok, so the first failure skips the rest and reaches the one cleanup
// block at the end. Ranges are asked for only when the capabilities announce the control or
// filter, since a processor without them is still acceptable.
int DXVA2Display::createVideoProcessor(const vp::Guid& guid) {
  uint32_t count = 0;
  vp::D3DFORMAT* targets = nullptr;
  const vp::HRESULT hr = service_->GetVideoProcessorRenderTargets(guid, &description_, &count, &targets);
  if (FAILED(hr) || targets == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "CreateDXVA2VP GetVideoProcessorRenderTargets Fail hr=0X%X",
                    static_cast<unsigned>(hr));
    vp::CoTaskMemFree(targets);
    return -1;
  }
  outputFormats_.assign(targets, targets + count);
  vp::CoTaskMemFree(targets);
  // hasFormat returns 0 for a match. X8R8G8B8 is the render target format in every later call, so
  // a processor that cannot write it is refused here.
  bool ok = hasFormat(true, vp::D3DFMT_X8R8G8B8) == 0;
  if (ok) inputFormats_ = {vp::kFourccNV12};
  ok = ok && SUCCEEDED(service_->GetVideoProcessorCaps(guid, &description_, vp::D3DFMT_X8R8G8B8, &caps_));
  static constexpr uint32_t kProcAmp[4] = {vp::DXVA2_ProcAmp_Brightness, vp::DXVA2_ProcAmp_Contrast,
                                           vp::DXVA2_ProcAmp_Hue, vp::DXVA2_ProcAmp_Saturation};
  for (int i = 0; ok && i < 4; ++i) {
    if ((caps_.ProcAmpControlCaps & kProcAmp[i]) == 0) continue;
    ok = SUCCEEDED(service_->GetProcAmpRange(guid, &description_, vp::D3DFMT_X8R8G8B8, kProcAmp[i], &procAmp_[i]));
  }
  // Property ids run from 1 to 6 for the noise filter and from 7 to 12 for the detail filter: i =
  // 0 asks for 1 and 7, i = 5 for 6 and 12.
  for (int i = 0; ok && i < 6 && (caps_.VideoProcessorOperations & vp::DXVA2_VideoProcess_NoiseFilter) != 0; ++i) {
    ok = SUCCEEDED(service_->GetFilterPropertyRange(guid, &description_, vp::D3DFMT_X8R8G8B8,
                                                    static_cast<uint32_t>(1 + i), &noiseFilter_[i]));
  }
  for (int i = 0; ok && i < 6 && (caps_.VideoProcessorOperations & vp::DXVA2_VideoProcess_DetailFilter) != 0; ++i) {
    ok = SUCCEEDED(service_->GetFilterPropertyRange(guid, &description_, vp::D3DFMT_X8R8G8B8,
                                                    static_cast<uint32_t>(7 + i), &detailFilter_[i]));
  }
  ok = ok && SUCCEEDED(service_->CreateVideoProcessor(guid, &description_, vp::D3DFMT_X8R8G8B8, 1, &processor_));
  ok = ok && setupProcessor() == 0;
  if (!ok) {
    // Only what this attempt made: the next GUID runs on the same device.
    outputFormats_.clear();
    inputFormats_.clear();
    vp::safeRelease(&processor_);
    return -1;
  }
  return 0;
}

// Resets the parameters to the whole client area, the current source rectangle and each control's
// default. Nothing reaches the processor here; the blocks are read at the next blit.
int DXVA2Display::setupProcessor() {
  const vp::RECT client = clientRect();
  blt_.TargetRect = client;
  blt_.ConstrictionWidth = clientWidth_;
  blt_.ConstrictionHeight = clientHeight_;
  blt_.DestFormat = vp::DXVA2_ExtendedFormat{};
  blt_.DestFormat.SampleFormat = vp::DXVA2_SampleProgressiveFrame;
  blt_.DestFormat.NominalRange = vp::DXVA2_NominalRange_16_235;
  // The order is Cr, Cb, Y, alpha in 16 bits each: chroma at its neutral midpoint, very low luma
  // and full alpha.
  blt_.BackgroundColor = {0x8000, 0x8000, 0x0100, 0xFFFF};
  for (int i = 0; i < 4; ++i) blt_.ProcAmpValues[i] = procAmp_[i].DefaultValue;
  for (int i = 0; i < 6; ++i) {
    blt_.NoiseFilter[i] = noiseFilter_[i].DefaultValue;
    blt_.DetailFilter[i] = detailFilter_[i].DefaultValue;
  }
  // Alpha is 16.16 fixed point, so 1 << 16 = 65536 means 1.0, fully opaque.
  blt_.Alpha.Value = 1 << 16;
  sample_.SrcRect = toRect(sourceRect_);
  sample_.DstRect = client;
  sample_.SampleFormat = vp::DXVA2_ExtendedFormat{};
  sample_.SampleFormat.SampleFormat = vp::DXVA2_SampleProgressiveFrame;
  sample_.SampleFormat.VideoTransferMatrix = vp::DXVA2_VideoTransferMatrix_BT601;
  sample_.PlanarAlpha.Value = 1 << 16;
  return 0;
}

// Reuses the surface while one exists; otherwise it makes one as large as the source rectangle, so
// a source of 0, 0, 1920, 1080 gives 1920x1080.
int DXVA2Display::begin() {
  if (service_ == nullptr) return -1;
  if (surface_ != nullptr) return 0;
  const uint32_t width = static_cast<uint32_t>(sourceRect_.right - sourceRect_.left);
  const uint32_t height = static_cast<uint32_t>(sourceRect_.bottom - sourceRect_.top);
  for (;;) {
    const vp::HRESULT hr = service_->CreateSurface(width, height, 0, surfaceFormat_, caps_.InputPool, 0,
                                                   vp::DXVA2_VideoProcessorRenderTarget, &surface_, nullptr);
    if (SUCCEEDED(hr)) return 0;
    vutil::logPrint(vutil::kLogError, kTag, "CreateSurface inputStreamFormat %d Fail hr=%ld",
                    static_cast<int>(surfaceFormat_), static_cast<long>(hr));
    if (surfaceFormat_ == vp::kFourccYUY2) return -1;
    // The fallback is kept in the member, so later surfaces start with YUY2 at once. The loop
    // therefore makes at most two attempts: the chosen format, then YUY2.
    surfaceFormat_ = vp::kFourccYUY2;
  }
}

int DXVA2Display::present() {
  if (processor_ == nullptr) return -1;
  return presentWith([this](vp::IDirect3DSurface9* target) {
    setVideoFields(sample_.SampleFormat);
    blt_.DestFormat.VideoLighting = vp::DXVA2_VideoLighting_dim;
    blt_.DestFormat.VideoPrimaries = vp::DXVA2_VideoPrimaries_BT709;
    blt_.DestFormat.VideoTransferFunction = vp::DXVA2_VideoTransFunc_709;
    blt_.DestFormat.VideoChromaSubsampling = 0;
    blt_.DestFormat.VideoTransferMatrix = 0;
    // Times count 100 ns units, so the sample lasts from 33 ms to 66 ms and the target time falls
    // on its start. The values can stay the same for every frame because each blit carries just
    // one sample and uses no earlier ones.
    sample_.Start = 330000;
    sample_.End = 660000;
    blt_.TargetFrame = 330000;
    sample_.SrcSurface = surface_;
    const vp::HRESULT hr = processor_->VideoProcessBlt(target, &blt_, &sample_, 1, nullptr);
    // sample_ borrows surface_ for the length of the blit only; clearing it keeps no stale pointer
    // behind once the surface is released.
    sample_.SrcSurface = nullptr;
    return hr;
  });
}

int DXVA2Display::resize(int width, int height) { return resizeSource(width, height, processor_ != nullptr); }

// Changes only sample_, so a new view shows at the next present. A rectangle that sourcePixels
// refuses leaves both source and destination as they were.
int DXVA2Display::setSourceRect(const ViewRects& rects) {
  PixelRect source;
  if (!sourcePixels(rects, &source)) return -1;
  sample_.SrcRect = toRect(source);
  if (keepsDestination(rects)) return 0;
  sample_.DstRect = toRect(destRectPixels(rects, clientWidth_, clientHeight_));
  return 0;
}

// The processor came from the service and the service from the device, so they are released in the
// reverse order, with the device last. init also comes here after a partial setup, when some of
// these pointers are still null.
void DXVA2Display::uninit() {
  DXVADisplay::uninit();
  vp::safeRelease(&processor_);
  vp::safeRelease(&service_);
  releaseDevice();
}

}  // namespace vmedia::render
