#include "business/cloud/osd.h"

#include <memory>
#include <utility>

#include "business/cloud/cloud_request.h"

namespace vbusiness::bizZELDevePlat::osd {
namespace {

constexpr char kGetDeviceOsdCapabilityPath[] = "/vms/open/deviceConfig/v1/getDeviceOsdCapability";
constexpr char kGetDeviceOsdInfoPath[] = "/vms/open/deviceConfig/v1/getDeviceOsdInfo";
constexpr char kModifyDeviceOsdInfoPath[] = "/vms/open/deviceConfig/v1/modifyDeviceOsdInfo";
constexpr char kGetFontDisplayPath[] = "/vms/open/deviceConfig/v1/getFontDisplay";
constexpr char kModifyFontDisplayPath[] = "/vms/open/deviceConfig/v1/modifyFontDisplay";
constexpr char kModifyWatermarkBasicInfoPath[] = "/vms/open/deviceConfig/v1/modifyDeviceOsdWatermarkBasicInfo";
constexpr char kAddWatermarkDynamicLabelInfoPath[] = "/vms/open/deviceConfig/v1/addDeviceOsdWatermarkDynamicLabelInfo";
constexpr char kModifyWatermarkSolidLabelInfoPath[] =
    "/vms/open/deviceConfig/v1/modifyDeviceOsdWatermarkSolidLabelInfo";
constexpr char kClearWatermarkInfoPath[] = "/vms/open/deviceConfig/v1/clearDeviceOsdWatermarkInfo";

constexpr int32_t kWatermarkNotGiven = -1;

// The members below start from a null value, so an item with nothing given
// stays null.
void putPosition(Json& item, const char* key, int32_t value) {
  if (value >= 0) item[key] = value;
}

void putTriState(Json& item, const char* key, int32_t value) {
  if (value != kNotGiven) item[key] = value == kShown;
}

void putText(Json& item, const char* key, const std::string& value) {
  if (!value.empty()) item[key] = value;
}

Json timeItem(const OSDTimeInfo& info) {
  Json item;
  putPosition(item, "horizontalCoordinate", info.horizontalCoordinate);
  putPosition(item, "verticalCoordinate", info.verticalCoordinate);
  putTriState(item, "ifShow", info.ifShow);
  return item;
}

Json fontItem(const OSDFontInfo& font) {
  Json item;
  putText(item, "colorType", font.colorType);
  putText(item, "display", font.display);
  putText(item, "color", font.color);
  putText(item, "size", font.size);
  return item;
}

Json labelItem(const OSDLabelInfo& label) {
  Json item;
  putPosition(item, "horizontalCoordinate", label.horizontalCoordinate);
  putPosition(item, "verticalCoordinate", label.verticalCoordinate);
  putTriState(item, "ifShow", label.ifShow);
  putText(item, "text", label.text);
  putText(item, "labelName", label.labelName);
  putTriState(item, "ifLinkToDev", label.ifLinkToDev);
  putText(item, "alignType", label.alignType);
  return item;
}

void putWatermarkPosition(Json& body, const char* key, int32_t value) {
  if (value != kWatermarkNotGiven) body[key] = value;
}

void readTimeWire(const Json& value, OsdTimeWire& wire) {
  readNum(value, "horizontalCoordinate", wire.horizontalCoordinate);
  readNum(value, "verticalCoordinate", wire.verticalCoordinate);
  readBool(value, "ifShow", wire.ifShow);
}

void readFont(const Json& value, OSDFontInfo& font) {
  readText(value, "colorType", font.colorType);
  readText(value, "display", font.display);
  readText(value, "color", font.color);
  readText(value, "size", font.size);
}

void readLabelWire(const Json& value, OsdLabelWire& wire) {
  readNum(value, "horizontalCoordinate", wire.horizontalCoordinate);
  readNum(value, "verticalCoordinate", wire.verticalCoordinate);
  readBool(value, "ifShow", wire.ifShow);
  readText(value, "text", wire.text);
  readText(value, "labelName", wire.labelName);
  readBool(value, "ifLinkToDev", wire.ifLinkToDev);
  readText(value, "alignType", wire.alignType);
}

}  // namespace

void readOsdCapability(const Json& value, OsdCapability& capability) {
  readNum(value, "labelInfoNum", capability.labelInfoNum);
  readList(value, "labelInfoMaxLength", capability.labelInfoMaxLength, numberElement);
  readBool(value, "positionLock", capability.positionLock);
  readBool(value, "dateSupport", capability.dateSupport);
  readBool(value, "weekSupport", capability.weekSupport);
  readList(value, "displayMode", capability.displayMode, textElement);
  readList(value, "fontSize", capability.fontSize, textElement);
  readList(value, "fontColor", capability.fontColor, textElement);
  readBool(value, "linkChnToDevSupport", capability.linkChnToDevSupport);
  readBool(value, "zoomSupport", capability.zoomSupport);
  readList(value, "zoomDisplayRange", capability.zoomDisplayRange, textElement);
  readBool(value, "azimuthSupport", capability.azimuthSupport);
  readList(value, "azimuthDisplayRange", capability.azimuthDisplayRange, textElement);
  readBool(value, "presetSupport", capability.presetSupport);
  readList(value, "presetDisplayRange", capability.presetDisplayRange, textElement);
  readBool(value, "limitSizeTo64Support", capability.limitSizeTo64Support);
  readBool(value, "labelInfoAlignSupport", capability.labelInfoAlignSupport);
  readBool(value, "batteryLevelSupport", capability.batteryLevelSupport);
}

void readOsdCapabilityAnswer(const Json& body, OsdCapabilityWire& wire) {
  readNested(body, "result", [&wire](const Json& result) { readOsdCapability(result, wire.capability); });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readOsdInfoAnswer(const Json& body, OsdInfoWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readNested(result, "date", [&wire](const Json& value) { readTimeWire(value, wire.date); });
    readNested(result, "week", [&wire](const Json& value) { readTimeWire(value, wire.week); });
    readNested(result, "font", [&wire](const Json& value) { readFont(value, wire.font); });
    readList(result, "labelInfoList", wire.labelInfoList, readLabelWire);
  });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readFontDisplayAnswer(const Json& body, FontDisplayWire& wire) {
  readNested(body, "result", [&wire](const Json& result) { readBool(result, "ifBlink", wire.ifBlink); });
  readNum(body, kErrorCodeKey, wire.error_code);
}

OSDTimeInfo toTimeInfo(const OsdTimeWire& wire) {
  return {wire.horizontalCoordinate, wire.verticalCoordinate, wire.ifShow ? kShown : kHidden};
}

OSDLabelInfo toLabelInfo(const OsdLabelWire& wire) {
  return {wire.horizontalCoordinate,
          wire.verticalCoordinate,
          wire.ifShow ? kShown : kHidden,
          wire.text,
          wire.labelName,
          wire.ifLinkToDev ? kShown : kHidden,
          wire.alignType};
}

int32_t getDeviceOsdCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                               OsdCapabilityCompletion completion) {
  return postReading(
      kOsdTag, kGetDeviceOsdCapabilityPath, channelBody(qrCode, mac, channelId), readOsdCapabilityAnswer,
      [](const OsdCapabilityWire& wire) { return std::tie(wire.capability); }, std::move(completion));
}

int32_t getDeviceOsdInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         OsdInfoCompletion completion) {
  // Not answerClosure: a default wire record would convert into hidden
  // items, while a failure must deliver the items as not given.
  auto closure = [completion = std::move(completion)](uint32_t, vnet::gateway::Error error,
                                                      const std::shared_ptr<vnet::gateway::Response>&,
                                                      const std::shared_ptr<std::string>& body) {
    Json document;
    int32_t code = checkCloudResponse(kOsdTag, error.code, body, &document);
    OsdInfoWire wire;
    bool read = false;
    if (code >= 0) {
      const int32_t readCode = SafeJson::fromJson(document, wire, readOsdInfoAnswer);
      if (readCode == 0) {
        read = true;
      } else {
        code = readCode;
      }
    }
    if (!read) {
      completion(code, OSDTimeInfo{}, OSDTimeInfo{}, OSDFontInfo{}, {});
      return;
    }
    std::vector<OSDLabelInfo> labels;
    labels.reserve(wire.labelInfoList.size());
    for (const OsdLabelWire& label : wire.labelInfoList) labels.push_back(toLabelInfo(label));
    completion(code, toTimeInfo(wire.date), toTimeInfo(wire.week), wire.font, labels);
  };
  return postCloudRequest(kGetDeviceOsdInfoPath, channelBody(qrCode, mac, channelId), std::move(closure));
}

int32_t modifyDeviceOsdInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            const OSDTimeInfo& date, const OSDTimeInfo& week, const OSDFontInfo& font,
                            const std::vector<OSDLabelInfo>& labels, CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["date"] = timeItem(date);
  body["week"] = timeItem(week);
  body["font"] = fontItem(font);
  Json list = Json::array();
  for (const OSDLabelInfo& label : labels) list.push_back(labelItem(label));
  body["labelInfoList"] = std::move(list);
  return postCodeOnly(kOsdTag, kModifyDeviceOsdInfoPath, body, std::move(completion));
}

int32_t getFontDisplay(const std::string& qrCode, const std::string& mac, int32_t channelId,
                       FontDisplayCompletion completion) {
  return postReading(
      kOsdTag, kGetFontDisplayPath, channelBody(qrCode, mac, channelId), readFontDisplayAnswer,
      [](const FontDisplayWire& wire) { return std::tie(wire.ifBlink); }, std::move(completion));
}

int32_t modifyFontDisplay(const std::string& qrCode, const std::string& mac, int32_t channelId, bool ifBlink,
                          CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["ifBlink"] = ifBlink;
  return postCodeOnly(kOsdTag, kModifyFontDisplayPath, body, std::move(completion));
}

int32_t modifyDeviceOsdWatermarkBasicInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                          int32_t maxLabelNumber, int32_t maxSolidSequence, const std::string& color,
                                          int32_t fontSize, CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  if (maxLabelNumber > 0) body["maxLabelNumber"] = maxLabelNumber;
  if (maxSolidSequence > 0) body["maxSolidSequence"] = maxSolidSequence;
  putText(body, "color", color);
  if (fontSize != kWatermarkNotGiven) body["fontSize"] = std::to_string(fontSize);
  return postCodeOnly(kOsdTag, kModifyWatermarkBasicInfoPath, body, std::move(completion));
}

int32_t addDeviceOsdWatermarkDynamicLabelInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                              const std::string& content, int32_t horizontalCoordinate,
                                              int32_t verticalCoordinate, CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  putText(body, "content", content);
  putWatermarkPosition(body, "horizontalCoordinate", horizontalCoordinate);
  putWatermarkPosition(body, "verticalCoordinate", verticalCoordinate);
  return postCodeOnly(kOsdTag, kAddWatermarkDynamicLabelInfoPath, body, std::move(completion));
}

int32_t modifyDeviceOsdWatermarkSolidLabelInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                               int32_t sequence, const std::string& content,
                                               int32_t horizontalCoordinate, int32_t verticalCoordinate, int32_t ifShow,
                                               CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  if (sequence != kWatermarkNotGiven) body["sequence"] = sequence;
  putText(body, "content", content);
  putWatermarkPosition(body, "horizontalCoordinate", horizontalCoordinate);
  putWatermarkPosition(body, "verticalCoordinate", verticalCoordinate);
  putTriState(body, "ifShow", ifShow);
  return postCodeOnly(kOsdTag, kModifyWatermarkSolidLabelInfoPath, body, std::move(completion));
}

int32_t clearDeviceOsdWatermarkInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t type,
                                    CodeCompletion completion) {
  Json body = channelBody(qrCode, mac, channelId);
  body["type"] = type;
  return postCodeOnly(kOsdTag, kClearWatermarkInfoPath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::osd
