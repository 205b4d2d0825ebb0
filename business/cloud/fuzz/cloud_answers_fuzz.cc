// Feeds arbitrary answer bodies through the response check and every answer
// reader of the region, media-search and device-list operations, the way
// their closures run them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "business/cloud/cloud_request.h"
#include "business/cloud/device_list.h"
#include "business/cloud/media.h"
#include "business/cloud/region.h"
#include "foundation/log.h"

namespace {

using namespace vbusiness::bizZELDevePlat;

template <typename Envelope>
void readAs(const Json& document, void (*read)(const Json&, Envelope&)) {
  Envelope envelope{};
  (void)SafeJson::fromJson(document, envelope, read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers log every refused value; keep the fuzzer's output readable.
  static const bool quiet = [] {
    vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto body = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  Json document;
  const int32_t code = checkCloudResponse(kRegionTag, 0, body, &document);
  if (code < 0 && !document.is_object()) return 0;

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
