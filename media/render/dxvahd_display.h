// DXVAHDDisplay (display type 1): converts and scales each frame with a
// DXVA-HD video processor, whose input formats are the display's.
//
// Threads: as DXVADisplay.
#pragma once

#include "media/render/d3d9_display.h"
#include "standins/dxva/dxva.h"

namespace vmedia::render {

class DXVAHDDisplay : public DXVADisplay {
 public:
  DXVAHDDisplay() = default;
  ~DXVAHDDisplay() override;

  int init(vutil::platform::NativeWindow window) override;
  void uninit() override;
  int getType() override { return kDisplayDxvaHd; }
  int setSurfaceFormat(uint32_t code) override;
  int resize(int width, int height) override;
  int begin() override;
  int present() override;
  int setSourceRect(const ViewRects& rects) override;
  int setupProcessor() override;

 private:
  vutil::platform::DXVAHD_CONTENT_DESC content_;
  vutil::platform::IDXVAHD_Device* hdDevice_ = nullptr;
  vutil::platform::IDXVAHD_VideoProcessor* processor_ = nullptr;
  vutil::platform::DXVAHD_VPDEVCAPS caps_;
};

}  // namespace vmedia::render
