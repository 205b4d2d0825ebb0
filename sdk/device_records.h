// The conversions the device, NVR and alarm exports share: C input records
// and arrays into the cloud API's inputs. Inputs are read defensively: a
// NULL array or a count of 0 or less is an empty input, and a text field is
// read up to its NUL or its array's end, whichever comes first.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "business/cloud/device_list.h"
#include "business/cloud/device_management.h"
#include "business/cloud/video_device.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// A fixed text field of a caller's record, which need not hold a NUL.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// count C strings in order; a NULL string reads as "".
std::vector<std::string> textList(const char* const* texts, int count);

// The ZELSDKDeviceRef items of a caller's list, in order.
std::vector<vbusiness::bizZELDevePlat::device::DevListItem> deviceRefItems(const ZELSDKList* devices);

// The channels of a plain array, in order.
std::vector<vbusiness::bizZELDevePlat::device::VideoDeviceID> videoDeviceIds(const ZELSDKVideoDeviceID* devices,
                                                                             int count);

// A project device query: with no filter the defaults (no condition but
// hasChild 0, no sort); else the filter's fields, with at most 32 device
// types and 5 sort keys read.
struct ProjectDeviceQuery {
  vbusiness::bizZELDevePlat::device::DeviceFilterAnd filterAnd;
  vbusiness::bizZELDevePlat::device::DeviceFilterOr filterOr;
  std::vector<vbusiness::bizZELDevePlat::device::DeviceSortKey> sortKeys;
};
ProjectDeviceQuery projectDeviceQuery(const ZELSDKProjectDeviceFilter* filter);

}  // namespace vsdk
