#include "sdk/osd_records.h"

#include <algorithm>
#include <string>

namespace vsdk {

namespace osd = vbusiness::bizZELDevePlat::osd;

namespace {

ZELSDKOsdTimeInfo* makeTimeInfo(ResultStorage& storage, const osd::OSDTimeInfo& in) {
  ZELSDKOsdTimeInfo* out = storage.One<ZELSDKOsdTimeInfo>();
  out->horizontalCoordinate = in.horizontalCoordinate;
  out->verticalCoordinate = in.verticalCoordinate;
  out->ifShow = in.ifShow == osd::kShown;
  return out;
}

void fillLabel(ZELSDKOsdLabelInfo& out, const osd::OSDLabelInfo& in) {
  out.horizontalCoordinate = in.horizontalCoordinate;
  out.verticalCoordinate = in.verticalCoordinate;
  out.ifShow = in.ifShow;
  copyText(out.text, in.text);
  copyText(out.labelName, in.labelName);
  out.ifLinkToDev = in.ifLinkToDev;
  copyText(out.alignType, in.alignType);
}

ZELSDKList* textList(ResultStorage& storage, const std::vector<std::string>& texts) {
  return storage.List<ZELSDKOsdText>(texts, [](ZELSDKOsdText& out, const std::string& text) { copyText(out, text); });
}

osd::OSDTimeInfo timeRequest(const ZELSDKOsdTimeInfo* in) {
  if (in == nullptr) return {-1, -1, osd::kNotGiven};
  return {in->horizontalCoordinate, in->verticalCoordinate, in->ifShow ? osd::kShown : osd::kHidden};
}

}  // namespace

ZELSDKOsdInfo* makeOsdInfo(ResultStorage& storage, const osd::OSDTimeInfo& date, const osd::OSDTimeInfo& week,
                           const osd::OSDFontInfo& font, const std::vector<osd::OSDLabelInfo>& labels) {
  ZELSDKOsdInfo* info = storage.One<ZELSDKOsdInfo>();
  info->date = makeTimeInfo(storage, date);
  info->week = makeTimeInfo(storage, week);
  info->font = storage.One<ZELSDKOsdFontInfo>();
  copyText(info->font->colorType, font.colorType);
  copyText(info->font->display, font.display);
  copyText(info->font->color, font.color);
  copyText(info->font->size, font.size);
  info->labelInfoList = storage.List<ZELSDKOsdLabelInfo>(labels, fillLabel);
  return info;
}

ZELSDKOsdCapability* makeOsdCapability(ResultStorage& storage, const osd::OsdCapability& in) {
  ZELSDKOsdCapability* out = storage.One<ZELSDKOsdCapability>();
  out->labelInfoMaxLength = storage.Array<int32_t>(in.labelInfoMaxLength.size());
  out->labelInfoMaxLengthCount = clampCount(in.labelInfoMaxLength.size());
  std::copy(in.labelInfoMaxLength.begin(), in.labelInfoMaxLength.end(), out->labelInfoMaxLength);
  out->positionLock = in.positionLock;
  out->dateSupport = in.dateSupport;
  out->weekSupport = in.weekSupport;
  out->displayMode = textList(storage, in.displayMode);
  out->fontSize = textList(storage, in.fontSize);
  out->fontColor = textList(storage, in.fontColor);
  out->linkChnToDevSupport = in.linkChnToDevSupport;
  out->zoomSupport = in.zoomSupport;
  out->zoomDisplayRange = textList(storage, in.zoomDisplayRange);
  out->azimuthSupport = in.azimuthSupport;
  out->azimuthDisplayRange = textList(storage, in.azimuthDisplayRange);
  out->presetSupport = in.presetSupport;
  out->presetDisplayRange = textList(storage, in.presetDisplayRange);
  out->limitSizeTo64Support = in.limitSizeTo64Support;
  out->labelInfoAlignSupport = in.labelInfoAlignSupport;
  out->batteryLevelSupport = in.batteryLevelSupport;
  return out;
}

OsdModification requestModifyDeviceOsdInfo(const ZELSDKOsdInfo* info) {
  OsdModification request;
  request.date = timeRequest(info != nullptr ? info->date : nullptr);
  request.week = timeRequest(info != nullptr ? info->week : nullptr);
  if (info != nullptr && info->font != nullptr) {
    request.font = {fieldText(info->font->colorType), fieldText(info->font->display), fieldText(info->font->color),
                    fieldText(info->font->size)};
  }
  const ZELSDKList* list = info != nullptr ? info->labelInfoList : nullptr;
  if (list != nullptr) {
    const auto* labels = static_cast<const ZELSDKOsdLabelInfo*>(list->items);
    for (size_t i = 0; i < arrayCount(labels, list->count); ++i) {
      const ZELSDKOsdLabelInfo& in = labels[i];
      request.labels.push_back({in.horizontalCoordinate, in.verticalCoordinate, in.ifShow, fieldText(in.text),
                                fieldText(in.labelName), in.ifLinkToDev, fieldText(in.alignType)});
    }
  }
  return request;
}

}  // namespace vsdk
