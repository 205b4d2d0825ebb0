/*
 * Converts and scales frames with a DXVA-HD video processor on the Direct3D 9 device that the base
 * class creates. init reads the format lists from the DXVA-HD device, creates the first processor
 * it offers and loads the starting state. Unlike a parameter block passed with each blit,
 * rectangles, colour spaces and formats live inside the processor: setupProcessor,
 * setSurfaceFormat and setSourceRect push them there, and present supplies just the input surface
 * that begin created.
 */
#include "media/render/dxvahd_display.h"

#include "foundation/log.h"

namespace vmedia::render {

namespace vp = vutil::platform;
using vp::FAILED;
using vp::SUCCEEDED;

namespace {

constexpr const char* kTag = "DXVAHDDisplay";
// Playback, RGB range 16-235, BT.601 (output); video, BT.601 (input).
constexpr uint32_t kOutputColourSpace = 2;
constexpr uint32_t kInputColourSpace = 2;

vp::RECT toRect(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The size passed on is that of T, so data must be exactly the structure that belongs to state;
// the compiler does not check that the two match.
template <typename T>
vp::HRESULT bltState(vp::IDXVAHD_VideoProcessor* p, vp::DXVAHD_BLT_STATE state, const T& data) {
  return p->SetVideoProcessBltState(state, sizeof(T), &data);
}

// Stream 0 is the only one used, and present enables that same single stream.
template <typename T>
vp::HRESULT streamState(vp::IDXVAHD_VideoProcessor* p, vp::DXVAHD_STREAM_STATE state, const T& data) {
  return p->SetVideoProcessStreamState(0, state, sizeof(T), &data);
}

}  // namespace

DXVAHDDisplay::~DXVAHDDisplay() { DXVAHDDisplay::uninit(); }

int DXVAHDDisplay::init(vp::NativeWindow window) {
  Display::init(window);
  if (loadDwmApi() == -1) return -1;
  if (createDevice() != 0) {
    uninit();
    return -1;
  }
  content_ = vp::DXVAHD_CONTENT_DESC{};
  content_.InputFrameFormat = vp::DXVAHD_FRAME_FORMAT_PROGRESSIVE;
  content_.InputFrameRate = {30, 1};
  // The input size is a fixed 4096x2160 whatever the frames measure, while the output size is the
  // client area at the time of init.
  content_.InputWidth = 4096;
  content_.InputHeight = 2160;
  content_.OutputFrameRate = {30, 1};
  content_.OutputWidth = static_cast<uint32_t>(clientWidth_);
  content_.OutputHeight = static_cast<uint32_t>(clientHeight_);
  vp::IDirect3DDevice9Ex* device = nullptr;
  vp::HANDLE handle = nullptr;
  if (!lockDevice(&device, &handle, true)) return -1;
  const vp::HRESULT hr =
      vp::DXVAHD_CreateDevice(device, &content_, vp::DXVAHD_DEVICE_USAGE_PLAYBACK_NORMAL, nullptr, &hdDevice_);
  // The Direct3D device is borrowed just for creating hdDevice_ and given back before the result
  // is looked at, so a failed creation returns it too.
  unlockDevice(device, handle);
  // The order matters: hdDevice_ may be used only once hr is known to be a success. A device that
  // takes no input streams is refused, as present needs one.
  bool ok = SUCCEEDED(hr) && SUCCEEDED(hdDevice_->GetVideoProcessorDeviceCaps(&caps_)) && caps_.MaxInputStreams != 0;
  if (ok) {
    // Both lists are sized from the counts in caps_, which must therefore have been read first.
    std::vector<vp::D3DFORMAT> inputs(caps_.InputFormatCount);
    std::vector<vp::D3DFORMAT> outputs(caps_.OutputFormatCount);
    ok = SUCCEEDED(hdDevice_->GetVideoProcessorInputFormats(caps_.InputFormatCount, inputs.data())) &&
         SUCCEEDED(hdDevice_->GetVideoProcessorOutputFormats(caps_.OutputFormatCount, outputs.data()));
    inputFormats_.assign(inputs.begin(), inputs.end());
    outputFormats_.assign(outputs.begin(), outputs.end());
  }
  ok = ok && hasFormat(true, vp::D3DFMT_X8R8G8B8) == 0;
  // After an earlier failure the vector is empty, so caps_ is not relied on; the empty check also
  // guards the use of processors[0] below.
  std::vector<vp::DXVAHD_VPCAPS> processors(ok ? caps_.VideoProcessorCount : 0);
  ok = ok && !processors.empty() &&
       SUCCEEDED(hdDevice_->GetVideoProcessorCaps(caps_.VideoProcessorCount, processors.data()));
  ok = ok && SUCCEEDED(hdDevice_->CreateVideoProcessor(&processors[0].VPGuid, &processor_));
  ok = ok && setupProcessor() == 0;
  if (!ok) {
    uninit();
    return -1;
  }
  chooseSurfaceFormat();
  return 0;
}

// Stops at the first state the processor refuses and returns -1. Destination and target rectangle
// both start as the whole client area, so the picture fills the window until setSourceRect narrows
// it.
int DXVAHDDisplay::setupProcessor() {
  if (processor_ == nullptr) return -1;
  const vp::RECT client = clientRect();
  if (FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_ALPHA, vp::DXVAHD_STREAM_STATE_ALPHA_DATA{true, 1.0f})))
    return -1;
  if (FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_SOURCE_RECT,
                         vp::DXVAHD_RECT_DATA{true, toRect(sourceRect_)})))
    return -1;
  if (FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_DESTINATION_RECT, vp::DXVAHD_RECT_DATA{true, client})))
    return -1;
  if (FAILED(bltState(processor_, vp::DXVAHD_BLT_STATE_TARGET_RECT, vp::DXVAHD_RECT_DATA{true, client}))) return -1;
  if (FAILED(bltState(processor_, vp::DXVAHD_BLT_STATE_OUTPUT_COLOR_SPACE,
                      vp::DXVAHD_COLOR_SPACE_DATA{kOutputColourSpace})))
    return -1;
  if (FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_INPUT_COLOR_SPACE,
                         vp::DXVAHD_COLOR_SPACE_DATA{kInputColourSpace})))
    return -1;
  vp::DXVAHD_BLT_STATE_BACKGROUND_COLOR_DATA background;
  background.YCbCr = false;
  background.RGBA[3] = 1.0f;
  if (FAILED(bltState(processor_, vp::DXVAHD_BLT_STATE_BACKGROUND_COLOR, background))) return -1;
  return 0;
}

// Takes only a non-zero code from the input list. Before a processor exists the code is just
// recorded; afterwards the processor must accept it first, so a refusal leaves surfaceFormat_
// unchanged. A surface that already exists keeps its format, and the new code applies to the next
// one begin creates.
int DXVAHDDisplay::setSurfaceFormat(uint32_t code) {
  if (code == 0 || hasFormat(false, code) != 0) return -1;
  if (hdDevice_ != nullptr && processor_ != nullptr) {
    if (FAILED(hdDevice_->GetVideoProcessorDeviceCaps(&caps_))) return -1;
    if (FAILED(
            streamState(processor_, vp::DXVAHD_STREAM_STATE_D3DFORMAT, vp::DXVAHD_STREAM_STATE_D3DFORMAT_DATA{code})))
      return -1;
    if (FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_FRAME_FORMAT,
                           vp::DXVAHD_STREAM_STATE_FRAME_FORMAT_DATA{vp::DXVAHD_FRAME_FORMAT_PROGRESSIVE})))
      return -1;
  }
  surfaceFormat_ = code;
  return 0;
}

// Returns at once while a surface exists. A new one takes the size of the source rectangle and the
// current surfaceFormat_, with no second format tried if creation fails.
int DXVAHDDisplay::begin() {
  if (hdDevice_ == nullptr) return -1;
  if (surface_ != nullptr) return 0;
  const vp::HRESULT hr =
      hdDevice_->CreateVideoSurface(static_cast<uint32_t>(sourceRect_.right - sourceRect_.left),
                                    static_cast<uint32_t>(sourceRect_.bottom - sourceRect_.top), surfaceFormat_,
                                    caps_.InputPool, 0, vp::DXVAHD_SURFACE_TYPE_VIDEO_INPUT, 1, &surface_, nullptr);
  if (SUCCEEDED(hr)) return 0;
  // Other codes log an empty text, so the number in hr is what identifies them.
  const char* message = hr == vp::E_INVALIDARG              ? "E_INVALIDARG One or more arguments are invalid."
                        : hr == vp::D3DERR_OUTOFVIDEOMEMORY ? "D3DERR_OUTOFVIDEOMEMORY 显存不足."
                                                            : "";
  vutil::logPrint(vutil::kLogError, kTag, "[%p] CreateVideoSurface Fail hr=%ld ErrMsg:%s", static_cast<void*>(this),
                  static_cast<long>(hr), message);
  return -1;
}

int DXVAHDDisplay::present() {
  if (processor_ == nullptr) return -1;
  return presentWith([this](vp::IDirect3DSurface9* target) {
    vp::DXVAHD_STREAM_DATA stream;
    stream.Enable = true;
    stream.OutputIndex = 0;
    // Each blit stands alone: the input is progressive, so no past or future frames are supplied
    // and both indexes stay at 0.
    stream.InputFrameOrField = 0;
    stream.PastFrames = 0;
    stream.FutureFrames = 0;
    stream.pInputSurface = surface_;
    return processor_->VideoProcessBltHD(target, 0, 1, &stream);
  });
}

int DXVAHDDisplay::resize(int width, int height) { return resizeSource(width, height, processor_ != nullptr); }

// Needs a live processor, since the rectangles are stored there and not in this object. The source
// is set before the destination, so when only the destination is refused the new source is already
// in force.
int DXVAHDDisplay::setSourceRect(const ViewRects& rects) {
  PixelRect source;
  if (!sourcePixels(rects, &source)) return -1;
  if (processor_ == nullptr ||
      FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_SOURCE_RECT, vp::DXVAHD_RECT_DATA{true, toRect(source)})))
    return -1;
  if (keepsDestination(rects)) return 0;
  const vp::RECT dest = toRect(destRectPixels(rects, clientWidth_, clientHeight_));
  return FAILED(streamState(processor_, vp::DXVAHD_STREAM_STATE_DESTINATION_RECT, vp::DXVAHD_RECT_DATA{true, dest}))
             ? -1
             : 0;
}

// Releases in the reverse order of creation: processor, DXVA-HD device, then the Direct3D device
// both depend on. init calls this after a failure at almost any stage, so either pointer may still
// be null.
void DXVAHDDisplay::uninit() {
  DXVADisplay::uninit();
  vp::safeRelease(&processor_);
  vp::safeRelease(&hdDevice_);
  releaseDevice();
}

}  // namespace vmedia::render
