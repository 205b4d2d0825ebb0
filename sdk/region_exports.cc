// The region exports: each copies its arguments, posts one region
// operation and turns the native result into the C records of the header.
#include <string>
#include <vector>

#include "business/cloud/region.h"
#include "sdk/c_result.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/record_completions.h"

namespace {

namespace region = vbusiness::bizZELDevePlat::region;
using vsdk::completion;
using vsdk::copyText;
using vsdk::Reply;
using vsdk::ResultStorage;
using vsdk::textArg;

void fillRegion(ResultStorage& storage, ZELSDKRegion& out, const region::Region& in) {
  copyText(out.regionId, in.regionId);
  copyText(out.regionName, in.regionName);
  out.order = in.order;
  out.regionLevel = in.regionLevel;
  copyText(out.parentId, in.parentId);
  out.hasChildren = in.hasChildren != 0;
  out.regionType = in.regionType;
  out.totalDevNum = in.totalDevNum;
  out.totalDevOnlineNum = in.totalDevOnlineNum;
  out.devNumMap = storage.Array<ZELSDKRegionDevNum>(in.devNumMap.size());
  size_t at = 0;
  for (const auto& [key, counts] : in.devNumMap) {
    ZELSDKRegionDevNum& entry = out.devNumMap[at++];
    copyText(entry.mapKey, key);
    entry.totalDevNum = counts.totalDevNum;
    entry.totalDevOnlineNum = counts.totalDevOnlineNum;
  }
  out.devNumCount = vsdk::clampCount(at);
}

ZELSDKList* regionList(ResultStorage& storage, const std::vector<region::Region>& regions) {
  return storage.List<ZELSDKRegion>(regions,
                                    [&](ZELSDKRegion& out, const region::Region& in) { fillRegion(storage, out, in); });
}

// A page of regions; its total is not delivered.
auto regionPage(ZELSDKCallback callback) {
  return vsdk::builtCompletion(
      callback, [](ResultStorage& storage, int32_t /*total*/, const std::vector<region::Region>& regions) {
        return regionList(storage, regions);
      });
}

}  // namespace

extern "C" {

ZELSDK_API int32_t ZELSDKAddRegion(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* regionName,
                                   int order, const char* parentId) {
  return vsdk::guardedExport("ZELSDKAddRegion", [&] {
    if (callback.function == nullptr) return -1;
    std::string name = textArg(regionName);
    std::string parent = textArg(parentId);
    return region::addRegion(
        name, order, parent,
        completion(callback, [name, parent](Reply& reply, int32_t code, const std::string& regionId,
                                            int32_t regionLevel, int32_t regionOrder) {
          if (code != 0) return reply.Send(code, nullptr);
          ResultStorage storage;
          ZELSDKRegion* added = storage.One<ZELSDKRegion>();
          copyText(added->regionId, regionId);
          copyText(added->regionName, name);
          copyText(added->parentId, parent);
          added->order = regionOrder;
          added->regionLevel = regionLevel;
          reply.Send(0, added);
        }));
  });
}

ZELSDK_API int32_t ZELSDKEditRegion(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* regionName,
                                    const char* regionId) {
  return vsdk::guardedExport("ZELSDKEditRegion", [&] {
    if (callback.function == nullptr) return -1;
    return region::editRegion(textArg(regionName), textArg(regionId), vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKDeleteRegion(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, const char* regionId) {
  return vsdk::guardedExport("ZELSDKDeleteRegion", [&] {
    if (callback.function == nullptr) return -1;
    return region::deleteRegion(textArg(regionId), vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKDeleteAllRegion(ZELSDKInstance* /*instance*/, ZELSDKCallback callback) {
  return vsdk::guardedExport("ZELSDKDeleteAllRegion", [&] {
    if (callback.function == nullptr) return -1;
    return region::deleteAllRegion(vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKSwitchRegionOrder(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                           const char* firstRegion, const char* secondRegion) {
  return vsdk::guardedExport("ZELSDKSwitchRegionOrder", [&] {
    if (callback.function == nullptr) return -1;
    return region::switchRegionOrder(textArg(firstRegion), textArg(secondRegion), vsdk::codeOnlyCompletion(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetRegionAncestor(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                           const char* regionId) {
  return vsdk::guardedExport("ZELSDKGetRegionAncestor", [&] {
    if (callback.function == nullptr) return -1;
    std::string id = textArg(regionId);
    return region::getRegionAncestor(
        id, completion(callback, [id](Reply& reply, int32_t code, const std::vector<region::Region>& regions) {
          if (code != 0) return reply.Send(code, nullptr);
          ResultStorage storage;
          ZELSDKRegionAncestor* ancestor = storage.One<ZELSDKRegionAncestor>();
          copyText(ancestor->regionId, id);
          ancestor->ancestors = regionList(storage, regions);
          reply.Send(0, ancestor);
        }));
  });
}

ZELSDK_API int32_t ZELSDKBatchGetRegionAncestor(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                const char** regionIds, int count) {
  return vsdk::guardedExport("ZELSDKBatchGetRegionAncestor", [&] {
    if (callback.function == nullptr) return -1;
    std::vector<std::string> ids;
    for (size_t i = 0; i < vsdk::arrayCount(regionIds, count); ++i) ids.push_back(textArg(regionIds[i]));
    return region::batchGetRegionAncestor(
        ids, completion(callback, [](Reply& reply, int32_t code, const region::RegionMap& ancestors) {
          if (code != 0) return reply.Send(code, nullptr);
          ResultStorage storage;
          ZELSDKList* list = storage.List<ZELSDKRegionAncestor>(
              ancestors, [&](ZELSDKRegionAncestor& out, const region::RegionMap::value_type& entry) {
                copyText(out.regionId, entry.first);
                out.ancestors = regionList(storage, entry.second);
              });
          reply.Send(0, list);
        }));
  });
}

ZELSDK_API int32_t ZELSDKGetPagedRootRegions(ZELSDKInstance* /*instance*/, ZELSDKCallback callback, int start,
                                             int limit, int needDevNum) {
  return vsdk::guardedExport("ZELSDKGetPagedRootRegions", [&] {
    if (callback.function == nullptr) return -1;
    return region::getPagedRootRegions(start, limit, needDevNum, regionPage(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetPagedRegionChildren(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                                const char* regionId, int start, int limit, int needDevNum) {
  return vsdk::guardedExport("ZELSDKGetPagedRegionChildren", [&] {
    if (callback.function == nullptr) return -1;
    return region::getPagedRegionChildren(textArg(regionId), start, limit, needDevNum, regionPage(callback));
  });
}

ZELSDK_API int32_t ZELSDKGetRegionByNameLike(ZELSDKInstance* /*instance*/, ZELSDKCallback callback,
                                             const char* regionNameLike, int start, int limit, int needDevNum) {
  return vsdk::guardedExport("ZELSDKGetRegionByNameLike", [&] {
    if (callback.function == nullptr) return -1;
    return region::getRegionByNameLike(textArg(regionNameLike), start, limit, needDevNum, regionPage(callback));
  });
}

}  // extern "C"
