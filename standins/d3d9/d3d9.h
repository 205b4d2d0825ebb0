// Direct3D 9Ex on the CPU: the device, surfaces, textures, vertex buffers and
// the DXVA device manager that the Direct3D displays and the H.264 transform
// share.
//
// Surfaces are CPU buffers whose pitch is rounded up to 64 bytes, as video
// drivers hand them out, so code that ignores the pitch breaks here as it
// would there. DrawPrimitive maps the bound texture onto the back buffer
// through the four vertices' window corners, so the vertex order alone gives
// the rotations and mirrors. Present copies the back buffer to the device's
// window: MIT-SHM or XPutImage for an X window, the pixel buffer of a virtual
// window.
//
// Result values keep their Windows numbers. The test knobs (graphicsKnobs)
// choose the adapters, the surface formats to refuse, the failing processor
// and the device-loss state.
//
// Thread safety: the device is created multithreaded and every call takes its
// lock, but a caller that shares it (display and decoder) goes through the
// device manager's LockDevice as it must on Windows. Surface locking is the
// holder's concern: LockRect hands out the bytes without a lock of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/com/com.h"
#include "standins/window/native_window.h"

namespace vutil::platform {

using D3DFORMAT = uint32_t;
using HANDLE = void*;

constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

inline constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
inline constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
inline constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
inline constexpr D3DFORMAT kFourccNV12 = makeFourcc('N', 'V', '1', '2');
inline constexpr D3DFORMAT kFourccYV12 = makeFourcc('Y', 'V', '1', '2');
inline constexpr D3DFORMAT kFourccYUY2 = makeFourcc('Y', 'U', 'Y', '2');
inline constexpr D3DFORMAT kFourccIYUV = makeFourcc('I', 'Y', 'U', 'V');
inline constexpr D3DFORMAT kFourccBGRA = makeFourcc('B', 'G', 'R', 'A');

inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
inline constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
inline constexpr HRESULT DXVA2_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80041000u);
inline constexpr HRESULT DXVA2_E_NEW_VIDEO_DEVICE = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT DXVA2_E_VIDEO_DEVICE_LOCKED = static_cast<HRESULT>(0x80041002u);

inline constexpr uint32_t D3D_SDK_VERSION = 32;
inline constexpr uint32_t D3DLOCK_NOSYSLOCK = 0x800;
inline constexpr uint32_t D3DADAPTER_DEFAULT = 0;
inline constexpr uint32_t D3DDEVTYPE_HAL = 1;
inline constexpr uint32_t D3DPOOL_DEFAULT = 0;
inline constexpr uint32_t D3DUSAGE_RENDERTARGET = 1;
inline constexpr uint32_t D3DSWAPEFFECT_DISCARD = 1;
inline constexpr uint32_t D3DPRESENTFLAG_VIDEO = 0x10;
inline constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 1;
inline constexpr uint32_t D3DCREATE_FPU_PRESERVE = 0x02;
inline constexpr uint32_t D3DCREATE_MULTITHREADED = 0x04;
inline constexpr uint32_t D3DCREATE_PUREDEVICE = 0x10;
inline constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
inline constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
inline constexpr uint32_t D3DDEVCAPS_PUREDEVICE = 0x100000;
inline constexpr uint32_t D3DFVF_XYZRHW = 0x004;
inline constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
inline constexpr uint32_t D3DFVF_TEX1 = 0x100;
inline constexpr uint32_t D3DPT_TRIANGLEFAN = 6;

struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const RECT&, const RECT&) = default;
};

struct D3DLOCKED_RECT {
  int32_t Pitch = 0;
  void* pBits = nullptr;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  uint32_t Width = 0;
  uint32_t Height = 0;
};

struct D3DPRESENT_PARAMETERS {
  uint32_t BackBufferWidth = 0;
  uint32_t BackBufferHeight = 0;
  D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
  uint32_t BackBufferCount = 0;
  uint32_t MultiSampleType = 0;
  uint32_t SwapEffect = 0;
  NativeWindow hDeviceWindow = nullptr;
  bool Windowed = false;
  bool EnableAutoDepthStencil = false;
  uint32_t Flags = 0;
  uint32_t PresentationInterval = 0;
};

struct D3DCAPS9 {
  uint32_t DevCaps = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
  std::string Description;
  uint32_t VendorId = 0;
};

class SharedPixels;

// A picture in CPU memory: width x height of format, rows of Pitch bytes
// (planar formats follow the luma rows at the same pitch, chroma of NV12 at
// row `height`, the two quarter planes of YV12 at half the pitch).
class IDirect3DSurface9 : public ComObject {
 public:
  static IDirect3DSurface9* Create(uint32_t width, uint32_t height, D3DFORMAT format);
  // As Create, for a 32-bit surface that is shown on an X window: its bytes
  // are SharedPixels where the server can take them (plain memory where it
  // cannot), so that showing it costs no copy of ours.
  static IDirect3DSurface9* CreateShown(uint32_t width, uint32_t height, D3DFORMAT format);

  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags);
  HRESULT UnlockRect();
  HRESULT GetDesc(D3DSURFACE_DESC* desc) const;

  // Direct views for the other stand-ins. The writable view (and LockRect)
  // first waits for the X server to finish showing the bytes, when a show
  // of them is still under way.
  uint8_t* Bits();
  const uint8_t* Bits() const { return bits_; }
  // Null for a surface in plain memory.
  const SharedPixels* Shared() const { return shared_.get(); }
  int32_t Pitch() const { return pitch_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }

  // Surfaces alive in the process, for balance checks.
  static int liveCount();

 private:
  IDirect3DSurface9(uint32_t width, uint32_t height, D3DFORMAT format, int32_t pitch, size_t bytes,
                    std::unique_ptr<SharedPixels> shared);
  ~IDirect3DSurface9() override;

  const uint32_t width_;
  const uint32_t height_;
  const D3DFORMAT format_;
  const int32_t pitch_;
  std::unique_ptr<SharedPixels> shared_;
  std::unique_ptr<uint8_t[]> own_;  // without shared_
  uint8_t* bits_;
  std::atomic<int> locks_{0};
};

class IDirect3DTexture9 : public ComObject {
 public:
  // shown: level 0 is made with IDirect3DSurface9::CreateShown.
  static IDirect3DTexture9* Create(uint32_t width, uint32_t height, D3DFORMAT format, bool shown = false);
  // Level 0 only; the surface comes with a reference of its own.
  HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface);
  IDirect3DSurface9* Level0() const { return surface_; }

 private:
  explicit IDirect3DTexture9(IDirect3DSurface9* surface) : surface_(surface) {}
  ~IDirect3DTexture9() override;
  IDirect3DSurface9* surface_;
};

class IDirect3DVertexBuffer9 : public ComObject {
 public:
  static IDirect3DVertexBuffer9* Create(uint32_t bytes);
  // offset 0 and size 0 lock the whole buffer.
  HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
  HRESULT Unlock();
  const uint8_t* Bytes() const { return bytes_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }

 private:
  explicit IDirect3DVertexBuffer9(uint32_t bytes) : bytes_(bytes) {}
  std::vector<uint8_t> bytes_;
};

// The vertex of the displays' quad (XYZRHW | DIFFUSE | TEX1).
struct QuadVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(QuadVertex) == 28);

class PresentTarget;

class IDirect3DDevice9Ex : public ComObject {
 public:
  // D3D_OK, D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET, from the device-loss
  // knob.
  HRESULT TestCooperativeLevel();
  // Back buffer at the window's client size when the parameters say 0; ends
  // a NOTRESET state and makes the device manager's handles stale.
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters);
  HRESULT BeginScene();
  HRESULT EndScene();
  HRESULT SetFVF(uint32_t fvf);
  HRESULT SetTexture(uint32_t stage, IDirect3DTexture9* texture);
  HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset, uint32_t stride);
  // Triangle fan of two triangles from the bound stream, sampling the bound
  // texture into the back buffer. A texture that maps pixel for pixel onto
  // the whole back buffer is not copied when it is shown (a render target on
  // an X window with MIT-SHM): the next Present has the server copy it, as
  // a video card would still be queuing the draw, so writes to the texture
  // before that Present are shown too.
  HRESULT DrawPrimitive(uint32_t type, uint32_t start, uint32_t count);
  HRESULT Present(const RECT* source, const RECT* dest, NativeWindow override, const void* dirty);
  // Render targets of a device on an X window are made to be shown
  // (IDirect3DSurface9::CreateShown).
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                        uint32_t pool, IDirect3DTexture9** texture, HANDLE* shared);
  HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* shared);
  // A CPU surface, refused (D3DERR_INVALIDCALL) for the knob's formats.
  HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool,
                                      IDirect3DSurface9** surface, HANDLE* shared);

  NativeWindow Window() const { return window_; }
  // Counts for tests: resets done, presents that reached the window.
  int resetCount() const { return resets_.load(); }
  int presentCount() const { return presents_.load(); }
  // Whether presents go through MIT-SHM (an X window on a server with it).
  bool sharedMemoryPresent();

  // The device manager calls these to learn of resets.
  uint64_t generation() const { return generation_.load(); }

 private:
  friend class IDirect3D9Ex;
  IDirect3DDevice9Ex(NativeWindow window, const D3DPRESENT_PARAMETERS& parameters);
  ~IDirect3DDevice9Ex() override;
  void sizeBackBuffer();

  std::mutex mutex_;
  NativeWindow window_;
  D3DPRESENT_PARAMETERS parameters_;
  uint32_t backWidth_ = 0;
  uint32_t backHeight_ = 0;
  std::vector<uint8_t> backBuffer_;  // X8R8G8B8, backWidth_ * 4 per row
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DVertexBuffer9* stream_ = nullptr;
  // The shown surface the back buffer stands for since the last draw, with
  // a reference; null when the back buffer holds the pixels itself.
  IDirect3DSurface9* drawnFrom_ = nullptr;
  bool inScene_ = false;
  std::unique_ptr<PresentTarget> target_;
  std::atomic<int> resets_{0};
  std::atomic<int> presents_{0};
  std::atomic<uint64_t> generation_{1};
};

class IDirect3D9Ex : public ComObject {
 public:
  uint32_t GetAdapterCount();
  HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER9* identifier);
  HRESULT GetDeviceCaps(uint32_t adapter, uint32_t type, D3DCAPS9* caps);
  HRESULT CreateDeviceEx(uint32_t adapter, uint32_t type, NativeWindow focus, uint32_t behaviour,
                         D3DPRESENT_PARAMETERS* parameters, void* fullscreenMode, IDirect3DDevice9Ex** device);

 private:
  friend HRESULT Direct3DCreate9Ex(uint32_t, IDirect3D9Ex**);
  friend IDirect3D9Ex* Direct3DCreate9(uint32_t);
  IDirect3D9Ex() = default;
};

HRESULT Direct3DCreate9Ex(uint32_t sdkVersion, IDirect3D9Ex** out);
// Null when the SDK version is not 32.
IDirect3D9Ex* Direct3DCreate9(uint32_t sdkVersion);

// The DXVA device manager: hands one device to several users through handles
// that go stale (DXVA2_E_NEW_VIDEO_DEVICE) when the device is replaced or
// reset.
class IDirect3DDeviceManager9 : public ComObject {
 public:
  HRESULT ResetDevice(IDirect3DDevice9Ex* device, uint32_t resetToken);
  HRESULT OpenDeviceHandle(HANDLE* handle);
  HRESULT CloseDeviceHandle(HANDLE handle);
  HRESULT TestDevice(HANDLE handle);
  // The device with a reference of its own; block false gives
  // DXVA2_E_VIDEO_DEVICE_LOCKED while another handle holds the lock.
  HRESULT LockDevice(HANDLE handle, IDirect3DDevice9Ex** device, bool block);
  HRESULT UnlockDevice(HANDLE handle, bool saveState);

  // Handles opened so far (tests: a stale handle is reopened).
  int openCount() const { return opens_.load(); }

 private:
  friend HRESULT DXVA2CreateDirect3DDeviceManager9(uint32_t*, IDirect3DDeviceManager9**);
  IDirect3DDeviceManager9() = default;
  ~IDirect3DDeviceManager9() override;

  struct Handle {
    uint64_t generation = 0;
    bool open = false;
  };
  std::mutex mutex_;
  IDirect3DDevice9Ex* device_ = nullptr;
  uint64_t managerGeneration_ = 0;  // bumped by ResetDevice
  std::vector<Handle> handles_;     // handle value = index + 1
  size_t lockedBy_ = 0;             // handle holding the device lock, 0 none
  std::condition_variable unlocked_;
  std::atomic<int> opens_{0};
  uint32_t token_ = 0;
};

HRESULT DXVA2CreateDirect3DDeviceManager9(uint32_t* resetToken, IDirect3DDeviceManager9** out);

// ---- test knobs ----

enum class DeviceLoss : int { kNone = 0, kLost = 1, kNotReset = 2 };

struct GraphicsKnobs {
  // Empty: one software adapter {"Software Rasterizer", 0x1414}.
  std::vector<D3DADAPTER_IDENTIFIER9> adapters;
  // Surface creation of these formats fails (D3DERR_INVALIDCALL).
  std::vector<D3DFORMAT> refusedSurfaceFormats;
  // The first DXVA2 processor GUID cannot be created.
  bool failFirstProcessorGuid = false;
  // DirectDraw: four-character-code surfaces, stretch-blit caps, a blit
  // that raises DDERR_EXCEPTION, a lock pitch below the width.
  bool ddrawFourcc = true;
  bool ddrawStretch = true;
  bool ddrawBltException = false;
  bool ddrawShortPitch = false;
  // H.264 transform: none registered, not D3D-aware, never any output, a
  // failing decode.
  bool noDecoderClass = false;
  bool decoderNotD3dAware = false;
  bool decoderNeverOutputs = false;
  bool decoderFails = false;
};

// A copy of the current knobs; setGraphicsKnobs replaces them.
GraphicsKnobs graphicsKnobs();
void setGraphicsKnobs(const GraphicsKnobs& knobs);
bool surfaceFormatRefused(D3DFORMAT format);

// Devices read and advance the loss state: Lost stays until the test moves
// it; NotReset ends at the next Reset.
void setDeviceLoss(DeviceLoss state);
DeviceLoss deviceLoss();

// Tests: knobs and loss state for the object's lifetime.
class ScopedGraphicsKnobs {
 public:
  explicit ScopedGraphicsKnobs(const GraphicsKnobs& knobs) : previous_(graphicsKnobs()) { setGraphicsKnobs(knobs); }
  ~ScopedGraphicsKnobs() {
    setGraphicsKnobs(previous_);
    setDeviceLoss(DeviceLoss::kNone);
  }
  ScopedGraphicsKnobs(const ScopedGraphicsKnobs&) = delete;
  ScopedGraphicsKnobs& operator=(const ScopedGraphicsKnobs&) = delete;

 private:
  GraphicsKnobs previous_;
};

}  // namespace vutil::platform
