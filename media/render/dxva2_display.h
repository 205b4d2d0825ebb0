// DXVA2Display (display type 2): converts and scales each frame with a DXVA2
// video processor. Input surfaces are YV12, or YUY2 on machines with an AMD
// adapter and wherever YV12 surfaces are refused.
//
// Threads: as DXVADisplay.
#pragma once

#include "media/render/d3d9_display.h"
#include "standins/dxva/dxva.h"

namespace vmedia::render {

class DXVA2Display : public DXVADisplay {
 public:
  DXVA2Display() = default;
  ~DXVA2Display() override;

  int init(vutil::platform::NativeWindow window) override;
  void uninit() override;
  int getType() override { return kDisplayDxva2; }
  int resize(int width, int height) override;
  int begin() override;
  int present() override;
  int setSourceRect(const ViewRects& rects) override;
  int setupProcessor() override;

  // Tests: the GUID of the processor in use.
  vutil::platform::Guid processorGuid() const {
    return processor_ ? processor_->DeviceGuid() : vutil::platform::Guid{};
  }

 private:
  int createVideoProcessor(const vutil::platform::Guid& guid);

  vutil::platform::IDirectXVideoProcessorService* service_ = nullptr;
  vutil::platform::DXVA2_VideoDesc description_;
  vutil::platform::DXVA2_VideoProcessorCaps caps_;
  vutil::platform::IDirectXVideoProcessor* processor_ = nullptr;
  vutil::platform::DXVA2_VideoProcessBltParams blt_;
  vutil::platform::DXVA2_VideoSample sample_;
  vutil::platform::DXVA2_ValueRange procAmp_[4];
  vutil::platform::DXVA2_ValueRange noiseFilter_[6];
  vutil::platform::DXVA2_ValueRange detailFilter_[6];
};

}  // namespace vmedia::render
