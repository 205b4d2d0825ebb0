// The conversions between the OSD records of the header and the OSD
// operations' own: the answers of the OSD readers into C records whose
// parts are allocated apart, and a caller's ZELSDKOsdInfo into the values
// the modify operation sends.
//
// Thread safety: pure functions over the caller's values; any thread.
#pragma once

#include <vector>

#include "business/cloud/osd.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// A ZELSDKOsdInfo with its date, week, font and label list each allocated
// in storage; the list is there (count 0) when there are no labels.
ZELSDKOsdInfo* makeOsdInfo(ResultStorage& storage, const vbusiness::bizZELDevePlat::osd::OSDTimeInfo& date,
                           const vbusiness::bizZELDevePlat::osd::OSDTimeInfo& week,
                           const vbusiness::bizZELDevePlat::osd::OSDFontInfo& font,
                           const std::vector<vbusiness::bizZELDevePlat::osd::OSDLabelInfo>& labels);

ZELSDKOsdCapability* makeOsdCapability(ResultStorage& storage,
                                       const vbusiness::bizZELDevePlat::osd::OsdCapability& capability);

// What a modify request sends for the caller's record. A NULL record or
// part is a part with nothing given (date and week with negative positions
// and no ifShow, an empty font, no labels), which the operation leaves
// out; a list's count of 0 or less, or NULL items, is no labels. Texts are
// read up to their array's width, so an unterminated one is not overrun.
struct OsdModification {
  vbusiness::bizZELDevePlat::osd::OSDTimeInfo date;
  vbusiness::bizZELDevePlat::osd::OSDTimeInfo week;
  vbusiness::bizZELDevePlat::osd::OSDFontInfo font;
  std::vector<vbusiness::bizZELDevePlat::osd::OSDLabelInfo> labels;
};
OsdModification requestModifyDeviceOsdInfo(const ZELSDKOsdInfo* info);

}  // namespace vsdk
