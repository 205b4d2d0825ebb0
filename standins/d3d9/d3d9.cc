/*
 * Runs a small Direct3D 9 device in software. DrawPrimitive samples the bound texture into the
 * back buffer obtained from the PresentTarget, or, for a pixel-for-pixel draw from shared pixels,
 * only remembers the surface in drawnFrom_; Present then shows whichever of the two applies. Draws
 * belong between BeginScene and EndScene, and Present after them. The device manager lends one
 * device to several handles stamped with a generation, which a successful Reset or a replacement
 * outdates. The knobs and the loss state are process-wide.
 */
#include "standins/d3d9/d3d9.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "standins/d3d9/present_target.h"

namespace vutil::platform {

namespace {

std::atomic<int> gLiveSurfaces{0};
// One state for the whole process: all devices see the same loss, and the first successful Reset
// of one of them ends kNotReset for the others too.
std::atomic<int> gDeviceLoss{0};

struct KnobStore {
  std::mutex mutex;
  GraphicsKnobs knobs;
};

// The store is never deleted, so static destruction at exit cannot take the mutex away from a
// thread that still uses it.
KnobStore& knobStore() {
  static KnobStore* store = new KnobStore;  // read by render threads until exit
  return *store;
}

// Adding 63 and clearing the low six bits rounds up: 1 gives 64, 64 stays 64, 65 gives 128.
int align64(uint32_t value) { return static_cast<int>((value + 63u) & ~63u); }

// Row bytes and total bytes of a CPU surface; false for an unknown format.
bool surfaceLayout(uint32_t width, uint32_t height, D3DFORMAT format, int32_t* pitch, size_t* bytes) {
  // For the planar formats an odd height rounds the chroma rows up, so the last luma row keeps its
  // chroma: 100 x 51 has a pitch of 128 and 128 * 51 + 128 * 26 = 9856 bytes.
  switch (format) {
    case kFourccNV12:
    case kFourccYV12:
    case kFourccIYUV:
      // Chroma rows follow at the same pitch; YV12's planes at half of it,
      // so the pitch stays even.
      *pitch = align64(width);
      *bytes = static_cast<size_t>(*pitch) * height + static_cast<size_t>(*pitch) * ((height + 1) / 2);
      return true;
    // Two pixels share four bytes, so an odd width is made even first: 33 becomes 34, which is 68
    // bytes and a pitch of 128.
    case kFourccYUY2:
      *pitch = align64(((width + 1) & ~1u) * 2);
      *bytes = static_cast<size_t>(*pitch) * height;
      return true;
    // Four bytes per pixel: a width of 100 needs 400 bytes and gets a pitch of 448.
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
    case kFourccBGRA:
      *pitch = align64(width * 4);
      *bytes = static_cast<size_t>(*pitch) * height;
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- knobs ----

GraphicsKnobs graphicsKnobs() {
  KnobStore& s = knobStore();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.knobs;
}

void setGraphicsKnobs(const GraphicsKnobs& knobs) {
  KnobStore& s = knobStore();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.knobs = knobs;
}

bool surfaceFormatRefused(D3DFORMAT format) {
  KnobStore& s = knobStore();
  // The search itself runs under the lock, since setGraphicsKnobs may replace the list at the same
  // moment.
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto& refused = s.knobs.refusedSurfaceFormats;
  return std::find(refused.begin(), refused.end(), format) != refused.end();
}

void setDeviceLoss(DeviceLoss state) { gDeviceLoss.store(static_cast<int>(state)); }
DeviceLoss deviceLoss() { return static_cast<DeviceLoss>(gDeviceLoss.load()); }

// ---- surfaces, textures, vertex buffers ----

IDirect3DSurface9* IDirect3DSurface9::Create(uint32_t width, uint32_t height, D3DFORMAT format) {
  int32_t pitch = 0;
  size_t bytes = 0;
  // The limit also keeps the layout sums in range: a 32-bit surface of 16384 x 16384 has a pitch
  // of 65536 and takes 1 GiB.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  if (!surfaceLayout(width, height, format, &pitch, &bytes)) return nullptr;
  return new IDirect3DSurface9(width, height, format, pitch, bytes, nullptr);
}

IDirect3DSurface9* IDirect3DSurface9::CreateShown(uint32_t width, uint32_t height, D3DFORMAT format) {
  int32_t pitch = 0;
  size_t bytes = 0;
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  if (!surfaceLayout(width, height, format, &pitch, &bytes)) return nullptr;
  std::unique_ptr<SharedPixels> shared;
  // Only formats with the pixel layout of X8R8G8B8 try shared memory. For the others, or when
  // create returns null, the constructor falls back to plain memory.
  if (surfacePixelFormat(format) == surfacePixelFormat(D3DFMT_X8R8G8B8)) {
    shared = SharedPixels::create(pitch, static_cast<int>(height));
  }
  return new IDirect3DSurface9(width, height, format, pitch, bytes, std::move(shared));
}

// The initialisers rely on the order in which the members are declared: shared_ is filled first,
// own_ then tests it, and bits_ picks the one that exists. Exactly one of the two owns the bytes,
// and plain memory starts zeroed.
IDirect3DSurface9::IDirect3DSurface9(uint32_t width, uint32_t height, D3DFORMAT format, int32_t pitch, size_t bytes,
                                     std::unique_ptr<SharedPixels> shared)
    : width_(width),
      height_(height),
      format_(format),
      pitch_(pitch),
      shared_(std::move(shared)),
      own_(shared_ ? nullptr : new uint8_t[bytes]()),
      bits_(shared_ ? shared_->bits() : own_.get()) {
  gLiveSurfaces.fetch_add(1);
}

IDirect3DSurface9::~IDirect3DSurface9() { gLiveSurfaces.fetch_sub(1); }

int IDirect3DSurface9::liveCount() { return gLiveSurfaces.load(); }

// A null rect stands for the whole surface. Refused calls return before locks_ is raised, so they
// need no UnlockRect. Locks are counted and do not exclude one another.
HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t) {
  if (locked == nullptr) return D3DERR_INVALIDCALL;
  if (rect != nullptr) {
    if (rect->Empty() || rect->left < 0 || rect->top < 0 || rect->right > static_cast<int32_t>(width_) ||
        rect->bottom > static_cast<int32_t>(height_)) {
      return D3DERR_INVALIDCALL;
    }
  }
  locks_.fetch_add(1);
  locked->Pitch = pitch_;
  locked->pBits = Bits();
  return S_OK;
}

uint8_t* IDirect3DSurface9::Bits() {
  if (shared_) shared_->settle();
  return bits_;
}

HRESULT IDirect3DSurface9::UnlockRect() {
  // Unlocking a surface that is not locked is the caller's bug; Windows
  // refuses it the same way.
  int expected = locks_.load();
  // A failed exchange reloads expected, so the loop retries with the current count and stops at 0.
  // If two threads unlock a surface locked once, one gets S_OK and the other D3DERR_INVALIDCALL.
  while (expected > 0 && !locks_.compare_exchange_weak(expected, expected - 1)) {
  }
  return expected > 0 ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* desc) const {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  desc->Format = format_;
  desc->Width = width_;
  desc->Height = height_;
  return S_OK;
}

// The texture takes over the surface's creation reference, which its destructor drops. A refused
// size or format shows up here as a null surface and is passed on as null.
IDirect3DTexture9* IDirect3DTexture9::Create(uint32_t width, uint32_t height, D3DFORMAT format, bool shown) {
  IDirect3DSurface9* surface =
      shown ? IDirect3DSurface9::CreateShown(width, height, format) : IDirect3DSurface9::Create(width, height, format);
  return surface == nullptr ? nullptr : new IDirect3DTexture9(surface);
}

IDirect3DTexture9::~IDirect3DTexture9() { safeRelease(&surface_); }

HRESULT IDirect3DTexture9::GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface) {
  if (surface == nullptr || level != 0) return D3DERR_INVALIDCALL;
  surface_->AddRef();
  *surface = surface_;
  return S_OK;
}

IDirect3DVertexBuffer9* IDirect3DVertexBuffer9::Create(uint32_t bytes) {
  // Null for an empty buffer, which CreateVertexBuffer turns into D3DERR_INVALIDCALL.
  return bytes == 0 ? nullptr : new IDirect3DVertexBuffer9(bytes);
}

HRESULT IDirect3DVertexBuffer9::Lock(uint32_t offset, uint32_t size, void** data, uint32_t) {
  if (data == nullptr || offset > bytes_.size() || (size != 0 && offset + size > bytes_.size())) {
    return D3DERR_INVALIDCALL;
  }
  *data = bytes_.data() + offset;
  return S_OK;
}

HRESULT IDirect3DVertexBuffer9::Unlock() { return S_OK; }

// ---- device ----

IDirect3DDevice9Ex::IDirect3DDevice9Ex(NativeWindow window, const D3DPRESENT_PARAMETERS& parameters)
    : window_(window), parameters_(parameters), target_(std::make_unique<PresentTarget>(window)) {
  // Needs target_, which the initialisers have built by now.
  sizeBackBuffer();
}

IDirect3DDevice9Ex::~IDirect3DDevice9Ex() {
  safeRelease(&texture_);
  safeRelease(&stream_);
  safeRelease(&drawnFrom_);
}

// Fills in each zero side separately: parameters of 0 x 480 on an 800 x 600 client area give 800 x
// 480. If the client area cannot be read or is empty, the side stays 0 and no buffer is requested.
// Takes no lock itself, because Reset calls it with mutex_ held and that mutex is not recursive.
void IDirect3DDevice9Ex::sizeBackBuffer() {
  WindowRect client;
  uint32_t width = parameters_.BackBufferWidth;
  uint32_t height = parameters_.BackBufferHeight;
  if ((width == 0 || height == 0) && getClientRect(window_, &client)) {
    if (width == 0) width = static_cast<uint32_t>(std::max(0, client.Width()));
    if (height == 0) height = static_cast<uint32_t>(std::max(0, client.Height()));
  }
  backWidth_ = width;
  backHeight_ = height;
  // The remembered surface matched the old back buffer size, so it must not be shown after a
  // resize.
  safeRelease(&drawnFrom_);
  if (width > 0 && height > 0) target_->buffer(static_cast<int>(width), static_cast<int>(height));
}

bool IDirect3DDevice9Ex::sharedMemoryPresent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_->sharedMemory();
}

HRESULT IDirect3DDevice9Ex::TestCooperativeLevel() {
  switch (deviceLoss()) {
    case DeviceLoss::kLost:
      return D3DERR_DEVICELOST;
    case DeviceLoss::kNotReset:
      return D3DERR_DEVICENOTRESET;
    default:
      return S_OK;
  }
}

HRESULT IDirect3DDevice9Ex::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (parameters == nullptr) return D3DERR_INVALIDCALL;
  // A lost device cannot be reset until it says so (NOTRESET).
  if (deviceLoss() == DeviceLoss::kLost) return D3DERR_DEVICELOST;
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_ = *parameters;
  sizeBackBuffer();
  // The loss state ends only once the new parameters and back buffer are in place. The texture and
  // stream stay bound throughout.
  if (deviceLoss() == DeviceLoss::kNotReset) setDeviceLoss(DeviceLoss::kNone);
  resets_.fetch_add(1);
  // From here on, handles opened on the device manager before this reset no longer match.
  generation_.fetch_add(1);
  return S_OK;
}

HRESULT IDirect3DDevice9Ex::BeginScene() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scenes do not nest. The flag gates the other calls: DrawPrimitive needs it set, Present needs
  // it clear.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return S_OK;
}

HRESULT IDirect3DDevice9Ex::EndScene() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return S_OK;
}

HRESULT IDirect3DDevice9Ex::SetFVF(uint32_t fvf) {
  // Nothing is stored: the one accepted format is the layout of QuadVertex, which DrawPrimitive
  // assumes when it reads the stream.
  return fvf == (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1) ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9Ex::SetTexture(uint32_t stage, IDirect3DTexture9* texture) {
  if (stage != 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> lock(mutex_);
  // The new reference is taken before the old one is dropped; rebinding a texture that only the
  // device still holds would otherwise destroy it. Null just unbinds.
  if (texture != nullptr) texture->AddRef();
  safeRelease(&texture_);
  texture_ = texture;
  return S_OK;
}

HRESULT IDirect3DDevice9Ex::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                                            uint32_t stride) {
  // DrawPrimitive reads packed QuadVertex records from the start of the buffer, so any other
  // offset or stride is refused here.
  if (stream != 0 || offset != 0 || stride != sizeof(QuadVertex)) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer != nullptr) buffer->AddRef();
  safeRelease(&stream_);
  stream_ = buffer;
  return S_OK;
}

// Solves the map from window position to texture coordinate, then takes one of three paths:
// remember the surface for Present, copy whole rows, or sample pixel by pixel. Only x, y, u and v
// of the vertices matter; depth, rhw and colour are ignored.
HRESULT IDirect3DDevice9Ex::DrawPrimitive(uint32_t type, uint32_t start, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type != D3DPT_TRIANGLEFAN || start != 0 || count != 2 || !inScene_) return D3DERR_INVALIDCALL;
  // The copy into v below reads 4 * 28 = 112 bytes, so a smaller stream must be turned away first.
  if (texture_ == nullptr || stream_ == nullptr || stream_->Size() < 4 * sizeof(QuadVertex)) return D3DERR_INVALIDCALL;
  uint8_t* back = target_->buffer(static_cast<int>(backWidth_), static_cast<int>(backHeight_));
  if (back == nullptr) return D3DERR_INVALIDCALL;
  QuadVertex v[4];
  std::memcpy(v, stream_->Bytes(), sizeof(v));
  // The quad's vertices fix an affine map from window position to texture
  // coordinate; three of them are enough to solve it.
  const double x0 = v[0].x, y0 = v[0].y, x1 = v[1].x, y1 = v[1].y, x2 = v[2].x, y2 = v[2].y;
  // Twice the signed area of the first triangle. Near zero the three corners lie on a line and fix
  // no map. Corners (0,0), (640,0) and (640,480) give 640 * 480 = 307200.
  const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (std::fabs(det) < 1e-9) return D3DERR_INVALIDCALL;
  // Cramer's rule for a = ax * x + ay * y + c through three corners. With the corners above and u
  // values 0, 1, 1, ax is 480 / 307200 = 1/640, while ay and c are 0.
  auto solve = [&](double a0, double a1, double a2, double* ax, double* ay, double* c) {
    *ax = ((a1 - a0) * (y2 - y0) - (a2 - a0) * (y1 - y0)) / det;
    *ay = ((x1 - x0) * (a2 - a0) - (x2 - x0) * (a1 - a0)) / det;
    *c = a0 - *ax * x0 - *ay * y0;
  };
  double ux, uy, uc, vx, vy, vc;
  solve(v[0].u, v[1].u, v[2].u, &ux, &uy, &uc);
  solve(v[0].v, v[1].v, v[2].v, &vx, &vy, &vc);
  IDirect3DSurface9* tex = texture_->Level0();
  const int tw = static_cast<int>(tex->Width());
  const int th = static_cast<int>(tex->Height());
  const int bw = static_cast<int>(backWidth_);
  const int bh = static_cast<int>(backHeight_);
  const int pitch = target_->pitch();
  // True when one pixel step is one texel step along the same axis and both sizes agree: 1/640 per
  // pixel times a 640-wide texture is 1. A quarter turn has ux near 0 and goes to the sampling
  // loop. The tolerances absorb float rounding in the vertices.
  const bool identity = std::fabs(ux * tw - 1) < 1e-6 && std::fabs(uy) < 1e-9 && std::fabs(vx) < 1e-9 &&
                        std::fabs(vy * th - 1) < 1e-6 && tw == bw && th == bh;
  // Dropped on all paths below; a surface left from an earlier draw would make Present show it
  // instead of the new pixels.
  safeRelease(&drawnFrom_);
  if (identity && tex->Shared() != nullptr && target_->sharedMemory()) {
    // This reference keeps the pixels alive until the next draw, reset or the device's end, even
    // if the texture is unbound and released before Present.
    tex->AddRef();
    drawnFrom_ = tex;
    return S_OK;
  }
  if (identity) {
    // Copied row by row because the texture and the back buffer may have different pitches.
    for (int y = 0; y < bh; ++y) {
      std::memcpy(back + static_cast<size_t>(y) * pitch, tex->Bits() + static_cast<size_t>(y) * tex->Pitch(),
                  static_cast<size_t>(bw) * 4);
    }
    return S_OK;
  }
  // The loops fill the whole back buffer, not just the area inside the quad's corners.
  for (int y = 0; y < bh; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(back + static_cast<size_t>(y) * pitch);
    for (int x = 0; x < bw; ++x) {
      const double u = ux * x + uy * y + uc;
      const double w = vx * x + vy * y + vc;
      // Coordinates past the edge repeat the edge texel: u = 1 on a 640-wide texture gives 640,
      // which is held at 639.
      const int tx = std::clamp(static_cast<int>(std::floor(u * tw)), 0, tw - 1);
      const int ty = std::clamp(static_cast<int>(std::floor(w * th)), 0, th - 1);
      std::memcpy(&out[x], tex->Bits() + static_cast<size_t>(ty) * tex->Pitch() + static_cast<size_t>(tx) * 4, 4);
    }
  }
  return S_OK;
}

// Shows the whole back buffer in the device's own window; the rectangles, the window override and
// the dirty region are ignored. A lost device returns its loss code and shows nothing.
HRESULT IDirect3DDevice9Ex::Present(const RECT*, const RECT*, NativeWindow, const void*) {
  const HRESULT level = TestCooperativeLevel();
  if (FAILED(level)) return level;
  std::lock_guard<std::mutex> lock(mutex_);
  if (inScene_ || backWidth_ == 0) return D3DERR_INVALIDCALL;
  const RECT whole{0, 0, static_cast<int32_t>(backWidth_), static_cast<int32_t>(backHeight_)};
  // Shared() can be dereferenced because DrawPrimitive stores only surfaces that have shared
  // pixels. drawnFrom_ stays set afterwards, so a second Present without a new draw shows the same
  // surface again.
  const bool shown = drawnFrom_ != nullptr ? target_->show(*drawnFrom_->Shared(), whole, 0, 0) : target_->put();
  if (!shown) return D3DERR_INVALIDCALL;
  presents_.fetch_add(1);
  return S_OK;
}

HRESULT IDirect3DDevice9Ex::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                          D3DFORMAT format, uint32_t, IDirect3DTexture9** texture, HANDLE*) {
  if (texture == nullptr || levels != 1) return D3DERR_INVALIDCALL;
  const bool shown = (usage & D3DUSAGE_RENDERTARGET) != 0 && isX11Window(window_);
  *texture = IDirect3DTexture9::Create(width, height, format, shown);
  return *texture != nullptr ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9Ex::CreateVertexBuffer(uint32_t length, uint32_t, uint32_t, uint32_t,
                                               IDirect3DVertexBuffer9** buffer, HANDLE*) {
  if (buffer == nullptr) return D3DERR_INVALIDCALL;
  *buffer = IDirect3DVertexBuffer9::Create(length);
  return *buffer != nullptr ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9Ex::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t,
                                                        IDirect3DSurface9** surface, HANDLE*) {
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // The knob is tested here and not in IDirect3DSurface9::Create, so surfaces made directly
  // through Create are unaffected by it.
  if (surfaceFormatRefused(format)) return D3DERR_INVALIDCALL;
  *surface = IDirect3DSurface9::Create(width, height, format);
  return *surface != nullptr ? S_OK : D3DERR_INVALIDCALL;
}

// ---- Direct3D object ----

HRESULT Direct3DCreate9Ex(uint32_t sdkVersion, IDirect3D9Ex** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
  *out = new IDirect3D9Ex;
  return S_OK;
}

IDirect3D9Ex* Direct3DCreate9(uint32_t sdkVersion) {
  return sdkVersion == D3D_SDK_VERSION ? new IDirect3D9Ex : nullptr;
}

// An empty list still counts as one adapter, in step with the built-in entry GetAdapterIdentifier
// reports for adapter 0. The range checks in GetDeviceCaps and CreateDeviceEx rest on this number.
uint32_t IDirect3D9Ex::GetAdapterCount() {
  const GraphicsKnobs knobs = graphicsKnobs();
  return knobs.adapters.empty() ? 1u : static_cast<uint32_t>(knobs.adapters.size());
}

HRESULT IDirect3D9Ex::GetAdapterIdentifier(uint32_t adapter, uint32_t, D3DADAPTER_IDENTIFIER9* identifier) {
  if (identifier == nullptr) return D3DERR_INVALIDCALL;
  const GraphicsKnobs knobs = graphicsKnobs();
  if (knobs.adapters.empty()) {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    identifier->Description = "Software Rasterizer";
    identifier->VendorId = 0x1414;
    return S_OK;
  }
  if (adapter >= knobs.adapters.size()) return D3DERR_INVALIDCALL;
  *identifier = knobs.adapters[adapter];
  return S_OK;
}

HRESULT IDirect3D9Ex::GetDeviceCaps(uint32_t adapter, uint32_t type, D3DCAPS9* caps) {
  if (caps == nullptr || adapter >= GetAdapterCount() || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
  return S_OK;
}

HRESULT IDirect3D9Ex::CreateDeviceEx(uint32_t adapter, uint32_t type, NativeWindow focus, uint32_t,
                                     D3DPRESENT_PARAMETERS* parameters, void*, IDirect3DDevice9Ex** device) {
  if (device == nullptr || parameters == nullptr) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (adapter >= GetAdapterCount() || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  // The window in the parameters wins over the focus window. Reading its client area below only
  // proves that the window is usable; the rectangle itself is not used.
  NativeWindow window = parameters->hDeviceWindow != nullptr ? parameters->hDeviceWindow : focus;
  WindowRect client;
  if (window == nullptr || !getClientRect(window, &client)) return D3DERR_INVALIDCALL;
  *device = new IDirect3DDevice9Ex(window, *parameters);
  return S_OK;
}

// ---- device manager ----

HRESULT DXVA2CreateDirect3DDeviceManager9(uint32_t* resetToken, IDirect3DDeviceManager9** out) {
  if (resetToken == nullptr || out == nullptr) return E_POINTER;
  // Shared by all managers, so the first gets token 1 and the next 2, and ResetDevice can refuse a
  // token that belongs to another manager.
  static std::atomic<uint32_t> nextToken{1};
  *out = new IDirect3DDeviceManager9;
  (*out)->token_ = nextToken.fetch_add(1);
  *resetToken = (*out)->token_;
  return S_OK;
}

IDirect3DDeviceManager9::~IDirect3DDeviceManager9() { safeRelease(&device_); }

HRESULT IDirect3DDeviceManager9::ResetDevice(IDirect3DDevice9Ex* device, uint32_t resetToken) {
  if (device == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (resetToken != token_) return E_INVALIDARG;
  // Taken before the old reference is dropped, since the same device may be passed again. Even
  // then the manager's generation rises and the open handles go stale.
  device->AddRef();
  safeRelease(&device_);
  device_ = device;
  ++managerGeneration_;
  return S_OK;
}

// Stamps the handle with the manager's count in the upper 32 bits and the device's in the lower.
// The first ResetDevice with a fresh device gives 0x100000001; a Reset of that device makes it
// 0x100000002, and replacing it with another fresh one 0x200000001. Without the manager's part,
// two fresh devices would look alike.
HRESULT IDirect3DDeviceManager9::OpenDeviceHandle(HANDLE* handle) {
  if (handle == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (device_ == nullptr) return DXVA2_E_NOT_INITIALIZED;
  // The device's own generation is kept in the upper half: a Reset of the
  // device makes the handles stale as a new device would.
  handles_.push_back({(managerGeneration_ << 32) | device_->generation(), true});
  // The handle is the list size after the push, so 0 is never a valid one. Closed entries stay in
  // the list, which keeps later handles pointing at their own entry and stops values from being
  // reused.
  opens_.fetch_add(1);
  *handle = reinterpret_cast<HANDLE>(handles_.size());
  return S_OK;
}

HRESULT IDirect3DDeviceManager9::CloseDeviceHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t index = reinterpret_cast<size_t>(handle);
  if (index == 0 || index > handles_.size() || !handles_[index - 1].open) return E_INVALIDARG;
  handles_[index - 1].open = false;
  // Closing the handle that holds the device lock also gives the lock up; otherwise the waiters in
  // LockDevice would never get it.
  if (lockedBy_ == index) {
    lockedBy_ = 0;
    unlocked_.notify_all();
  }
  return S_OK;
}

HRESULT IDirect3DDeviceManager9::TestDevice(HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t index = reinterpret_cast<size_t>(handle);
  if (index == 0 || index > handles_.size() || !handles_[index - 1].open) return E_HANDLE;
  // A stale handle stays open: the caller still has to close it and open a new one.
  if (handles_[index - 1].generation != ((managerGeneration_ << 32) | device_->generation())) {
    return DXVA2_E_NEW_VIDEO_DEVICE;
  }
  return S_OK;
}

HRESULT IDirect3DDeviceManager9::LockDevice(HANDLE handle, IDirect3DDevice9Ex** device, bool block) {
  if (device == nullptr) return E_POINTER;
  *device = nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t index = reinterpret_cast<size_t>(handle);
  if (index == 0 || index > handles_.size() || !handles_[index - 1].open) return E_HANDLE;
  // device_ is set whenever a handle exists: OpenDeviceHandle refuses without a device, and
  // ResetDevice never stores null.
  if (handles_[index - 1].generation != ((managerGeneration_ << 32) | device_->generation())) {
    return DXVA2_E_NEW_VIDEO_DEVICE;
  }
  // The lock belongs to the handle, not to the thread, so a second thread using the same handle is
  // refused as well.
  if (lockedBy_ == index) return D3DERR_INVALIDCALL;  // no recursive lock
  if (lockedBy_ != 0 && !block) return DXVA2_E_VIDEO_DEVICE_LOCKED;
  // The wait lets go of mutex_, so other threads can unlock, close or open handles meanwhile. The
  // entry is therefore looked up by index each time, as the list may have moved in memory, and
  // open is tested again afterwards.
  unlocked_.wait(lock, [&] { return lockedBy_ == 0 || !handles_[index - 1].open; });
  if (!handles_[index - 1].open) return E_HANDLE;
  lockedBy_ = index;
  // The caller gets its own reference and must release it apart from calling UnlockDevice.
  device_->AddRef();
  *device = device_;
  return S_OK;
}

// The generation is not compared, so a handle that went stale while holding the lock can still
// give it up.
HRESULT IDirect3DDeviceManager9::UnlockDevice(HANDLE handle, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t index = reinterpret_cast<size_t>(handle);
  // lockedBy_ is 0 when nobody holds the lock, so without the first test a null handle would pass
  // as the owner.
  if (index == 0 || lockedBy_ != index) return E_INVALIDARG;
  lockedBy_ = 0;
  // All waiters wake, but the condition in LockDevice is tested under mutex_, so one takes the
  // lock and the others go back to waiting.
  unlocked_.notify_all();
  return S_OK;
}

}  // namespace vutil::platform
