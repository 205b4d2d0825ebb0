/*
 * Drives a Media Foundation H.264 transform as a Decoder. Init creates the transform and sets its
 * input type, EnableD3D hands it the device manager, and SelectOutputType fixes NV12 output.
 * SendPacket then copies each access unit into a sample of its own, and ReceiveFrame passes the
 * transform's output samples on inside Frames without copying pixels. The chosen subtype is
 * remembered because the output type must be set again when the stream's format changes. Reference
 * counts are kept by hand, so each path has to release what it obtained.
 */
#include "media/formats/decoder_mft.h"

#include <cstring>

#include "foundation/log.h"
#include "media/formats/codec_id.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace vmedia::codec {

namespace vp = vutil::platform;

namespace {

using vp::FAILED;
using vp::SUCCEEDED;

constexpr const char* kTag = "DecoderMFT";
// The code the FFmpeg decoder also gives its NV12 frames, so a copied frame looks the same to
// later stages.
constexpr int32_t kOwnNv12 = 11;
constexpr int32_t kOwnHwSample = 16;

}  // namespace

DecoderMFT::DecoderMFT() = default;

// The transform is flushed and gives up the device manager while it still exists, before its last
// reference here goes.
DecoderMFT::~DecoderMFT() {
  if (transform_ != nullptr) {
    Flush();
    transform_->ProcessMessage(vp::MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    transform_->ProcessMessage(vp::MFT_MESSAGE_SET_D3D_MANAGER, 0);
    vp::safeRelease(&transform_);
  }
  // ReceiveFrame empties this pointer whenever it hands a sample on, so only one left behind by a
  // call that gave no frame is released here.
  if (output_.pSample != nullptr) output_.pSample->Release();
  // Balanced whether or not Init got as far as a transform, so that a failed
  // set-up leaves no start-up behind.
  if (comStarted_) vp::CoUninitialize();
  if (mfStarted_) vp::MFShutdown();
}

// Names only the major type and subtype; the picture size is left for the transform to find in the
// stream. Init and SelectOutputType both use it.
bool DecoderMFT::SetInputType() {
  vp::IMFMediaType* type = nullptr;
  if (FAILED(vp::MFCreateMediaType(&type))) return false;
  type->SetGUID(vp::MF_MT_MAJOR_TYPE, vp::MFMediaType_Video);
  type->SetGUID(vp::MF_MT_SUBTYPE, vp::MFVideoFormat_H264);
  const vp::HRESULT hr = transform_->SetInputType(0, type, 0);
  type->Release();
  return SUCCEEDED(hr);
}

int DecoderMFT::Init(const VideoInfo& info) {
  if (info.codec != kCodecH264 || transform_ != nullptr) return -1;
  width_ = info.width;
  height_ = info.height;
  // The flags let Init be tried again after a failure without a second start-up, so the
  // destructor's single shutdown still balances.
  if (!mfStarted_) mfStarted_ = SUCCEEDED(vp::MFStartup(vp::MF_VERSION, vp::MFSTARTUP_FULL));
  // CoInitialize also succeeds when COM was already initialised on this thread, and that success
  // needs its own CoUninitialize.
  if (!comStarted_) comStarted_ = SUCCEEDED(vp::CoInitialize(nullptr));

  vp::MFT_REGISTER_TYPE_INFO input{vp::MFMediaType_Video, vp::MFVideoFormat_H264};
  vp::Guid* classes = nullptr;
  uint32_t count = 0;
  vp::HRESULT hr = vp::MFTEnum(vp::MFT_CATEGORY_VIDEO_DECODER, 0, &input, nullptr, nullptr, &classes, &count);
  // An enumeration can succeed and still find nothing, so the count is tested before classes[0] is
  // used.
  if (FAILED(hr) || count == 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Init MFTEnum hr:%d, MumMFTs:%d", static_cast<void*>(this), hr,
                    static_cast<int>(count));
    vp::CoTaskMemFree(classes);
    return -1;
  }
  void* object = nullptr;
  hr = vp::CoCreateInstance(classes[0], nullptr, vp::CLSCTX_ALL, vp::IID_IMFTransform, &object);
  vp::CoTaskMemFree(classes);
  if (FAILED(hr) || object == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Init CoCreateInstance hr:%d", static_cast<void*>(this), hr);
    return -1;
  }
  transform_ = static_cast<vp::IMFTransform*>(object);
  if (!SetInputType()) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Init SetInputType failed", static_cast<void*>(this));
    vp::safeRelease(&transform_);
    return -1;
  }
  vp::IMFAttributes* attributes = nullptr;
  if (SUCCEEDED(transform_->GetAttributes(&attributes))) {
    uint32_t lowLatency = 0;
    // Reading the attribute only shows that the transform has it; the value read is not used. A
    // transform without it is still accepted.
    if (SUCCEEDED(attributes->GetUINT32(vp::MF_LOW_LATENCY, &lowLatency))) {
      attributes->SetUINT32(vp::MF_LOW_LATENCY, 1);
    }
    attributes->Release();
  }
  return 0;
}

// Comes after Init and before SelectOutputType, which takes the manager away again if no output
// format fits.
bool DecoderMFT::EnableD3D(vp::IDirect3DDeviceManager9* manager) {
  if (transform_ == nullptr || manager == nullptr) return false;
  vp::IMFAttributes* attributes = nullptr;
  if (FAILED(transform_->GetAttributes(&attributes))) return false;
  uint32_t aware = 0;
  // A transform without the attribute counts as not aware.
  const bool isAware = SUCCEEDED(attributes->GetUINT32(vp::MF_SA_D3D_AWARE, &aware)) && aware != 0;
  attributes->Release();
  if (!isAware) return false;
  if (FAILED(transform_->ProcessMessage(vp::MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<uintptr_t>(manager)))) {
    return false;
  }
  d3dEnabled_ = true;
  return true;
}

// Walks the transform's output types until the list ends or the subtype matches. Only the first
// match is tried, and a refusal of it is a failure. Also runs again at a stream change to pick up
// the new size.
bool DecoderMFT::SetOutputSubtype(const vp::Guid& subtype) {
  bool set = false;
  for (uint32_t index = 0;; ++index) {
    vp::IMFMediaType* type = nullptr;
    if (FAILED(transform_->GetOutputAvailableType(0, index, &type))) break;
    vp::Guid candidate;
    const bool match = SUCCEEDED(type->GetGUID(vp::MF_MT_SUBTYPE, &candidate)) && candidate == subtype;
    if (match) set = SUCCEEDED(transform_->SetOutputType(0, type, 0));
    type->Release();
    if (match) break;
  }
  if (!set) return false;
  subtype_ = subtype;
  vp::IMFMediaType* current = nullptr;
  if (FAILED(transform_->GetOutputCurrentType(0, &current))) return false;
  uint64_t size = 0;
  const bool ok = SUCCEEDED(current->GetUINT64(vp::MF_MT_FRAME_SIZE, &size));
  current->Release();
  if (!ok) return false;
  // The attribute packs width in the high and height in the low 32 bits: 0x0000078000000440 is
  // 1920 x 1088.
  outputWidth_ = static_cast<int32_t>(size >> 32);
  outputHeight_ = static_cast<int32_t>(size & 0xFFFFFFFFu);
  return true;
}

uint32_t DecoderMFT::SelectOutputType(const uint32_t* formats, int count) {
  if (transform_ == nullptr) return 0;
  uint32_t chosen = 0;
  for (int i = 0; formats != nullptr && i < count && chosen == 0; ++i) {
    if (formats[i] != vp::kFourccNV12) continue;
    if (SetOutputSubtype(vp::MFVideoFormat_NV12)) chosen = formats[i];
    // One attempt is enough, since a repeated NV12 entry would ask the transform for the same
    // subtype.
    break;
  }
  // A null or empty list ends here too. Without a usable surface format the manager has no
  // purpose, and the caller gets 0.
  if (chosen == 0 && d3dEnabled_) {
    transform_->ProcessMessage(vp::MFT_MESSAGE_SET_D3D_MANAGER, 0);
    d3dEnabled_ = false;
    SetInputType();
  }
  return chosen;
}

int DecoderMFT::Flush() {
  if (transform_ == nullptr) return kDecodeFailed;
  pending_ = 0;
  // Without this, running out of input after a seek would still be reported as the end of the
  // stream.
  draining_ = false;
  transform_->ProcessMessage(vp::MFT_MESSAGE_COMMAND_FLUSH, 0);
  return kDecodeOk;
}

int DecoderMFT::SendDrain() {
  if (transform_ == nullptr) return kDecodeFailed;
  // Stays set until Flush, so a Flush must come between a drain and the packets of a new run.
  draining_ = true;
  transform_->ProcessMessage(vp::MFT_MESSAGE_COMMAND_DRAIN, 0);
  return kDecodeOk;
}

// hr runs through the whole chain, so the first failing step skips the rest and leaves
// kDecodeFailed; a refusal by ProcessInput itself gives kDecodeAgain or kDecodeExternal.
int DecoderMFT::SendPacket(const PacketDesc* packet) {
  if (packet == nullptr || transform_ == nullptr) return kDecodeFailed;
  if (packet->size < 1) return kDecodeOk;
  if (packet->data == nullptr) return kDecodeFailed;
  vp::IMFSample* sample = nullptr;
  vp::IMFMediaBuffer* buffer = nullptr;
  vp::HRESULT hr = vp::MFCreateSample(&sample);
  if (SUCCEEDED(hr)) hr = vp::MFCreateMemoryBuffer(static_cast<uint32_t>(packet->size), &buffer);
  if (SUCCEEDED(hr)) {
    uint8_t* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      std::memcpy(data, packet->data, static_cast<size_t>(packet->size));
      buffer->Unlock();
      // A new memory buffer has a current length of 0; the transform would see no data without
      // this.
      hr = buffer->SetCurrentLength(static_cast<uint32_t>(packet->size));
    }
  }
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
  // The time goes in unchanged and comes back from GetSampleTime in ReceiveFrame, so frames keep
  // the caller's units.
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(packet->pts);
  int result = kDecodeFailed;
  if (SUCCEEDED(hr)) {
    hr = transform_->ProcessInput(0, sample, 0);
    if (hr == vp::MF_E_NOTACCEPTING) {
      result = kDecodeAgain;
    } else if (SUCCEEDED(hr)) {
      ++pending_;
      result = kDecodeOk;
    } else {
      // The transform itself failed to decode.
      result = kDecodeExternal;
    }
  }
  // The sample holds its own reference to the buffer, and the transform one to the sample if it
  // keeps it, so ours are dropped on success as well.
  vp::safeRelease(&buffer);
  if (sample != nullptr) sample->Release();
  return result;
}

int DecoderMFT::ReceiveFrame(Frame* frame) {
  if (frame == nullptr || transform_ == nullptr) return kDecodeFailed;
  // A null pSample leaves it to the transform to supply the output sample.
  output_ = vp::MFT_OUTPUT_DATA_BUFFER{};
  uint32_t status = 0;
  const vp::HRESULT hr = transform_->ProcessOutput(0, 1, &output_, &status);
  // No frame comes with a stream change. The remembered subtype is set again, which also refreshes
  // the output size, and the caller carries on as if more input were needed.
  if (hr == vp::MF_E_TRANSFORM_STREAM_CHANGE) {
    if ((output_.dwStatus & vp::MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE) != 0) {
      return SetOutputSubtype(subtype_) ? kDecodeAgain : kDecodeFailed;
    }
    return kDecodeAgain;
  }
  // The same answer means two things: more packets are wanted, or, once draining, nothing is left.
  if (hr == vp::MF_E_TRANSFORM_NEED_MORE_INPUT) return draining_ ? kDecodeEnd : kDecodeAgain;
  if (FAILED(hr) || output_.pSample == nullptr) {
    if (output_.pSample != nullptr) output_.pSample->Release();
    output_.pSample = nullptr;
    return kDecodeFailed;
  }
  vp::IMFSample* sample = output_.pSample;
  // Ownership leaves output_ here, so the destructor cannot release the sample a second time.
  output_.pSample = nullptr;
  frame->ReleaseSample();
  frame->format = kOwnHwSample;
  // The frame takes over the transform's reference.
  frame->SetMFSample(sample);
  // A row count, not a byte pitch: a 1080-line picture on a 1088-row surface has height 1080 and
  // line size 1088, and copyToFFmpegFrame finds the chroma by it.
  frame->SetLineSize(0, outputHeight_);
  frame->SetWidth(width_ != 0 ? width_ : outputWidth_);
  frame->SetHeight(height_ != 0 ? height_ : outputHeight_);
  int64_t time = 0;
  sample->GetSampleTime(&time);
  frame->SetPts(time);
  if (pending_ > 0) --pending_;
  return kDecodeOk;
}

bool DecoderMFT::copyToFFmpegFrame(const Frame* src, Frame* dst) {
  if (src == nullptr || dst == nullptr || !src->sample || dst->avFrame == nullptr) return false;
  vutil::MutexLock lock(src->sample->Lock());
  auto* sample = dynamic_cast<vp::IMFSample*>(src->sample->Sample());
  if (sample == nullptr) {
    vutil::logPrint(vutil::kLogDebug, kTag, "copyToFFmpegFrame failed, IMFSample is null");
    return false;
  }
  vp::IMFMediaBuffer* buffer = nullptr;
  vp::IDirect3DSurface9* surface = nullptr;
  bool ok = SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) &&
            SUCCEEDED(vp::MFGetService(buffer, vp::MR_BUFFER_SERVICE, vp::IID_IDirect3DSurface9,
                                       reinterpret_cast<void**>(&surface)));
  vp::D3DLOCKED_RECT locked;
  // D3DLOCK_NOSYSLOCK keeps the lock from holding up the rest of the system during the copy.
  if (ok) ok = SUCCEEDED(surface->LockRect(&locked, nullptr, vp::D3DLOCK_NOSYSLOCK));
  if (ok) {
    const int width = src->Width();
    const int height = src->Height();
    const int pitch = locked.Pitch;
    const int rows = src->LineSize(0);
    vp::D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    // The chroma rows start at the surface's own row count; a frame taller
    // than that would read past the surface.
    ok = width > 0 && height > 0 && rows >= height && static_cast<uint32_t>(rows) <= desc.Height &&
         desc.Format == vp::kFourccNV12;
    AVBufferRef* bytes = nullptr;
    if (ok) {
      // With height 1080, pitch 2048 and 1088 rows, luma is 2211840 bytes and the buffer 3317760.
      // Chroma is read from offset 2228224 but written at 2211840, which drops the 8 spare rows.
      const size_t lumaBytes = static_cast<size_t>(height) * pitch;
      bytes = av_buffer_alloc(lumaBytes * 3 / 2);
      ok = bytes != nullptr;
      if (ok) {
        const auto* bits = static_cast<const uint8_t*>(locked.pBits);
        std::memcpy(bytes->data, bits, lumaBytes);
        std::memcpy(bytes->data + lumaBytes, bits + static_cast<size_t>(rows) * pitch, lumaBytes / 2);
        // Runs only once the new buffer exists, so a failure before this leaves dst as it was. It
        // resets the AVFrame's fields, so they are all set after it.
        av_frame_unref(dst->avFrame);
        dst->avFrame->buf[0] = bytes;
        dst->avFrame->data[0] = bytes->data;
        dst->avFrame->data[1] = bytes->data + lumaBytes;
        dst->avFrame->linesize[0] = pitch;
        dst->avFrame->linesize[1] = pitch;
        dst->avFrame->format = AV_PIX_FMT_NV12;
        dst->SetWidth(width);
        dst->SetHeight(height);
        dst->SetPts(src->Pts());
        dst->format = kOwnNv12;
      }
    }
    // Reached whenever LockRect succeeded, even if the checks or the allocation failed.
    surface->UnlockRect();
  }
  vp::safeRelease(&surface);
  vp::safeRelease(&buffer);
  return ok;
}

}  // namespace vmedia::codec
