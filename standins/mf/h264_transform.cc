// The H.264 decoder transform: libavcodec decodes, each picture is copied
// into a fresh surface of the shared device (or a plain CPU surface without
// a device manager) at the coded height rounded up to 16.

#include <algorithm>
#include <cstring>
#include <deque>

#include "standins/mf/mf.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace vutil::platform {

namespace {

// In the order offered: index 0 gives NV12, and index 3 ends the list with MF_E_NO_MORE_TYPES.
// SetOutputType accepts the same three.
constexpr Guid kOutputSubtypes[] = {MFVideoFormat_NV12, MFVideoFormat_YV12, MFVideoFormat_IYUV};

// Rounds up to a multiple of 16: 1080 becomes 1095 & ~15 = 1088, and 1088 stays 1088.
int align16(int value) { return (value + 15) & ~15; }

// Y of the picture, then black in the padding rows, into a surface plane.
void copyPlane(const uint8_t* src, int srcPitch, int width, int height, uint8_t* dst, int dstPitch, int dstRows,
               uint8_t fill) {
  for (int y = 0; y < dstRows; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * dstPitch;
    if (y < height) {
      std::memcpy(row, src + static_cast<size_t>(y) * srcPitch, static_cast<size_t>(width));
    } else {
      std::memset(row, fill, static_cast<size_t>(width));
    }
  }
}

// Lays the planes out one after another, luma first. For a 1080-line picture in a 1088-line
// surface, luma rows 1080 to 1087 are filled with 16 and chroma rows 540 to 543 with 128, which
// together is black in limited-range video. The picture is read as three planes with chroma halved
// both ways.
void fillSurface(const AVFrame* frame, IDirect3DSurface9* surface) {
  const int width = frame->width;
  const int height = frame->height;
  const int rows = static_cast<int>(surface->Height());
  const int pitch = surface->Pitch();
  uint8_t* bits = surface->Bits();
  copyPlane(frame->data[0], frame->linesize[0], width, height, bits, pitch, rows, 16);
  // Rounded up, so an odd size keeps its last chroma sample: width 5 gives 3.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  uint8_t* chroma = bits + static_cast<size_t>(rows) * pitch;
  // NV12 has a single chroma plane with the luma pitch, so U and V are woven together, U on even
  // bytes and V on odd ones.
  if (surface->Format() == kFourccNV12) {
    for (int y = 0; y < rows / 2; ++y) {
      uint8_t* out = chroma + static_cast<size_t>(y) * pitch;
      if (y >= ch) {
        std::memset(out, 128, static_cast<size_t>(cw) * 2);
        continue;
      }
      const uint8_t* u = frame->data[1] + static_cast<size_t>(y) * frame->linesize[1];
      const uint8_t* v = frame->data[2] + static_cast<size_t>(y) * frame->linesize[2];
      for (int x = 0; x < cw; ++x) {
        out[2 * x] = u[x];
        out[2 * x + 1] = v[x];
      }
    }
    return;
  }
  // The planar formats keep two chroma planes of half the pitch and half the rows; YV12 puts V
  // first, IYUV puts U first.
  const int half = pitch / 2;
  uint8_t* first = chroma;
  uint8_t* second = chroma + static_cast<size_t>(rows / 2) * half;
  const bool vFirst = surface->Format() == kFourccYV12;
  copyPlane(frame->data[vFirst ? 2 : 1], frame->linesize[vFirst ? 2 : 1], cw, ch, first, half, rows / 2, 128);
  copyPlane(frame->data[vFirst ? 1 : 2], frame->linesize[vFirst ? 1 : 2], cw, ch, second, half, rows / 2, 128);
}

// Pictures wait in ready_ between the calls: ProcessInput sends one sample to libavcodec and
// collects what comes out, and ProcessOutput hands out one picture per call. A caller sets the
// input type, then the output type, and only then feeds samples. The first picture is answered
// with MF_E_TRANSFORM_STREAM_CHANGE, since width_ and height_ start at 0; the output type must
// then be set again before either call goes on.
class H264Transform : public IMFTransform {
 public:
  H264Transform() {
    MFCreateAttributes(&attributes_, 2);
    // Without this attribute d3dAware() is false and ProcessMessage refuses a device manager with
    // E_NOTIMPL.
    if (!graphicsKnobs().decoderNotD3dAware) attributes_->SetUINT32(MF_SA_D3D_AWARE, 1);
    attributes_->SetUINT32(MF_LOW_LATENCY, 0);
    packet_ = av_packet_alloc();
    picture_ = av_frame_alloc();
  }

  HRESULT GetAttributes(IMFAttributes** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    attributes_->AddRef();
    *attributes = attributes_;
    return S_OK;
  }

  HRESULT SetInputType(uint32_t stream, IMFMediaType* type, uint32_t) override {
    if (stream != 0) return E_INVALIDARG;
    if (type == nullptr) return E_POINTER;
    Guid major;
    Guid subtype;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        !(major == MFMediaType_Video) || !(subtype == MFVideoFormat_H264)) {
      return MF_E_INVALIDMEDIATYPE;
    }
    closeCodec();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (context_ == nullptr) return E_OUTOFMEMORY;
    // One thread: pictures come out in decode order with no frame-thread
    // delay, and the decoder's memory is touched by the caller's thread only.
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      closeCodec();
      return E_FAIL;
    }
    // A new input type calls for a new output type: until SetOutputType runs, ProcessInput and
    // ProcessOutput answer MF_E_TRANSFORM_TYPE_NOT_SET.
    outputSet_ = false;
    return S_OK;
  }

  HRESULT GetOutputAvailableType(uint32_t stream, uint32_t index, IMFMediaType** type) override {
    if (stream != 0) return E_INVALIDARG;
    if (type == nullptr) return E_POINTER;
    if (context_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (index >= std::size(kOutputSubtypes)) return MF_E_NO_MORE_TYPES;
    return makeType(kOutputSubtypes[index], type);
  }

  HRESULT SetOutputType(uint32_t stream, IMFMediaType* type, uint32_t) override {
    if (stream != 0) return E_INVALIDARG;
    if (type == nullptr) return E_POINTER;
    if (context_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
    Guid subtype;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        std::find(std::begin(kOutputSubtypes), std::end(kOutputSubtypes), subtype) == std::end(kOutputSubtypes)) {
      return MF_E_INVALIDMEDIATYPE;
    }
    subtype_ = subtype;
    outputSet_ = true;
    return S_OK;
  }

  HRESULT GetOutputCurrentType(uint32_t stream, IMFMediaType** type) override {
    if (stream != 0) return E_INVALIDARG;
    if (type == nullptr) return E_POINTER;
    if (!outputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return makeType(subtype_, type);
  }

  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, uintptr_t parameter) override {
    switch (message) {
      case MFT_MESSAGE_COMMAND_FLUSH:
        // Pictures not yet fetched are lost, and a drain in progress is called off.
        dropPictures();
        if (context_ != nullptr) avcodec_flush_buffers(context_);
        draining_ = false;
        drained_ = false;
        return S_OK;
      case MFT_MESSAGE_COMMAND_DRAIN:
        // Only noted here: ProcessOutput sends the end of the stream once the pictures already
        // waiting are gone. Until the drain completes, ProcessInput answers MF_E_NOTACCEPTING.
        draining_ = true;
        return S_OK;
      case MFT_MESSAGE_SET_D3D_MANAGER:
        if (parameter == 0) {
          withdrawManager();
          return S_OK;
        }
        if (!d3dAware()) return E_NOTIMPL;
        withdrawManager();
        manager_ = reinterpret_cast<IDirect3DDeviceManager9*>(parameter);
        manager_->AddRef();
        if (FAILED(manager_->OpenDeviceHandle(&handle_))) {
          safeRelease(&manager_);
          return MF_E_UNSUPPORTED_D3D_TYPE;
        }
        return S_OK;
      default:
        return S_OK;
    }
  }

  HRESULT ProcessInput(uint32_t stream, IMFSample* sample, uint32_t) override {
    if (stream != 0) return E_INVALIDARG;
    if (sample == nullptr) return E_POINTER;
    if (context_ == nullptr || !outputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The caller has to fetch every waiting picture before the next sample, so ready_ never mixes
    // the output of two sends.
    if (!ready_.empty() || draining_) return MF_E_NOTACCEPTING;
    if (graphicsKnobs().decoderFails) return E_FAIL;
    IMFMediaBuffer* buffer = nullptr;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return E_INVALIDARG;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    HRESULT hr = buffer->Lock(&data, nullptr, &length);
    if (SUCCEEDED(hr)) {
      int64_t time = 0;
      sample->GetSampleTime(&time);
      // The bytes are copied into the transform's own packet, so the caller's buffer can be
      // unlocked and released straight after the send. av_new_packet also adds the padding that
      // libavcodec needs behind the data.
      av_packet_unref(packet_);
      if (av_new_packet(packet_, static_cast<int>(length)) == 0) {
        std::memcpy(packet_->data, data, length);
        // The sample time travels with the packet as pts and comes back on the picture as
        // best_effort_timestamp, which ProcessOutput uses, so reordered pictures keep their own
        // times.
        packet_->pts = time;
        hr = avcodec_send_packet(context_, packet_) == 0 ? S_OK : E_FAIL;
      } else {
        hr = E_OUTOFMEMORY;
      }
      buffer->Unlock();
    }
    buffer->Release();
    if (SUCCEEDED(hr)) collect();
    return hr;
  }

  HRESULT ProcessOutput(uint32_t, uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers, uint32_t* status) override {
    if (buffers == nullptr || status == nullptr || count != 1) return E_POINTER;
    *status = 0;
    buffers[0].dwStatus = 0;
    if (context_ == nullptr || !outputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // A null packet tells libavcodec that the stream has ended, and it then gives up the pictures
    // it held back. drained_ keeps this to once per drain.
    if (ready_.empty() && draining_ && !drained_) {
      avcodec_send_packet(context_, nullptr);
      drained_ = true;
      collect();
    }
    if (ready_.empty()) {
      if (draining_ && drained_) {
        // The drain is complete: the decoder takes a new stream from here.
        avcodec_flush_buffers(context_);
        draining_ = false;
        drained_ = false;
      }
      return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    // Only looked at, not taken: after a stream change or a failure below, the same picture is
    // still first for the next call.
    AVFrame* picture = ready_.front();
    const int width = picture->width;
    const int height = align16(picture->height);
    if (width != width_ || height != height_) {
      // The caller must set its output type again at the new size.
      width_ = width;
      height_ = height;
      outputSet_ = false;
      buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    IDirect3DSurface9* surface = nullptr;
    const HRESULT made = makeSurface(&surface);
    if (FAILED(made)) return made;
    fillSurface(picture, surface);
    IMFMediaBuffer* buffer = nullptr;
    IMFSample* sample = nullptr;
    HRESULT hr = MFCreateDXSurfaceBuffer(IID_IDirect3DSurface9, surface, false, &buffer);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(picture->best_effort_timestamp);
    // The sample holds its own reference to the buffer and the buffer its own to the surface, so
    // both local ones are given back on success and failure alike.
    safeRelease(&buffer);
    surface->Release();
    if (FAILED(hr)) {
      if (sample != nullptr) sample->Release();
      return hr;
    }
    ready_.pop_front();
    av_frame_free(&picture);
    buffers[0].pSample = sample;
    return S_OK;
  }

 private:
  ~H264Transform() override {
    withdrawManager();
    closeCodec();
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    safeRelease(&attributes_);
  }

  bool d3dAware() const {
    uint32_t aware = 0;
    return SUCCEEDED(attributes_->GetUINT32(MF_SA_D3D_AWARE, &aware)) && aware != 0;
  }

  HRESULT makeType(const Guid& subtype, IMFMediaType** type) const {
    IMFMediaType* t = nullptr;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    // Width in the upper 32 bits, height in the lower: 1920x1088 is (1920 << 32) | 1088. Both are
    // 0 until ProcessOutput has met the first picture.
    t->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<uint64_t>(width_) << 32) | static_cast<uint32_t>(height_));
    *type = t;
    return S_OK;
  }

  // Takes every picture libavcodec has ready.
  void collect() {
    // With decoderNeverOutputs the pictures are still received but dropped, so the decoder goes on
    // taking input while ProcessOutput asks for more.
    const bool keep = !graphicsKnobs().decoderNeverOutputs;
    while (avcodec_receive_frame(context_, picture_) == 0) {
      if (!keep) {
        av_frame_unref(picture_);
        continue;
      }
      AVFrame* copy = av_frame_alloc();
      av_frame_move_ref(copy, picture_);
      ready_.push_back(copy);
    }
  }

  HRESULT makeSurface(IDirect3DSurface9** surface) {
    // The subtype's first field is the FOURCC, which is also the Direct3D format.
    const D3DFORMAT format = subtype_.data1;
    if (manager_ == nullptr) {
      *surface = IDirect3DSurface9::Create(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), format);
      return *surface != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // A reset or replaced device leaves our handle stale: take a new one.
    if (manager_->TestDevice(handle_) == DXVA2_E_NEW_VIDEO_DEVICE) {
      manager_->CloseDeviceHandle(handle_);
      handle_ = nullptr;
      if (FAILED(manager_->OpenDeviceHandle(&handle_))) return E_FAIL;
    }
    IDirect3DDevice9Ex* device = nullptr;
    HRESULT hr = manager_->LockDevice(handle_, &device, true);
    if (FAILED(hr)) return hr;
    hr = device->CreateOffscreenPlainSurface(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), format,
                                             D3DPOOL_DEFAULT, surface, nullptr);
    // The device reference is dropped while the lock is still held, and the lock is released
    // whether or not the surface was made.
    device->Release();
    manager_->UnlockDevice(handle_, false);
    return hr;
  }

  void withdrawManager() {
    if (manager_ == nullptr) return;
    if (handle_ != nullptr) manager_->CloseDeviceHandle(handle_);
    handle_ = nullptr;
    safeRelease(&manager_);
  }

  void dropPictures() {
    for (AVFrame* f : ready_) av_frame_free(&f);
    ready_.clear();
  }

  void closeCodec() {
    dropPictures();
    avcodec_free_context(&context_);
  }

  IMFAttributes* attributes_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* picture_ = nullptr;
  std::deque<AVFrame*> ready_;
  Guid subtype_;
  bool outputSet_ = false;
  // The size last announced to the caller, with the height already rounded up; a waiting picture
  // may differ from it.
  int width_ = 0;
  int height_ = 0;
  bool draining_ = false;
  bool drained_ = false;
  IDirect3DDeviceManager9* manager_ = nullptr;
  HANDLE handle_ = nullptr;
};

}  // namespace

void registerMfDecoderClass() {
  // The static's initialiser runs once per process, even with threads starting at the same time,
  // so repeated MFStartup calls register the class once.
  static const bool registered = [] {
    registerComClass(CLSID_MSH264DecoderMFT, [](const Guid& iid, void** out) -> HRESULT {
      if (!(iid == IID_IMFTransform)) return E_NOINTERFACE;
      *out = static_cast<IMFTransform*>(new H264Transform);
      return S_OK;
    });
    return true;
  }();
  (void)registered;
}

}  // namespace vutil::platform
