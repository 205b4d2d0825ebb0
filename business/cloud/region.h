// The region operations of the cloud API: the platform's tree of named
// groups into which devices are placed.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::region {

struct DevNumInfo {
  int32_t totalDevNum = 0;
  int32_t totalDevOnlineNum = 0;
};

using DevNumMap = std::unordered_map<std::string, DevNumInfo>;

struct Region {
  std::string regionId;
  std::string regionName;
  int32_t regionLevel = 0;
  int32_t order = 0;
  std::string parentId;
  int32_t hasChildren = 0;
  int32_t regionType = 0;
  int32_t totalDevNum = 0;
  int32_t totalDevOnlineNum = 0;
  DevNumMap devNumMap;  // keyed by the answer's "devNumMap" member names
};

using RegionMap = std::map<std::string, std::vector<Region>>;

using CodeCompletion = std::function<void(int32_t code)>;
using AddRegionCompletion =
    std::function<void(int32_t code, const std::string& regionId, int32_t regionLevel, int32_t order)>;
using RegionListCompletion = std::function<void(int32_t code, const std::vector<Region>& regions)>;
using RegionMapCompletion = std::function<void(int32_t code, const RegionMap& ancestors)>;
using RegionPageCompletion = std::function<void(int32_t code, int32_t total, const std::vector<Region>& regions)>;

// "order" is sent only when above 0.
int32_t addRegion(const std::string& regionName, int32_t order, const std::string& parentId,
                  AddRegionCompletion completion);
int32_t editRegion(const std::string& regionName, const std::string& regionId, CodeCompletion completion);
int32_t deleteRegion(const std::string& regionId, CodeCompletion completion);
int32_t deleteAllRegion(CodeCompletion completion);
int32_t switchRegionOrder(const std::string& firstRegion, const std::string& secondRegion, CodeCompletion completion);
int32_t getRegionAncestor(const std::string& regionId, RegionListCompletion completion);
int32_t batchGetRegionAncestor(const std::vector<std::string>& regionIds, RegionMapCompletion completion);
int32_t getPagedRootRegions(int32_t start, int32_t limit, int32_t needDevNum, RegionPageCompletion completion);
int32_t getPagedRegionChildren(const std::string& regionId, int32_t start, int32_t limit, int32_t needDevNum,
                               RegionPageCompletion completion);
int32_t getRegionByNameLike(const std::string& regionNameLike, int32_t start, int32_t limit, int32_t needDevNum,
                            RegionPageCompletion completion);

// Wire records: what the answers are read into before they are delivered.
// Exposed so that the readers can be driven directly.

// A region object: the Region members, with "devNumMap" read into a map
// of its own that becomes the delivered Region's.
struct RegionWire {
  Region region;
  DevNumMap devNumMap;
};

struct AddRegionWire {
  std::string regionId;
  int32_t regionLevel = 0;
  int32_t order = 0;
};

struct RegionPageWire {
  int32_t total = 0;
  std::vector<RegionWire> list;
};

using RegionWireMap = std::map<std::string, std::vector<RegionWire>>;

void readRegionWire(const Json& value, RegionWire& wire);
Region toRegion(const RegionWire& wire);

// Readers of whole answer bodies: each takes "result" into its record.
void readAddRegionAnswer(const Json& body, AddRegionWire& wire);
void readRegionPageAnswer(const Json& body, RegionPageWire& wire);
void readRegionListAnswer(const Json& body, std::vector<RegionWire>& wire);
void readRegionMapAnswer(const Json& body, RegionWireMap& wire);

}  // namespace vbusiness::bizZELDevePlat::region
