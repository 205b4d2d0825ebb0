// The conversions the device, NVR and alarm exports share: C input records
// and arrays into the cloud API's inputs. Inputs are read defensively: a
// NULL array or a count of 0 or less is an empty input, and a text field is
// read up to its NUL or its array's end, whichever comes first.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <vector>

#include "business/cloud/device_list.h"
#include "business/cloud/device_management.h"
#include "business/cloud/video_device.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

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
