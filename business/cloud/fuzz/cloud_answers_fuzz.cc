// Feeds arbitrary answer bodies through the response check and every answer
// reader of the region, media-search and device-list operations, the way
// their closures run them.
#include <cstddef>
#include <cstdint>

#include "business/cloud/device_list.h"
#include "business/cloud/fuzz/answer_fuzz.h"
#include "business/cloud/media.h"
#include "business/cloud/region.h"

namespace {

using namespace vbusiness::bizZELDevePlat;
using fuzzing::readAs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json document;
  if (!fuzzing::checkedAnswer(kRegionTag, data, size, document)) return 0;

  readAs(document, region::readAddRegionAnswer);
  readAs(document, region::readRegionListAnswer);
  region::RegionPageWire page;
  if (SafeJson::fromJson(document, page, region::readRegionPageAnswer) == 0) {
    for (const auto& wire : page.list) (void)region::toRegion(wire);
  }
  region::RegionWireMap ancestors;
  if (SafeJson::fromJson(document, ancestors, region::readRegionMapAnswer) == 0) {
    for (const auto& [id, list] : ancestors) {
      for (const auto& wire : list) (void)region::toRegion(wire);
    }
  }
  readAs(document, media::readStreamUrlAnswer);
  readAs(document, media::readVideoSearchAnswer);
  readAs(document, media::readYearSearchAnswer);
  readAs(document, device::readDeviceListAnswer);
  readAs(document, device::readChannelDeviceListAnswer);
  readAs(document, device::readApplicationOverviewAnswer);
  // The same readers one level down, so that bodies need not wrap their
  // records in "result" to reach them.
  readAs(document, region::readRegionWire);
  readAs(document, media::readPlaybackEvent);
  readAs(document, media::readDeviceVideoInfo);
  readAs(document, device::readVideoDeviceFailInfo);
  readAs(document, device::readDevice);
  readAs(document, device::readChannelDevice);
  return 0;
}
