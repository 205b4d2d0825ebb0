// Test helpers of the hardware-decoder road: the fixtures of
// make_mft_fixtures.sh, a Direct3D device with its device manager on a
// virtual window (what a DXVA display would hand the decoder), and driving
// a DecoderMFT over a whole stream.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "media/formats/decoder_mft.h"
#include "media/formats/tests/access_units.h"
#include "media/formats/tests/fixtures.h"
#include "standins/d3d9/d3d9.h"
#include "standins/window/native_window.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace zelmedia {

// The folder of the fixtures; empty when they could not be made.
inline std::filesystem::path mftFixtureDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = std::filesystem::absolute("media-fixtures");
    const std::string log = runCommand(std::string("sh ") + ZEL_MFT_FIXTURES + " " + quote(d) + " 2>&1; echo rc=$?");
    if (log.find("rc=0") == std::string::npos) {
      std::fprintf(stderr, "fixture script failed: %s\n", log.c_str());
      return std::filesystem::path();
    }
    return d / "mft";
  }();
  return dir;
}

// The md5 column of a framemd5 file, one entry per frame.
inline std::vector<std::string> framemd5Digests(const std::filesystem::path& file) {
  std::vector<std::string> digests;
  std::istringstream in(runCommand("cat " + quote(file)));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) digests.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return digests;
}

// The md5 of an NV12 picture's visible rows, as ffmpeg's rawvideo packs it.
inline std::string nv12Digest(const AVFrame* f) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int y = 0; y < f->height; ++y)
    av_md5_update(md5, f->data[0] + static_cast<size_t>(y) * f->linesize[0], f->width);
  for (int y = 0; y < (f->height + 1) / 2; ++y) {
    av_md5_update(md5, f->data[1] + static_cast<size_t>(y) * f->linesize[1], (f->width + 1) / 2 * 2);
  }
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

// A device and its manager on a virtual window.
struct D3dDevice {
  vutil::platform::NativeWindow window = nullptr;
  vutil::platform::IDirect3D9Ex* d3d = nullptr;
  vutil::platform::IDirect3DDevice9Ex* device = nullptr;
  vutil::platform::IDirect3DDeviceManager9* manager = nullptr;

  D3dDevice() {
    namespace vp = vutil::platform;
    window = vp::createVirtualWindow(64, 36);
    vp::Direct3DCreate9Ex(vp::D3D_SDK_VERSION, &d3d);
    vp::D3DPRESENT_PARAMETERS parameters;
    parameters.hDeviceWindow = window;
    parameters.Windowed = true;
    parameters.BackBufferFormat = vp::D3DFMT_X8R8G8B8;
    d3d->CreateDeviceEx(0, vp::D3DDEVTYPE_HAL, window, vp::D3DCREATE_MULTITHREADED, &parameters, nullptr, &device);
    uint32_t token = 0;
    vp::DXVA2CreateDirect3DDeviceManager9(&token, &manager);
    manager->ResetDevice(device, token);
  }
  ~D3dDevice() {
    vutil::platform::safeRelease(&manager);
    vutil::platform::safeRelease(&device);
    vutil::platform::safeRelease(&d3d);
    vutil::platform::destroyVirtualWindow(window);
  }
  D3dDevice(const D3dDevice&) = delete;
  D3dDevice& operator=(const D3dDevice&) = delete;
};

// What one run of a decoder over a stream gave.
struct DecodeRun {
  int frames = 0;
  int lastResult = 0;   // of the final ReceiveFrame
  int sendFailure = 0;  // first SendPacket result other than 0 or -3
};

// Sends every access unit (taking frames whenever the decoder asks), drains,
// and takes frames until ReceiveFrame gives 1; each frame goes to onFrame.
inline DecodeRun decodeStream(vmedia::codec::Decoder& decoder, const std::vector<std::vector<uint8_t>>& units,
                              const std::function<void(vmedia::Frame&)>& onFrame) {
  DecodeRun run;
  vmedia::Frame frame;
  auto drainFrames = [&] {
    for (;;) {
      const int r = decoder.ReceiveFrame(&frame);
      if (r != 0) return r;
      ++run.frames;
      onFrame(frame);
    }
  };
  int64_t pts = 0;
  for (const auto& unit : units) {
    vmedia::codec::PacketDesc packet{unit.data(), static_cast<int32_t>(unit.size()), pts++};
    for (int tries = 0; tries < 64; ++tries) {
      const int r = decoder.SendPacket(&packet);
      if (r == 0) break;
      if (r != vmedia::codec::kDecodeAgain) {
        run.sendFailure = r;
        return run;
      }
      drainFrames();
    }
    drainFrames();
  }
  decoder.SendDrain();
  for (int tries = 0; tries < 64; ++tries) {
    run.lastResult = drainFrames();
    if (run.lastResult != vmedia::codec::kDecodeAgain) break;
  }
  return run;
}

}  // namespace zelmedia
