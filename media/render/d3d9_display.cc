/*
 * Shows video frames in a window through a Direct3D 9Ex device shared by way of a DXVA2 device
 * manager. displayFrame either borrows the surface inside a hardware sample or converts the frame
 * into the display's own surface, then presents it. presentWith has a caller's blit fill a
 * render-target texture and draws that texture as a quad whose corner order carries rotation and
 * mirroring. directMode_ records whether surface_ is borrowed or owned, and every release of
 * surface_ depends on it. Presenting and resetting reach the device through lockDevice, and each
 * successful lock must be paired with unlockDevice.
 */
#include "media/render/d3d9_display.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "foundation/log.h"
#include "media/formats/frame_convert.h"
#include "platform/display_adapter.h"
#include "standins/mf/mf.h"

namespace vmedia::render {

namespace vp = vutil::platform;
using vp::FAILED;
using vp::SUCCEEDED;

namespace {

constexpr const char* kTag = "DXVADisplay";
// The value of Frame::format that sends displayFrame down the direct path, where the sample's own
// surface is presented without an upload.
constexpr int32_t kOwnHwSample = 16;
constexpr uint32_t kQuadBytes = 4 * sizeof(vp::QuadVertex);

// Process-wide cached answer, so that asking per frame does not list the adapters again. The
// constant initialiser takes effect before any dynamic one runs, so the store made during loading
// is not overwritten.
std::atomic<bool> gAmdAdapter{false};

// Evaluated while the library loads, as the displays read it per frame.
const bool gAmdAdapterEvaluated = [] {
  gAmdAdapter.store(hasAmdAdapter());
  return true;
}();

}  // namespace

// Without Direct3D the list holds one placeholder with vendor 0 instead of being empty. An adapter
// whose identifier cannot be read is left out, so a position in the list need not equal the
// adapter's ordinal.
std::vector<D3dAdapterInfo> listD3dAdapters() {
  vp::IDirect3D9Ex* d3d = vp::Direct3DCreate9(vp::D3D_SDK_VERSION);
  if (d3d == nullptr) return {{"Unknown", 0}};
  std::vector<D3dAdapterInfo> adapters;
  const uint32_t count = d3d->GetAdapterCount();
  for (uint32_t i = 0; i < count; ++i) {
    vp::D3DADAPTER_IDENTIFIER9 identifier;
    if (SUCCEEDED(d3d->GetAdapterIdentifier(i, 0, &identifier))) {
      adapters.push_back({identifier.Description, identifier.VendorId});
    }
  }
  d3d->Release();
  return adapters;
}

bool hasAmdAdapter() {
  // Without a test's adapter list the machine's own display controllers
  // decide (sysfs, or the display-adapter override).
  if (vp::graphicsKnobs().adapters.empty()) return vp::HasAmdDisplayAdapter();
  for (const D3dAdapterInfo& a : listD3dAdapters()) {
    if (vp::IsAmdAdapter(a.vendorId, a.description)) return true;
  }
  return false;
}

bool amdAdapterPresent() {
  (void)gAmdAdapterEvaluated;
  return gAmdAdapter.load();
}

// Replaces the cached answer for the whole process. A display's surface format follows it only
// when chooseSurfaceFormat next runs.
void refreshAmdAdapterPresent() { gAmdAdapter.store(hasAmdAdapter()); }

// In direct mode surface_ belongs to the sample being shown, so releasing it here would drop a
// reference the display does not own.
DXVADisplay::~DXVADisplay() {
  if (!directMode_) vp::safeRelease(&surface_);
  releaseDevice();
}

// Needs window_ and the client size set beforehand, since the render target is made in that size.
// After CreateDeviceEx the steps are chained through ok: the first failure skips the rest, and
// releaseDevice then drops whatever was built before -1 is returned.
int DXVADisplay::createDevice() {
  vp::HRESULT hr = vp::Direct3DCreate9Ex(vp::D3D_SDK_VERSION, &d3d_);
  if (FAILED(hr) || d3d_ == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "Direct3DCreate9Ex failed hr=%ld", static_cast<long>(hr));
    return -1;
  }
  presentParameters_ = vp::D3DPRESENT_PARAMETERS{};
  // In windowed mode, zero width and height make Direct3D take the size of the window's client
  // area.
  presentParameters_.BackBufferWidth = 0;
  presentParameters_.BackBufferHeight = 0;
  presentParameters_.BackBufferFormat = vp::D3DFMT_X8R8G8B8;
  presentParameters_.BackBufferCount = 1;
  presentParameters_.MultiSampleType = 0;
  presentParameters_.SwapEffect = vp::D3DSWAPEFFECT_DISCARD;
  presentParameters_.hDeviceWindow = window_;
  presentParameters_.Windowed = true;
  presentParameters_.EnableAutoDepthStencil = false;
  presentParameters_.Flags = vp::D3DPRESENTFLAG_VIDEO;
  presentParameters_.PresentationInterval = vp::D3DPRESENT_INTERVAL_ONE;

  vp::D3DCAPS9 caps;
  // Software vertex processing is the fallback when the caps cannot be read or lack hardware
  // transform. The pure-device flag is added only to the hardware variant, because Direct3D does
  // not accept it together with software processing.
  uint32_t behaviour =
      vp::D3DCREATE_SOFTWARE_VERTEXPROCESSING | vp::D3DCREATE_MULTITHREADED | vp::D3DCREATE_FPU_PRESERVE;
  if (SUCCEEDED(d3d_->GetDeviceCaps(vp::D3DADAPTER_DEFAULT, vp::D3DDEVTYPE_HAL, &caps)) &&
      (caps.DevCaps & vp::D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0) {
    behaviour = vp::D3DCREATE_HARDWARE_VERTEXPROCESSING | vp::D3DCREATE_MULTITHREADED | vp::D3DCREATE_FPU_PRESERVE;
    if ((caps.DevCaps & vp::D3DDEVCAPS_PUREDEVICE) != 0) behaviour |= vp::D3DCREATE_PUREDEVICE;
  }
  bool ok = true;
  hr = d3d_->CreateDeviceEx(vp::D3DADAPTER_DEFAULT, vp::D3DDEVTYPE_HAL, window_, behaviour, &presentParameters_,
                            nullptr, &device_);
  if (FAILED(hr)) {
    vutil::logPrint(vutil::kLogError, kTag, "CreateDeviceEx failed hr=%ld dwError=%ld hwnd=%p", static_cast<long>(hr),
                    static_cast<long>(errno), window_);
    ok = false;
  }
  if (ok) {
    hr = vp::DXVA2CreateDirect3DDeviceManager9(&resetToken_, &deviceManager_);
    if (FAILED(hr) || deviceManager_ == nullptr) {
      vutil::logPrint(vutil::kLogError, kTag, "DXVA2CreateDirect3DDeviceManager9 failed hr=%ld dwError=%ld",
                      static_cast<long>(hr), static_cast<long>(errno));
      ok = false;
    }
  }
  // Hands the device to the manager under the token it issued; lockDevice can obtain the device
  // only after this.
  ok = ok && SUCCEEDED(deviceManager_->ResetDevice(device_, resetToken_));
  ok = ok && SUCCEEDED(device_->CreateTexture(static_cast<uint32_t>(clientWidth_), static_cast<uint32_t>(clientHeight_),
                                              1, vp::D3DUSAGE_RENDERTARGET, vp::D3DFMT_X8R8G8B8, vp::D3DPOOL_DEFAULT,
                                              &texture_, nullptr));
  ok = ok && SUCCEEDED(device_->CreateVertexBuffer(kQuadBytes, 0, 0, vp::D3DPOOL_DEFAULT, &vertexBuffer_, nullptr));
  ok = ok && fillVertices() == 0;
  // XYZRHW marks the positions as already being in window pixels, so no transform is applied to
  // what fillVertices writes.
  ok = ok && SUCCEEDED(device_->SetFVF(vp::D3DFVF_XYZRHW | vp::D3DFVF_DIFFUSE | vp::D3DFVF_TEX1));
  ok = ok && SUCCEEDED(device_->SetTexture(0, texture_));
  ok = ok && SUCCEEDED(device_->SetStreamSource(0, vertexBuffer_, 0, sizeof(vp::QuadVertex)));
  if (!ok) {
    releaseDevice();
    return -1;
  }
  return 0;
}

// Writes the quad's four vertices. Texture corners stay fixed and the window corner given to each
// vertex varies with transformType_, so a rotation or mirror costs no extra drawing. It must run
// again whenever the client size or the transform type changes.
int DXVADisplay::fillVertices() {
  if (vertexBuffer_ == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "pD3DVertexBuffer not configured");
    return -1;
  }
  const float w = static_cast<float>(clientWidth_);
  const float h = static_cast<float>(clientHeight_);
  const float corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  static constexpr float kTexture[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Window corner of each vertex, by transform type: none, 90 degrees
  // clockwise, 180, 90 counter-clockwise, mirror left-right, mirror
  // top-bottom, mirror about the main diagonal.
  static constexpr int kOrders[7][4] = {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2},
                                        {1, 0, 3, 2}, {3, 2, 1, 0}, {0, 3, 2, 1}};
  // Types outside 1 to 6 fall back to the untransformed order, which also keeps the index inside
  // the table.
  const int* order = kOrders[transformType_ >= 1 && transformType_ <= 6 ? transformType_ : 0];
  void* data = nullptr;
  if (FAILED(vertexBuffer_->Lock(0, 0, &data, 0))) return -1;
  auto* v = static_cast<vp::QuadVertex*>(data);
  for (int i = 0; i < 4; ++i) {
    // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift lines texels up
    // with pixels. With type 1 in an 800 x 600 window, vertex 0 (texture 0, 0) takes corner 1 and
    // lands at (799.5, -0.5): the picture's top left moves to the top right, a clockwise quarter
    // turn.
    v[i] = vp::QuadVertex{corners[order[i]][0] - 0.5f,
                          corners[order[i]][1] - 0.5f,
                          0.0f,
                          1.0f,
                          0xFFFFFFFFu,
                          kTexture[i][0],
                          kTexture[i][1]};
  }
  vertexBuffer_->Unlock();
  return 0;
}

// On success the caller holds the device lock, a device reference and an open handle, and returns
// all three through unlockDevice. With block set, the call waits for another holder of the lock
// instead of failing.
bool DXVADisplay::lockDevice(vp::IDirect3DDevice9Ex** device, vp::HANDLE* handle, bool block) {
  if (deviceManager_ == nullptr) return false;
  *handle = nullptr;
  if (FAILED(deviceManager_->OpenDeviceHandle(handle))) return false;
  vp::HRESULT hr = deviceManager_->TestDevice(*handle);
  // A handle opened before the manager was given a new device is stale for good. It is closed and
  // opened afresh once; a second failure is reported to the caller.
  if (hr == vp::DXVA2_E_NEW_VIDEO_DEVICE) {
    deviceManager_->CloseDeviceHandle(*handle);
    if (FAILED(deviceManager_->OpenDeviceHandle(handle))) return false;
    hr = deviceManager_->TestDevice(*handle);
  }
  if (SUCCEEDED(hr)) hr = deviceManager_->LockDevice(*handle, device, block);
  if (FAILED(hr)) {
    deviceManager_->CloseDeviceHandle(*handle);
    *handle = nullptr;
    return false;
  }
  return true;
}

bool DXVADisplay::unlockDevice(vp::IDirect3DDevice9Ex* device, vp::HANDLE handle) {
  if (device != nullptr) device->Release();
  const bool unlocked = SUCCEEDED(deviceManager_->UnlockDevice(handle, false));
  // The close comes first in the expression so that it runs even when unlocking failed; otherwise
  // the handle would leak.
  return SUCCEEDED(deviceManager_->CloseDeviceHandle(handle)) && unlocked;
}

// Takes the device lock itself, so a caller already holding it gives it up first, as presentWith
// does.
int DXVADisplay::resetDevice() {
  if (device_ == nullptr) return -1;
  presentParameters_.BackBufferWidth = 0;
  presentParameters_.BackBufferHeight = 0;
  vp::IDirect3DDevice9Ex* device = nullptr;
  vp::HANDLE handle = nullptr;
  if (!lockDevice(&device, &handle, true)) return -1;
  // Reset may write actual values back into its argument. The copy keeps the zero sizes in
  // presentParameters_ as they are.
  vp::D3DPRESENT_PARAMETERS copy = presentParameters_;
  const vp::HRESULT hr = device->Reset(&copy);
  unlockDevice(device, handle);
  if (FAILED(hr)) {
    vutil::logPrint(vutil::kLogError, kTag, "pD3DD9Ex->Reset failed hr=%ld", static_cast<long>(hr));
    return -1;
  }
  return 0;
}

// Releases resources before the manager and device they came from, and the Direct3D object last.
// surface_ is not touched here; the destructor deals with it beforehand.
void DXVADisplay::releaseDevice() {
  vp::safeRelease(&texture_);
  vp::safeRelease(&vertexBuffer_);
  vp::safeRelease(&deviceManager_);
  vp::safeRelease(&device_);
  vp::safeRelease(&d3d_);
}

// With an AMD adapter YUY2 is the only format tried. Otherwise YV12 comes first and YUY2 is used
// if that fails.
int DXVADisplay::chooseSurfaceFormat() {
  if (amdAdapterPresent()) return setSurfaceFormat(vp::kFourccYUY2);
  if (setSurfaceFormat(vp::kFourccYV12) == 0) return 0;
  return setSurfaceFormat(vp::kFourccYUY2);
}

// Returns -1 without drawing when the client area is empty, as in a minimised window. A change of
// frame size is passed to resize before either path runs.
int DXVADisplay::displayFrame(Frame* frame) {
  vp::WindowRect rect;
  if (frame == nullptr || !vp::getClientRect(window_, &rect) || rect.Width() == 0 || rect.Height() == 0) return -1;
  if (frame->Width() != sourceRect_.right - sourceRect_.left ||
      frame->Height() != sourceRect_.bottom - sourceRect_.top) {
    resize(frame->Width(), frame->Height());
  }
  if (frame->format == kOwnHwSample) {
    if (!directMode_) {
      // The owned surface must go before directMode_ is set, because from then on surface_ counts
      // as borrowed and is no longer released.
      vp::safeRelease(&surface_);
      directMode_ = true;
      setSurfaceFormat(vp::kFourccNV12);
    }
    vutil::Mutex* lock = frame->SampleLock();
    if (lock == nullptr) return -1;
    // Held until the method returns, so the sample cannot be exchanged under this lock while its
    // surface is being presented.
    vutil::MutexLock held(*lock);
    auto* sample = dynamic_cast<vp::IMFSample*>(frame->MFSample());
    if (sample == nullptr) return -1;
    vp::IMFMediaBuffer* buffer = nullptr;
    vp::IDirect3DSurface9* surface = nullptr;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return -1;
    int result = -1;
    if (SUCCEEDED(vp::MFGetService(buffer, vp::MR_BUFFER_SERVICE, vp::IID_IDirect3DSurface9,
                                   reinterpret_cast<void**>(&surface)))) {
      // surface_ is lent only for the duration of present() and cleared before the reference is
      // released, so no later call sees a dangling pointer.
      surface_ = surface;
      result = present();
      surface_ = nullptr;
      surface->Release();
    }
    buffer->Release();
    return result;
  }
  if (directMode_) {
    surface_ = nullptr;
    directMode_ = false;
    chooseSurfaceFormat();
  }
  if (begin() == -1) return -1;
  if (upload(frame) != 0) return -1;
  return present();
}

// Converts the frame into the owned surface at the surface's size. A format other than YV12 or
// YUY2 leaves result at -1, but the surface is still unlocked on the way out.
int DXVADisplay::upload(Frame* frame) {
  if (surface_ == nullptr || frame == nullptr) return -1;
  vp::D3DLOCKED_RECT locked;
  if (FAILED(surface_->LockRect(&locked, nullptr, vp::D3DLOCK_NOSYSLOCK))) return -1;
  const int width = static_cast<int>(surface_->Width());
  const int height = static_cast<int>(surface_->Height());
  auto* bits = static_cast<uint8_t*>(locked.pBits);
  int result = -1;
  if (surfaceFormat_ == vp::kFourccYV12) {
    result = copyI420ToYV12(frame->avFrame, bits, width, height, locked.Pitch);
  } else if (surfaceFormat_ == vp::kFourccYUY2) {
    // YUYV is packed, so one plane is enough: 1920 pixels take 3840 bytes, and the pitch may be
    // larger.
    uint8_t* planes[4] = {bits, nullptr, nullptr, nullptr};
    const int pitches[4] = {locked.Pitch, 0, 0, 0};
    result = codec::displayVideoFrame(*frame, width, height, AV_PIX_FMT_YUYV422, planes, pitches) == 0 ? 0 : -1;
  }
  if (FAILED(surface_->UnlockRect())) return -1;
  return result;
}

// The client size is refreshed first because the new render target and the vertices are both
// computed from it. A failed reset does not stop the remaining steps.
int DXVADisplay::updateLayout() {
  refreshClientSize();
  resetDevice();
  setupProcessor();
  if (device_ != nullptr) {
    vp::safeRelease(&texture_);
    if (SUCCEEDED(device_->CreateTexture(static_cast<uint32_t>(clientWidth_), static_cast<uint32_t>(clientHeight_), 1,
                                         vp::D3DUSAGE_RENDERTARGET, vp::D3DFMT_X8R8G8B8, vp::D3DPOOL_DEFAULT, &texture_,
                                         nullptr))) {
      // Texture stage 0 keeps referring to the old texture until another is set, so the new one
      // has to be bound here.
      device_->SetTexture(0, texture_);
    }
  }
  fillVertices();
  reapplyZoom();
  applyView();
  redraw();
  return 0;
}

int DXVADisplay::setTransformType(const int& type) {
  if (type == transformType_) return 0;
  transformType_ = type;
  return updateLayout() == -1 ? -1 : 0;
}

// Keeps the rectangle's left and top and moves the other two edges. The owned surface is dropped
// because it was made for the former size; negative sizes are refused, zero is accepted.
int DXVADisplay::resizeSource(int width, int height, bool withProcessor) {
  if (width < 0 || height < 0) return -1;
  sourceRect_.right = sourceRect_.left + width;
  sourceRect_.bottom = sourceRect_.top + height;
  if (!directMode_) vp::safeRelease(&surface_);
  if (withProcessor) {
    reapplyZoom();
    applyView();
  }
  return 0;
}

bool DXVADisplay::sourcePixels(const ViewRects& rects, PixelRect* out) const {
  *out = sourceRectPixels(rects, sourceRect_.right - sourceRect_.left, sourceRect_.bottom - sourceRect_.top);
  return out->right > out->left && out->bottom > out->top;
}

void DXVADisplay::uninit() {
  Display::uninit();
  if (!directMode_) vp::safeRelease(&surface_);
  surface_ = nullptr;
}

// Runs blit on the render target, draws the quad and presents, all under the device lock. Result
// starts at -1, so a missing target, a failed step or an unexpected device state counts as
// failure; a lost device alone yields 0 without drawing.
int DXVADisplay::presentWith(const std::function<vp::HRESULT(vp::IDirect3DSurface9*)>& blit) {
  if (surface_ == nullptr) return -1;
  vp::IDirect3DDevice9Ex* device = nullptr;
  vp::HANDLE handle = nullptr;
  if (!lockDevice(&device, &handle, true)) return -1;
  int result = -1;
  device->BeginScene();
  vp::IDirect3DSurface9* target = nullptr;
  bool draw = texture_ != nullptr && SUCCEEDED(texture_->GetSurfaceLevel(0, &target));
  const vp::HRESULT level = device->TestCooperativeLevel();
  if (level == vp::D3DERR_DEVICELOST) {
    // Skipped, not failed: the device comes back and the next frame draws.
    draw = false;
    result = 0;
  } else if (level == vp::D3DERR_DEVICENOTRESET) {
    // The scene is ended and the lock returned before resetDevice, which locks for itself.
    // Afterwards device and handle are obtained anew, and a new scene is begun for the drawing
    // below.
    device->EndScene();
    unlockDevice(device, handle);
    device = nullptr;
    const int reset = resetDevice();
    if (reset != 0 || !lockDevice(&device, &handle, true)) {
      vp::safeRelease(&target);
      return reset != 0 ? reset : -1;
    }
    device->BeginScene();
  } else if (FAILED(level)) {
    draw = false;
  }
  if (draw) {
    bool ok = SUCCEEDED(blit(target));
    updatePresentParameters();
    // Four vertices as a fan give two triangles, 0-1-2 and 0-2-3, covering the client area. The
    // draw is skipped when the blit failed.
    ok = ok && SUCCEEDED(device->DrawPrimitive(vp::D3DPT_TRIANGLEFAN, 0, 2));
    device->EndScene();
    // Present belongs outside the scene, hence after EndScene. The null arguments show the whole
    // back buffer in the device's own window.
    ok = ok && SUCCEEDED(device->Present(nullptr, nullptr, nullptr, nullptr));
    result = ok ? 0 : -1;
  } else {
    device->EndScene();
  }
  vp::safeRelease(&target);
  unlockDevice(device, handle);
  return result;
}

}  // namespace vmedia::render
