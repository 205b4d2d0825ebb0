#include "sdk/device_records.h"

#include <algorithm>

#include "sdk/c_result.h"

namespace vsdk {

namespace device = vbusiness::bizZELDevePlat::device;

std::vector<device::DevListItem> deviceRefItems(const ZELSDKList* devices) {
  std::vector<device::DevListItem> items;
  if (devices == nullptr) return items;
  const auto* refs = static_cast<const ZELSDKDeviceRef*>(devices->items);
  const size_t n = arrayCount(refs, devices->count);
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    items.push_back(
        {fieldText(refs[i].qrCode), fieldText(refs[i].mac), refs[i].channelId, fieldText(refs[i].childMac)});
  }
  return items;
}

std::vector<device::VideoDeviceID> videoDeviceIds(const ZELSDKVideoDeviceID* devices, int count) {
  std::vector<device::VideoDeviceID> ids;
  const size_t n = arrayCount(devices, count);
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    ids.push_back({fieldText(devices[i].qrCode), fieldText(devices[i].mac), devices[i].channelId});
  }
  return ids;
}

ProjectDeviceQuery projectDeviceQuery(const ZELSDKProjectDeviceFilter* filter) {
  ProjectDeviceQuery query;
  if (filter == nullptr) return query;
  device::DeviceFilterAnd& all = query.filterAnd;
  all.regionId = fieldText(filter->regionId);
  all.deviceStatus = filter->deviceStatus;
  all.ipFloor = fieldText(filter->ipFloor);
  all.ipCeilling = fieldText(filter->ipCeilling);
  all.hasChild = filter->hasChild;
  const int32_t types = std::clamp<int32_t>(filter->deviceTypeCount, 0, 32);
  for (int32_t i = 0; i < types; ++i) all.deviceTypeList.push_back(fieldText(filter->deviceTypeList[i]));

  device::DeviceFilterOr& any = query.filterOr;
  any.deviceNameLike = fieldText(filter->deviceNameLike);
  any.deviceModelLike = fieldText(filter->deviceModelLike);
  any.ipLike = fieldText(filter->ipLike);
  any.macLike = fieldText(filter->macLike);
  any.regionNameLike = fieldText(filter->regionNameLike);

  const int32_t sorts = std::clamp<int32_t>(filter->sortCount, 0, 5);
  for (int32_t i = 0; i < sorts; ++i) query.sortKeys.push_back({filter->sortField[i], filter->sortDesc[i]});
  return query;
}

}  // namespace vsdk
