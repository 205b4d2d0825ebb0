/*
 * Encodes one decoded frame into an image file and reports the outcome as a result code. A writer
 * checks the frame and path, brings the picture into the layout its format needs (through
 * pictureIn, convertPackedFrame or a copy of a hardware sample) and then produces the file. BMP,
 * TIFF, raw and JPEG build the complete bytes in memory before writeFileBytes opens the path, so a
 * failed conversion leaves the path untouched. PNG opens the file first and lets the encoder write
 * through the descriptor. Converted pictures live in Frame objects local to the writer.
 */
#include "media/player/image_files.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/open_output_file.h"
#include "foundation/result_codes.h"
#include "media/formats/frame_convert.h"
#include "media/formats/image_encode.h"
#include "platform/system_error.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vmedia::player {

namespace {

// These numbers are separate from libav's AVPixelFormat; toAVPixelFormat and toOwnFormat
// translate. A Frame carries both, as format and avFrame->format, and the two can disagree.
constexpr int32_t kOwnYuv420p = 10;
constexpr int32_t kOwnNv12 = 11;
constexpr int32_t kOwnNv12Alt = 15;
constexpr int32_t kOwnRgb24 = 13;
constexpr int32_t kOwnHwSample = 16;
constexpr int32_t kOwnBgr24 = 17;
constexpr int32_t kOwnGray8 = 23;
constexpr int32_t kOwnGray16 = 28;

// The precondition for reading pixels: a first plane and a positive size. The row and stride
// arithmetic of the writers relies on it.
bool hasPicture(const Frame* f) {
  return f != nullptr && f->avFrame != nullptr && f->avFrame->data[0] != nullptr && f->Width() > 0 && f->Height() > 0;
}

// Writes bytes to a freshly opened path; the errno of a failure decides
// between disk full and any other failure.
int32_t writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  vutil::OutputFile file = vutil::openOutputFile(path);
  if (file.fd < 0) return DiskErrorCode(file.error);
  int error = vutil::writeAll(file.fd, bytes.data(), bytes.size());
  // close can report a write error that the kernel held back, so its errno counts too, but an
  // earlier error from writeAll is kept.
  if (::close(file.fd) != 0 && error == 0) error = errno;
  return error == 0 ? 0 : DiskErrorCode(error);
}

// Low byte first whatever the host's byte order, as BMP and little-endian TIFF need. put32 builds
// on it: 0x01020304 is stored as 04 03 02 01.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Rows of plane 0, rowBytes each, from the frame's line size into stride.
void appendRows(std::vector<uint8_t>& out, const Frame& f, int rowBytes, int stride) {
  for (int y = 0; y < f.Height(); ++y) {
    // The offset is signed, so a negative line size, which libav uses for bottom-up pictures,
    // steps backwards through memory.
    const uint8_t* row = f.Data(0) + static_cast<ptrdiff_t>(y) * f.LineSize(0);
    out.insert(out.end(), row, row + rowBytes);
    // stride must be at least rowBytes: a negative difference would turn into a huge unsigned
    // count.
    out.insert(out.end(), static_cast<size_t>(stride - rowBytes), 0);
  }
}

// The planes of a hardware (NV12) sample copied into a software NV12 frame;
// the caller holds the sample's lock.
bool copyPlanes(const vutil::platform::HwSample& sample, Frame& dst) {
  dst.Reset();
  // av_frame_get_buffer sizes the planes from format, width and height, so these are set before
  // it.
  dst.avFrame->format = AV_PIX_FMT_NV12;
  dst.avFrame->width = sample.Width();
  dst.avFrame->height = sample.Height();
  if (av_frame_get_buffer(dst.avFrame, 0) != 0) return false;
  for (int plane = 0; plane < 2; ++plane) {
    if (sample.Plane(plane) == nullptr) return false;
    // Chroma is halved with rounding up, so odd sizes keep their last row and column: a 5x3 sample
    // has 3 luma rows of 5 bytes and 2 chroma rows of 6.
    const int rows = plane == 0 ? sample.Height() : (sample.Height() + 1) / 2;
    const int bytes = plane == 0 ? sample.Width() : ((sample.Width() + 1) / 2) * 2;
    av_image_copy_plane(dst.avFrame->data[plane], dst.avFrame->linesize[plane], sample.Plane(plane),
                        sample.Pitch(plane), bytes, rows);
  }
  dst.format = kOwnNv12;
  return true;
}

bool copySample(const Frame& src, Frame& dst) {
  auto* sample = src.MFSample();
  vutil::Mutex* lock = src.SampleLock();
  if (sample == nullptr || lock == nullptr || sample->Width() <= 0 || sample->Height() <= 0) return false;
  // Held across both plane copies and released on return, so the conversion and encoding that
  // follow work on the copy without blocking the sample's other users.
  vutil::MutexLock held(*lock);
  return copyPlanes(*sample, dst);
}

// The picture a writer encodes: frame itself when it is already in the own
// format `own`, else a conversion of it into *converted.
int32_t pictureIn(const Frame* frame, int32_t own, Frame* converted, const Frame** image) {
  if (!hasPicture(frame)) return vutil::kErrMediaOperationFailed;
  if (frame->avFrame->format == AV_PIX_FMT_NONE) return vutil::kErrImagePixelFormat;
  *image = frame;
  // Both labels have to match; going by the own label alone, a frame holding other pixels would be
  // written as if it were in the target layout.
  if (frame->format == own && frame->avFrame->format == toAVPixelFormat(own)) return 0;
  converted->format = own;
  // *image moves to converted only after the conversion succeeds. The caller owns converted and
  // must keep it alive while it uses *image.
  if (const int32_t r = ConvertPixelFormat(frame, converted); r != 0) return r;
  *image = converted;
  return 0;
}

}  // namespace

int32_t DiskErrorCode(int error) {
  return vutil::platform::IsDiskFullError(error) ? vutil::kErrImageDiskFull : vutil::kErrImageWrite;
}

int32_t jpegQuality(int32_t quality) {
  switch (quality) {
    case 0:
      return 40;
    case 1:
      return 70;
    case 2:
      return 100;
    default:
      return -1;
  }
}

int32_t ConvertPixelFormat(const Frame* src, Frame* dst) {
  if (src == nullptr || dst == nullptr) return vutil::kErrMediaOperationFailed;
  if (src->format == kOwnHwSample) return vutil::kErrImageNoDirectConvert;
  // The chosen format is stored in dst, so the caller can see it afterwards and a reused dst no
  // longer asks for the default.
  if (dst->format == -1) dst->format = toOwnFormat(static_cast<AVPixelFormat>(src->avFrame->format));
  dst->avFrame->format = toAVPixelFormat(dst->format);
  if (codec::convertVideoFrame(*src, *dst) != codec::kConvertOk) {
    vutil::logPrint(vutil::kLogError, "ImageFormatConvert", "convertPixelFormat failed");
    return vutil::kErrImageConvert;
  }
  return 0;
}

int32_t WriteBmp(const Frame* frame, const std::string& path) {
  if (frame == nullptr || path.empty()) return vutil::kErrMediaOperationFailed;
  // Grey frames skip conversion and are stored as 8-bit palette indices; others become 24-bit BGR,
  // the byte order BMP uses.
  const bool grey = frame->format == kOwnGray8;
  Frame converted;
  const Frame* image = frame;
  if (!grey) {
    if (const int32_t r = pictureIn(frame, kOwnBgr24, &converted, &image); r != 0) return r;
  } else if (!hasPicture(frame)) {
    return vutil::kErrMediaOperationFailed;
  }
  const int w = image->Width();
  const int h = image->Height();
  const int rowBytes = grey ? w : w * 3;
  // Rounds up to a multiple of 4: a row of 5 BGR pixels has 15 bytes and gets a stride of 16.
  const int stride = (rowBytes + 3) & ~3;
  // File header 14 + info header 40 = 54; the grey palette adds 256 * 4, giving 1078. The bytes
  // put before the rows must add up to this offset.
  const uint32_t offset = grey ? 1078 : 54;
  const uint32_t imageSize = static_cast<uint32_t>(stride) * static_cast<uint32_t>(h);
  std::vector<uint8_t> out;
  out.reserve(offset + imageSize);
  out.push_back('B');
  out.push_back('M');
  put32(out, offset + imageSize);
  put32(out, 0);
  put32(out, offset);
  put32(out, 40);
  put32(out, static_cast<uint32_t>(w));
  put32(out, static_cast<uint32_t>(-h));
  put16(out, 1);
  put16(out, grey ? 8 : 24);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  if (grey) {
    // Entry i is the grey with blue, green and red equal to i, so 0x80 gives 0x00808080 and the
    // luma bytes serve as indices unchanged.
    for (uint32_t i = 0; i < 256; ++i) put32(out, i | (i << 8) | (i << 16));
  }
  appendRows(out, *image, rowBytes, stride);
  return writeFileBytes(path, out);
}

int32_t WriteTiff(const Frame* frame, const std::string& path) {
  if (frame == nullptr || path.empty()) return vutil::kErrMediaOperationFailed;
  Frame converted;
  const Frame* image = frame;
  int bits = 8;
  int samples = 3;
  const int own = frame->format;
  if (own == kOwnGray8 || own == kOwnGray16) {
    if (!hasPicture(frame)) return vutil::kErrMediaOperationFailed;
    bits = own == kOwnGray16 ? 16 : 8;
    samples = 1;
  } else if (own >= 24 && own <= 27) {
    // Own formats 24 to 27 come out as 16 bits per sample: one sample per pixel for 24 and 25,
    // three for 26 and 27.
    if (!codec::convertPackedFrame(*frame, converted)) return vutil::kErrMediaOperationFailed;
    image = &converted;
    bits = 16;
    samples = own == 24 || own == 25 ? 1 : 3;
  } else if (const int32_t r = pictureIn(frame, kOwnRgb24, &converted, &image); r != 0) {
    return r;
  }
  const int w = image->Width();
  const int h = image->Height();
  const int rowBytes = w * samples * (bits / 8);
  const uint32_t imageSize = static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(h);
  // The directory must start on a word boundary.
  const uint32_t padded = imageSize + (imageSize & 1u);
  std::vector<uint8_t> out;
  out.push_back('I');
  out.push_back('I');
  put16(out, 42);
  // The directory follows the 8-byte header and the pixels: a 3x3 RGB picture has 27 bytes, padded
  // to 28, so it starts at 36.
  put32(out, 8 + padded);
  appendRows(out, *image, rowBytes, rowBytes);
  if (padded != imageSize) out.push_back(0);
  const bool colour = samples == 3;
  auto entry = [&out](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    put32(out, value);
  };
  // The count must match the entry calls below, which stay in ascending tag order as TIFF
  // requires.
  put16(out, 8);
  entry(256, 3, 1, static_cast<uint32_t>(w));
  entry(257, 3, 1, static_cast<uint32_t>(h));
  if (colour) {
    // Three 16-bit depths do not fit the 4-byte value, so it holds their offset: 8 header + padded
    // + 2 count + 8 * 12 entries + 4 next-directory link. Another entry would move it by 12.
    entry(258, 3, 3, padded + 110);
  } else {
    entry(258, 3, 1, static_cast<uint32_t>(bits));
  }
  entry(259, 3, 1, 1);
  entry(262, 3, 1, colour ? 2 : 1);
  entry(273, 4, 1, 8);
  entry(277, 3, 1, static_cast<uint32_t>(samples));
  entry(279, 4, 1, imageSize);
  put32(out, 0);
  if (colour) {
    for (int i = 0; i < 3; ++i) put16(out, static_cast<uint32_t>(bits));
  }
  return writeFileBytes(path, out);
}

int32_t WriteRaw(const Frame* frame, const std::string& path) {
  if (frame == nullptr || path.empty()) return vutil::kErrMediaOperationFailed;
  std::vector<uint8_t> out;
  if (frame->bufferSize > 0) {
    if (frame->Data(0) == nullptr) {
      // The file is made even so, as callers of the raw writer expect.
      writeFileBytes(path, out);
      return vutil::kErrMediaOperationFailed;
    }
    out.assign(frame->Data(0), frame->Data(0) + frame->bufferSize);
    return writeFileBytes(path, out);
  }
  if (!hasPicture(frame) || frame->avFrame->format == AV_PIX_FMT_NONE) return vutil::kErrMediaOperationFailed;
  const auto format = static_cast<AVPixelFormat>(frame->avFrame->format);
  // Alignment 1 drops row padding: a 4x2 YUV420P frame gives 8 + 2 + 2 = 12 bytes. The copy below
  // must use the same alignment to fit.
  const int size = av_image_get_buffer_size(format, frame->Width(), frame->Height(), 1);
  if (size <= 0) return vutil::kErrMediaOperationFailed;
  out.resize(static_cast<size_t>(size));
  if (av_image_copy_to_buffer(out.data(), size, frame->avFrame->data, frame->avFrame->linesize, format, frame->Width(),
                              frame->Height(), 1) < 0) {
    return vutil::kErrMediaOperationFailed;
  }
  return writeFileBytes(path, out);
}

int32_t WriteJpeg(const Frame* frame, const std::string& path, int32_t quality) {
  if (frame == nullptr || path.empty()) return vutil::kErrMediaOperationFailed;
  Frame copy;
  if (frame->format == kOwnHwSample) {
    if (!copySample(*frame, copy)) return vutil::kErrImageSampleCopy;
  } else {
    copy.RefFrom(*frame);
  }
  Frame yuv;
  const Frame* image = &copy;
  // The label is the caller's (a hardware copy is NV12 by construction).
  const int32_t label = frame->format == kOwnHwSample ? kOwnNv12 : frame->format;
  if (label == kOwnNv12 || label == kOwnNv12Alt) {
    if (copy.avFrame->format != AV_PIX_FMT_NV12) {
      vutil::logPrint(vutil::kLogError, "Common", "snapshot failed unkonw format");
      return vutil::kErrImagePixelFormat;
    }
    yuv.format = kOwnYuv420p;
    // YUVJ420P is the full-range form of YUV420P, which is the range JPEG files use.
    yuv.avFrame->format = AV_PIX_FMT_YUVJ420P;
    if (codec::convertVideoFrame(copy, yuv) != codec::kConvertOk) return vutil::kErrImageConvert;
    image = &yuv;
  }
  if (!hasPicture(image)) return vutil::kErrMediaOperationFailed;
  uint8_t* data = nullptr;
  int size = 0;
  if (codec::encodeFrameToJpeg(image, &data, &size, jpegQuality(quality)) != 0) return vutil::kErrImageConvert;
  // After success the encoder's buffer belongs to this function; copying it lets the buffer be
  // freed before the file is written.
  std::vector<uint8_t> bytes(data, data + size);
  std::free(data);
  return writeFileBytes(path, bytes);
}

int32_t WritePng(const Frame* frame, const std::string& path, int32_t quality) {
  if (frame == nullptr || path.empty()) return vutil::kErrMediaOperationFailed;
  if (!hasPicture(frame)) return vutil::kErrMediaOperationFailed;
  // The encoder writes by path: give it the file already opened (and
  // checked) here, through the descriptor's own name.
  vutil::OutputFile file = vutil::openOutputFile(path);
  if (file.fd < 0) return DiskErrorCode(file.error);
  const std::string own = "/proc/self/fd/" + std::to_string(file.fd);
  // Cleared so that an old errno is not taken for the encoder's; it is read again before close can
  // overwrite it.
  errno = 0;
  // The descriptor must stay open until this returns, because the /proc name is valid only that
  // long.
  const int r = codec::saveFrameAsPng(frame, own, jpegQuality(quality));
  const int error = errno;
  ::close(file.fd);
  if (r == codec::kImageWriteFailed) return DiskErrorCode(error);
  return r == 0 ? 0 : vutil::kErrImageConvert;
}

}  // namespace vmedia::player
