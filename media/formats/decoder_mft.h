// DecoderMFT: H.264 through the platform's Media Foundation decoder
// transform, straight into Direct3D 9 surfaces that a DXVA display presents
// without copying.
//
// Set-up, as the decode stage does it (codec 100 up to 1920 x 1088 with a
// DXVA display only): Init, then EnableD3D with the display's device
// manager, then SelectOutputType with the display's surface formats; both
// must succeed, else the decoder is destroyed and the FFmpeg decoder used.
// The SPS and then the PPS go in first as packets with time -1.
//
// Frames it gives carry the transform's sample (format code 16, held through
// the frame's sample wrapper), line size 0 = the surface's row count, width
// and height the configured size when Init had one, else the output type's.
// copyToFFmpegFrame makes an ordinary NV12 frame of one for CPU users.
//
// Threads: one decode task at a time drives the decoder. copyToFFmpegFrame
// may run on any thread; it holds the sample wrapper's lock for the copy.
#pragma once

#include <cstdint>

#include "media/formats/bitstream.h"
#include "media/formats/decoder.h"
#include "standins/d3d9/d3d9.h"
#include "standins/mf/mf.h"

namespace vmedia::codec {

class DecoderMFT : public Decoder {
 public:
  DecoderMFT();
  // The decode stage's rule for trying this decoder: H.264 (codec 100) no
  // larger than 1920 x 1088. The display must also be a DXVA one.
  static bool Suits(const VideoInfo& info) { return info.codec == 100 && info.width <= 1920 && info.height <= 1088; }
  // Flushes, ends streaming, withdraws the device manager, releases the
  // transform and balances the COM and Media Foundation start-ups.
  ~DecoderMFT() override;

  // 0, or -1 for a codec other than 100 or a transform that cannot be made
  // or given the H.264 input type (logged with its HRESULT).
  int Init(const VideoInfo& info);
  // True when the transform is D3D-aware and took the manager.
  bool EnableD3D(vutil::platform::IDirect3DDeviceManager9* manager);
  // The first NV12 entry of formats that the transform can output, or 0;
  // with 0 the device manager is withdrawn and the input type set again.
  uint32_t SelectOutputType(const uint32_t* formats, int count);

  int Flush() override;
  int SendDrain() override;
  int SendPacket(const PacketDesc* packet) override;
  int ReceiveFrame(Frame* frame) override;

  // dst (which must have an AVFrame) becomes an NV12 copy of src's surface:
  // src's width and height, own format 11, one buffer holding both planes at
  // the surface's pitch, chroma from row (src line size 0). False when src
  // has no sample or the surface cannot be reached.
  static bool copyToFFmpegFrame(const Frame* src, Frame* dst);

  bool D3DEnabled() const { return d3dEnabled_; }
  int32_t OutputWidth() const { return outputWidth_; }
  int32_t OutputHeight() const { return outputHeight_; }

 private:
  bool SetOutputSubtype(const vutil::platform::Guid& subtype);
  bool SetInputType();

  vutil::platform::Guid subtype_;
  int32_t outputWidth_ = 0;
  int32_t outputHeight_ = 0;
  vutil::platform::IMFTransform* transform_ = nullptr;
  bool d3dEnabled_ = false;
  vutil::platform::MFT_OUTPUT_DATA_BUFFER output_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool draining_ = false;
  bool comStarted_ = false;
  bool mfStarted_ = false;
};

}  // namespace vmedia::codec
