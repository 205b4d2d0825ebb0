// The on-screen display of one camera channel: what it supports, its date
// and week items, font and text labels, whether its font blinks, and the
// watermark (basic settings, dynamic and solid labels, clearing them).
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
//
// Read and write back: getDeviceOsdInfo delivers every ifShow and
// ifLinkToDev as 0 or 1 and every position as a number, so a record read
// from an answer that carried all its members and written back unchanged
// leaves the device's OSD as it was. A member the answer left out reads as
// 0 (hidden, position 0): writing such a record back sends that 0, so set
// it to "not given" (2, or a negative position) first where that matters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::osd {

// Three states of an item's visibility (ifShow, ifLinkToDev).
inline constexpr int32_t kHidden = 0;
inline constexpr int32_t kShown = 1;
inline constexpr int32_t kNotGiven = 2;

// The date or the week item. When writing, a negative position is not sent.
struct OSDTimeInfo {
  int32_t horizontalCoordinate = 0;
  int32_t verticalCoordinate = 0;
  int32_t ifShow = kNotGiven;
};

// When writing, an empty text is not sent.
struct OSDFontInfo {
  std::string colorType;
  std::string display;
  std::string color;
  std::string size;
};

struct OSDLabelInfo {
  int32_t horizontalCoordinate = 0;  // negative: not sent
  int32_t verticalCoordinate = 0;    // negative: not sent
  int32_t ifShow = kNotGiven;
  std::string text;       // empty: not sent
  std::string labelName;  // empty: not sent
  int32_t ifLinkToDev = kNotGiven;
  std::string alignType;  // empty: not sent
};

struct OsdCapability {
  int32_t labelInfoNum = 0;
  std::vector<int32_t> labelInfoMaxLength;
  bool positionLock = false;
  bool dateSupport = false;
  bool weekSupport = false;
  std::vector<std::string> displayMode;
  std::vector<std::string> fontSize;
  std::vector<std::string> fontColor;
  bool linkChnToDevSupport = false;
  bool zoomSupport = false;
  std::vector<std::string> zoomDisplayRange;
  bool azimuthSupport = false;
  std::vector<std::string> azimuthDisplayRange;
  bool presetSupport = false;
  std::vector<std::string> presetDisplayRange;
  bool limitSizeTo64Support = false;
  bool labelInfoAlignSupport = false;
  bool batteryLevelSupport = false;
};

using CodeCompletion = std::function<void(int32_t code)>;
using OsdCapabilityCompletion = std::function<void(int32_t code, const OsdCapability& capability)>;
// A failure delivers date and week as {0, 0, kNotGiven}, an empty font and
// no labels.
using OsdInfoCompletion = std::function<void(int32_t code, const OSDTimeInfo& date, const OSDTimeInfo& week,
                                             const OSDFontInfo& font, const std::vector<OSDLabelInfo>& labels)>;
using FontDisplayCompletion = std::function<void(int32_t code, bool ifBlink)>;

// Every body names the channel: "qrCode" and "mac" only when not empty,
// "channelId" always.
int32_t getDeviceOsdCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                               OsdCapabilityCompletion completion);
int32_t getDeviceOsdInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         OsdInfoCompletion completion);
// "date", "week" and "font" go out as null when none of their members is
// given; a label with nothing given goes out as a null element in its place.
int32_t modifyDeviceOsdInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            const OSDTimeInfo& date, const OSDTimeInfo& week, const OSDFontInfo& font,
                            const std::vector<OSDLabelInfo>& labels, CodeCompletion completion);
int32_t getFontDisplay(const std::string& qrCode, const std::string& mac, int32_t channelId,
                       FontDisplayCompletion completion);
int32_t modifyFontDisplay(const std::string& qrCode, const std::string& mac, int32_t channelId, bool ifBlink,
                          CodeCompletion completion);
// Counts are sent only above 0, color only when not empty, and fontSize,
// as decimal text, unless it is -1.
int32_t modifyDeviceOsdWatermarkBasicInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                          int32_t maxLabelNumber, int32_t maxSolidSequence, const std::string& color,
                                          int32_t fontSize, CodeCompletion completion);
// Unlike the OSD labels, only -1 marks a watermark position as not given;
// other negative positions are sent.
int32_t addDeviceOsdWatermarkDynamicLabelInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                              const std::string& content, int32_t horizontalCoordinate,
                                              int32_t verticalCoordinate, CodeCompletion completion);
// sequence -1 and ifShow kNotGiven are not sent.
int32_t modifyDeviceOsdWatermarkSolidLabelInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                               int32_t sequence, const std::string& content,
                                               int32_t horizontalCoordinate, int32_t verticalCoordinate, int32_t ifShow,
                                               CodeCompletion completion);
// type (0 dynamic labels, 1 solid labels, 2 both) is sent unchecked.
int32_t clearDeviceOsdWatermarkInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t type,
                                    CodeCompletion completion);

// Wire records and the readers of whole answer bodies, exposed so that the
// readers can be driven directly. Flags are strict JSON booleans.
struct OsdTimeWire {
  int32_t horizontalCoordinate = 0;
  int32_t verticalCoordinate = 0;
  bool ifShow = false;
};

struct OsdLabelWire {
  int32_t horizontalCoordinate = 0;
  int32_t verticalCoordinate = 0;
  bool ifShow = false;
  std::string text;
  std::string labelName;
  bool ifLinkToDev = false;
  std::string alignType;
};

struct OsdInfoWire {
  OsdTimeWire date;
  OsdTimeWire week;
  OSDFontInfo font;
  std::vector<OsdLabelWire> labelInfoList;
  int32_t error_code = 0;
};

struct OsdCapabilityWire {
  OsdCapability capability;
  int32_t error_code = 0;
};

struct FontDisplayWire {
  bool ifBlink = false;
  int32_t error_code = 0;
};

void readOsdCapability(const Json& value, OsdCapability& capability);
void readOsdCapabilityAnswer(const Json& body, OsdCapabilityWire& wire);
void readOsdInfoAnswer(const Json& body, OsdInfoWire& wire);
void readFontDisplayAnswer(const Json& body, FontDisplayWire& wire);

OSDTimeInfo toTimeInfo(const OsdTimeWire& wire);
OSDLabelInfo toLabelInfo(const OsdLabelWire& wire);

}  // namespace vbusiness::bizZELDevePlat::osd
