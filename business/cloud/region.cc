#include "business/cloud/region.h"

#include <utility>

#include "business/cloud/cloud_request.h"

namespace vbusiness::bizZELDevePlat::region {
namespace {

constexpr char kAddRegionPath[] = "/wexa/open/resource/v1/addRegion";
constexpr char kEditRegionPath[] = "/wexa/open/resource/v1/editRegion";
constexpr char kDeleteRegionPath[] = "/wexa/open/resource/v1/deleteRegion";
constexpr char kDeleteAllRegionPath[] = "/wexa/open/resource/v1/deleteAllRegion";
constexpr char kSwitchRegionOrderPath[] = "/wexa/open/resource/v1/switchRegionOrder";
constexpr char kGetRegionAncestorPath[] = "/wexa/open/resource/v1/getRegionAncestor";
constexpr char kBatchGetRegionAncestorPath[] = "/wexa/open/resource/v1/batchGetRegionAncestor";
constexpr char kGetPagedRootRegionsPath[] = "/wexa/open/resource/v1/getPagedRootRegions";
constexpr char kGetPagedRegionChildrenPath[] = "/wexa/open/resource/v1/getPagedRegionChildren";
constexpr char kGetRegionByNameLikePath[] = "/wexa/open/resource/v1/getRegionByNameLike";

void readDevNumInfo(const Json& value, DevNumInfo& info) {
  readNum(value, "totalDevNum", info.totalDevNum);
  readNum(value, "totalDevOnlineNum", info.totalDevOnlineNum);
}

std::vector<Region> toRegions(const std::vector<RegionWire>& wires) {
  std::vector<Region> regions;
  regions.reserve(wires.size());
  for (const RegionWire& wire : wires) regions.push_back(toRegion(wire));
  return regions;
}

Json pageBody(int32_t start, int32_t limit, int32_t needDevNum) {
  Json body;
  body["start"] = start;
  body["limit"] = limit;
  body["needDevNum"] = needDevNum;
  return body;
}

int32_t postPage(const char* path, Json body, RegionPageCompletion completion) {
  return postReading(
      kRegionTag, path, body, readRegionPageAnswer,
      [](const RegionPageWire& page) { return std::make_tuple(page.total, toRegions(page.list)); },
      std::move(completion));
}

}  // namespace

void readRegionWire(const Json& value, RegionWire& wire) {
  Region& region = wire.region;
  readText(value, "regionId", region.regionId);
  readText(value, "regionName", region.regionName);
  readNum(value, "regionLevel", region.regionLevel);
  readNum(value, "order", region.order);
  readText(value, "parentId", region.parentId);
  readNum(value, "hasChildren", region.hasChildren);
  readNum(value, "regionType", region.regionType);
  readNum(value, "totalDevNum", region.totalDevNum);
  readNum(value, "totalDevOnlineNum", region.totalDevOnlineNum);
  readMap(value, "devNumMap", wire.devNumMap, readDevNumInfo);
}

Region toRegion(const RegionWire& wire) {
  Region region = wire.region;
  region.devNumMap = wire.devNumMap;
  return region;
}

void readAddRegionAnswer(const Json& body, AddRegionWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readText(result, "regionId", wire.regionId);
    readNum(result, "regionLevel", wire.regionLevel);
    readNum(result, "order", wire.order);
  });
}

void readRegionPageAnswer(const Json& body, RegionPageWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readNum(result, "total", wire.total);
    readList(result, "list", wire.list, readRegionWire);
  });
}

void readRegionListAnswer(const Json& body, std::vector<RegionWire>& wire) {
  readList(body, "result", wire, readRegionWire);
}

void readRegionMapAnswer(const Json& body, RegionWireMap& wire) {
  readMap(body, "result", wire,
          [](const Json& value, std::vector<RegionWire>& list) { listOf(value, list, readRegionWire); });
}

int32_t addRegion(const std::string& regionName, int32_t order, const std::string& parentId,
                  AddRegionCompletion completion) {
  Json body;
  body["regionName"] = regionName;
  if (order > 0) body["order"] = order;
  body["parentId"] = parentId;
  return postReading(
      kRegionTag, kAddRegionPath, body, readAddRegionAnswer,
      [](const AddRegionWire& wire) { return std::tie(wire.regionId, wire.regionLevel, wire.order); },
      std::move(completion));
}

int32_t editRegion(const std::string& regionName, const std::string& regionId, CodeCompletion completion) {
  Json body;
  body["regionName"] = regionName;
  body["regionId"] = regionId;
  return postCodeOnly(kRegionTag, kEditRegionPath, body, std::move(completion));
}

int32_t deleteRegion(const std::string& regionId, CodeCompletion completion) {
  Json body;
  body["regionId"] = regionId;
  return postCodeOnly(kRegionTag, kDeleteRegionPath, body, std::move(completion));
}

int32_t deleteAllRegion(CodeCompletion completion) {
  // A value never set: the platform receives the text "null".
  return postCodeOnly(kRegionTag, kDeleteAllRegionPath, Json(), std::move(completion));
}

int32_t switchRegionOrder(const std::string& firstRegion, const std::string& secondRegion, CodeCompletion completion) {
  Json body;
  body["firstRegion"] = firstRegion;
  body["secondRegion"] = secondRegion;
  return postCodeOnly(kRegionTag, kSwitchRegionOrderPath, body, std::move(completion));
}

int32_t getRegionAncestor(const std::string& regionId, RegionListCompletion completion) {
  Json body;
  body["regionId"] = regionId;
  return postReading(
      kRegionTag, kGetRegionAncestorPath, body, readRegionListAnswer,
      [](const std::vector<RegionWire>& list) { return toRegions(list); }, std::move(completion));
}

int32_t batchGetRegionAncestor(const std::vector<std::string>& regionIds, RegionMapCompletion completion) {
  Json body;
  body["regionIds"] = Json::array();
  for (const std::string& id : regionIds) body["regionIds"].push_back(id);
  return postReading(
      kRegionTag, kBatchGetRegionAncestorPath, body, readRegionMapAnswer,
      [](const RegionWireMap& wires) {
        RegionMap ancestors;
        for (const auto& [id, list] : wires) ancestors.emplace(id, toRegions(list));
        return ancestors;
      },
      std::move(completion));
}

int32_t getPagedRootRegions(int32_t start, int32_t limit, int32_t needDevNum, RegionPageCompletion completion) {
  return postPage(kGetPagedRootRegionsPath, pageBody(start, limit, needDevNum), std::move(completion));
}

int32_t getPagedRegionChildren(const std::string& regionId, int32_t start, int32_t limit, int32_t needDevNum,
                               RegionPageCompletion completion) {
  Json body = pageBody(start, limit, needDevNum);
  body["regionId"] = regionId;
  return postPage(kGetPagedRegionChildrenPath, std::move(body), std::move(completion));
}

int32_t getRegionByNameLike(const std::string& regionNameLike, int32_t start, int32_t limit, int32_t needDevNum,
                            RegionPageCompletion completion) {
  Json body = pageBody(start, limit, needDevNum);
  body["regionNameLike"] = regionNameLike;
  return postPage(kGetRegionByNameLikePath, std::move(body), std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::region
