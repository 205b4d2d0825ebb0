/*
 * Looks up content types and raw-format widenings in tables built on first use, and passes on the
 * display-adapter query.
 */
#include "media/frame/media_constants.h"

#include <array>

#include "platform/display_adapter.h"

namespace vmedia {

int contentTypeKind(const std::string& contentType) {
  // Position determines the result, so reordering entries renumbers the kinds: "image/jpeg" at
  // index 3 returns 4.
  static const std::array<const std::string*, 9> kKinds{
      &kContentTypeVideoMp2t,  &kContentTypeAudioMp2t, &kContentTypeAudioAlaw,
      &kContentTypeImageJpeg,  &kContentTypeImageAvc,  &kContentTypeImageHevc,
      &kContentTypeHttpHeader, &kContentTypeVideoRtp,  &kContentTypeImagePng,
  };
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (contentType == *kKinds[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

const std::map<int32_t, PixelWidening>& pixelWideningTable() {
  // Four sources share each target; for example, 25 maps to conversion 2 and target 28. No target
  // is itself a source, so a widened result is not widened again.
  static const std::map<int32_t, PixelWidening> kTable{
      {24, {0, 28}}, {26, {1, 28}}, {25, {2, 28}}, {27, {3, 28}}, {34, {0, 36}}, {53, {1, 36}}, {35, {2, 36}},
      {54, {3, 36}}, {30, {0, 32}}, {51, {1, 32}}, {31, {2, 32}}, {52, {3, 32}}, {40, {0, 44}}, {42, {1, 44}},
      {41, {2, 44}}, {43, {3, 44}}, {46, {0, 50}}, {48, {1, 50}}, {47, {2, 50}}, {49, {3, 50}},
  };
  return kTable;
}

const PixelWidening* findPixelWidening(int32_t source) {
  const auto& table = pixelWideningTable();
  const auto it = table.find(source);
  // The pointer stays valid because the static table never changes.
  return it == table.end() ? nullptr : &it->second;
}

bool amdDisplayAdapter() { return vutil::platform::HasAmdDisplayAdapter(); }

}  // namespace vmedia
