/*
 * Turns the view parameters of a display mode into a byte record and back: the mode in 4 bytes,
 * then one 8-byte double per field. fieldsOf supplies the same ordered pointers to saving and
 * restoring, so both agree on the layout. viewStateSize fixes the length that both check before
 * touching the stream.
 */
#include "media/render/gl_view_state.h"

#include <cmath>

#include "foundation/byte_stream.h"

namespace vmedia::render {

namespace {

// The fields a mode saves, in record order, as pointers into the views.
std::vector<float*> fieldsOf(int mode, std::vector<GLZoom>& views) {
  // The pointers lead into the vector's elements and hold only until it is resized. Too few views
  // give an empty list, which the callers' count check refuses.
  std::vector<float*> fields;
  if (views.empty()) return fields;
  GLZoom& v0 = views[0];
  switch (mode) {
    case 0:
    case 1:
    case 4:
    case 9:
      fields = {&v0.baseWidth, &v0.baseHeight, &v0.x, &v0.y, &v0.width, &v0.height};
      if (mode == 1) fields.push_back(&v0.fAngle);
      break;
    case 2:
      if (views.size() >= 2) fields = {&views[0].fAngle, &views[1].fAngle};
      break;
    case 3:
      fields = {&v0.fAngle};
      break;
    case 6:
    case 7:
    case 8: {
      const size_t count = mode == 6 ? 4 : 1;
      if (views.size() < count) break;
      for (size_t i = 0; i < count; ++i) {
        GLZoom& v = views[i];
        fields.insert(fields.end(), {&v.alpha, &v.beta, &v.sizeOverPointZ, &v.viewPointZ});
      }
      break;
    }
    default:
      break;
  }
  return fields;
}

// Has to match the number of fields listed by fieldsOf. Modes 5 and 10 save the mode alone; -1
// marks an unknown mode.
int valueCount(int mode) {
  switch (mode) {
    case 0:
    case 4:
    case 9:
      return 6;
    case 1:
      return 7;
    case 2:
      return 2;
    case 3:
      return 1;
    case 6:
      return 16;
    case 7:
    case 8:
      return 4;
    case 5:
    case 10:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

// Mode 1 takes 4 + 8 * 7 = 60 bytes and mode 6 takes 132; an unknown mode gives 0.
int viewStateSize(int mode) {
  const int count = valueCount(mode);
  return count < 0 ? 0 : 4 + 8 * count;
}

int saveViewState(int mode, const std::vector<GLZoom>& views, uint8_t* buffer, int capacity) {
  // No views is not an error: it returns 0 even without a buffer, while -1 means the record could
  // not be made.
  if (views.empty()) return 0;
  const int size = viewStateSize(mode);
  if (size == 0 || buffer == nullptr || capacity < size) return -1;
  // fieldsOf only reads through these pointers here.
  std::vector<float*> fields = fieldsOf(mode, const_cast<std::vector<GLZoom>&>(views));
  if (static_cast<int>(fields.size()) != valueCount(mode)) return -1;
  vutil::ByteStream stream(buffer, capacity, vutil::ByteStream::kWriteMode);
  stream.WriteI32(mode, 4, true);
  for (float* field : fields) stream.WriteDouble(*field);
  return stream.Position();
}

bool restoreViewState(int mode, std::vector<GLZoom>& views, const uint8_t* data, int length) {
  const int size = viewStateSize(mode);
  if (data == nullptr || size == 0 || length != size) return false;
  vutil::ByteStream stream(const_cast<uint8_t*>(data), length, vutil::ByteStream::kReadMode);
  uint32_t saved = 0;
  // A true result from the stream means the read failed. A record of another mode is refused, as
  // its numbers would land in the wrong fields.
  if (stream.ReadU32(&saved, 4, true) || saved != static_cast<uint32_t>(mode)) return false;
  std::vector<float*> fields = fieldsOf(mode, views);
  if (static_cast<int>(fields.size()) != valueCount(mode)) return false;
  // Values are gathered here first, so a record that fails halfway leaves the views as they were.
  std::vector<float> values;
  for (size_t i = 0; i < fields.size(); ++i) {
    double value = 0;
    if (stream.ReadDouble(&value)) return false;
    // A saved view comes back from outside; a value the view cannot hold
    // would spread NaN through every later layout.
    if (!std::isfinite(value) || std::fabs(value) > 1e6) return false;
    values.push_back(static_cast<float>(value));
  }
  for (size_t i = 0; i < fields.size(); ++i) *fields[i] = values[i];
  // The panoramas come back unfolded; the record holds no value for it.
  if (mode == 4 || mode == 9) views[0].unfoldPara = 1;
  return true;
}

}  // namespace vmedia::render
