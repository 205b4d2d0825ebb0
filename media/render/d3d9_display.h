// DXVADisplay: the Direct3D 9Ex base of the DXVA2 and DXVA-HD displays.
//
// A frame is blitted by the back-end's video processor into a render-target
// texture of the window's size, which is drawn as a quad whose vertex order
// applies the transform type, then presented. Decoder frames (own format 16,
// a Media Foundation sample) are shown straight from the decoder's surface
// (direct mode); other frames are uploaded into the display's own surface.
//
// Threads: the owning video render's thread calls everything, except
// getDeviceManager and inputFormats, which the decode stage reads while it
// sets a decoder up. The device is always used under the device manager's
// lock (lockDevice), which the decoder shares; a decoder sample is presented
// under the sample's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/render/display.h"
#include "standins/d3d9/d3d9.h"

namespace vmedia::render {

struct D3dAdapterInfo {
  std::string description;
  uint32_t vendorId = 0;
};

// One entry per Direct3D adapter, or {"Unknown", 0} when Direct3D cannot be
// created.
std::vector<D3dAdapterInfo> listD3dAdapters();
// An adapter with vendor 0x1002 or 0x1022, or "AMD" in its description.
bool hasAmdAdapter();
// The process-wide answer, evaluated once when the library loads.
bool amdAdapterPresent();
// Tests: evaluates the answer again (after the adapter list changed).
void refreshAmdAdapterPresent();

class DXVADisplay : public Display {
 public:
  ~DXVADisplay() override;

  int displayFrame(Frame* frame) override;
  void uninit() override;
  int updateLayout() override;
  int setTransformType(const int& type) override;
  int upload(Frame* frame) override;
  virtual int setupProcessor() = 0;

  // For the decoder that decodes on this display's device.
  vutil::platform::IDirect3DDeviceManager9* getDeviceManager() const { return deviceManager_; }
  const std::vector<uint32_t>& inputFormats() const { return inputFormats_; }

  // Tests.
  vutil::platform::IDirect3DDevice9Ex* device() const { return device_; }
  bool directMode() const { return directMode_; }
  uint32_t surfaceFormat() const { return surfaceFormat_; }
  vutil::platform::IDirect3DSurface9* surface() const { return surface_; }

 protected:
  int createDevice();
  int fillVertices();
  bool lockDevice(vutil::platform::IDirect3DDevice9Ex** device, vutil::platform::HANDLE* handle, bool block);
  bool unlockDevice(vutil::platform::IDirect3DDevice9Ex* device, vutil::platform::HANDLE handle);
  int resetDevice();
  void releaseDevice();
  int chooseSurfaceFormat();
  // The present both back-ends share; blit draws the surface into the
  // texture's level 0 and gives an HRESULT.
  int presentWith(const std::function<vutil::platform::HRESULT(vutil::platform::IDirect3DSurface9*)>& blit);
  // resize of both back-ends: the source size changes, the own input
  // surface goes (the next begin makes one), and with a processor the view
  // is applied again.
  int resizeSource(int width, int height, bool withProcessor);
  // The view's source rectangle in frame pixels; false when it is empty.
  bool sourcePixels(const ViewRects& rects, PixelRect* out) const;
  // Whether the view leaves the destination as it is (all four zero).
  static bool keepsDestination(const ViewRects& rects) {
    return rects.dstLeft == 0 && rects.dstTop == 0 && rects.dstRight == 0 && rects.dstBottom == 0;
  }
  // The window's client rectangle as the processors take it.
  vutil::platform::RECT clientRect() const { return {0, 0, clientWidth_, clientHeight_}; }

  vutil::platform::IDirect3D9Ex* d3d_ = nullptr;
  vutil::platform::IDirect3DDevice9Ex* device_ = nullptr;
  vutil::platform::IDirect3DDeviceManager9* deviceManager_ = nullptr;
  vutil::platform::D3DPRESENT_PARAMETERS presentParameters_;
  vutil::platform::IDirect3DSurface9* surface_ = nullptr;
  vutil::platform::IDirect3DTexture9* texture_ = nullptr;
  vutil::platform::IDirect3DVertexBuffer9* vertexBuffer_ = nullptr;
  bool directMode_ = false;
  uint32_t resetToken_ = 0;
};

}  // namespace vmedia::render
