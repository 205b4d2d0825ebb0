#include "net/p2p/nat/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/log.h"

namespace vnet::p2p {

namespace {
constexpr const char* kTag = "UPnP";
constexpr const char* kProtocol = "UDP";
}  // namespace

UPnP::UPnP() : urls_(new UPNPUrls{}), data_(new IGDdatas{}) {}

UPnP::~UPnP() {
  Free();
  delete urls_;
  delete data_;
}

void UPnP::Free() {
  if (urlsFilled_) FreeUPNPUrls(urls_);
  urlsFilled_ = false;
  if (devices_ != nullptr) freeUPNPDevlist(devices_);
  devices_ = nullptr;
}

std::string UPnP::MakeDescription(const std::string& name) { return name.empty() ? std::string() : "p2p-" + name; }

int UPnP::Discover() {
  Free();
  int error = 0;
  devices_ = upnpDiscover(1000, nullptr, nullptr, 0, 0, 2, &error);
  if (devices_ == nullptr) {
    vutil::logPrint(vutil::kLogWarning, kTag, "UPnP dev not found: %d", error);
    return kUPnPNoDevice;
  }
  char lan[64] = {};
#if MINIUPNPC_API_VERSION >= 18
  char wan[64] = {};
  const int result = UPNP_GetValidIGD(devices_, urls_, data_, lan, sizeof lan, wan, sizeof wan);
#else
  const int result = UPNP_GetValidIGD(devices_, urls_, data_, lan, sizeof lan);
#endif
  vutil::logPrint(vutil::kLogInfo, kTag, "UPNP_GetValidIGD result: %d, InternalIP: %s", result, lan);
  if (result <= 0) return kUPnPNoGateway;
  urlsFilled_ = true;
  // 3 names a UPnP device that is no gateway; it is taken anyway, and the
  // round then fails at the external address.
  if (result == 3) vutil::logPrint(vutil::kLogWarning, kTag, "the UPnP device found is not recognised as a gateway");
  lanAddress_ = lan;
  return 0;
}

int UPnP::GetExternalIPAddress() {
  char address[64] = {};
  const int result = urlsFilled_ ? UPNP_GetExternalIPAddress(urls_->controlURL, data_->first.servicetype, address)
                                 : UPNPCOMMAND_INVALID_ARGS;
  if (result != 0) {
    vutil::logPrint(vutil::kLogWarning, kTag, "UPNP_GetExternalIPAddress failed: %d", result);
    return kUPnPNoExternalAddress;
  }
  externalIp_ = address;
  return 0;
}

int64_t UPnP::AddPortMapping(const std::string& name, uint32_t internalPort, uint32_t externalPort, bool any) {
  if (!urlsFilled_) return kUPnPMappingRefused;
  const std::string description = MakeDescription(name);
  const std::string external = std::to_string(externalPort);
  const std::string internal = std::to_string(internalPort);
  const std::string lease = std::to_string(kLeaseSeconds);
  if (any) {
    char reserved[6] = {};
    const int result =
        UPNP_AddAnyPortMapping(urls_->controlURL, data_->first.servicetype, external.c_str(), internal.c_str(),
                               lanAddress_.c_str(), description.c_str(), kProtocol, nullptr, lease.c_str(), reserved);
    if (result != 0) {
      vutil::logPrint(vutil::kLogWarning, kTag, "UPNP_AddAnyPortMapping ec: %d (%s)", result, strupnperror(result));
      return kUPnPMappingRefused;
    }
    return std::strtoll(reserved, nullptr, 10);
  }
  const int result =
      UPNP_AddPortMapping(urls_->controlURL, data_->first.servicetype, external.c_str(), internal.c_str(),
                          lanAddress_.c_str(), description.c_str(), kProtocol, nullptr, lease.c_str());
  if (result != 0) {
    vutil::logPrint(vutil::kLogWarning, kTag, "UPNP_AddPortMapping ec: %d (%s)", result, strupnperror(result));
    return kUPnPMappingRefused;
  }
  return externalPort;
}

int UPnP::DeletePortMapping(const std::string& externalPort) {
  const int result = urlsFilled_ ? UPNP_DeletePortMapping(urls_->controlURL, data_->first.servicetype,
                                                          externalPort.c_str(), kProtocol, nullptr)
                                 : UPNPCOMMAND_INVALID_ARGS;
  if (result != 0) {
    vutil::logPrint(vutil::kLogWarning, kTag, "UPNP_DeletePortMapping ec: %d (%s)", result, strupnperror(result));
    return kUPnPDeletionRefused;
  }
  return 0;
}

std::vector<PortMappingEntry> UPnP::ListPortMappings() {
  std::vector<PortMappingEntry> entries;
  if (!urlsFilled_) return entries;
  for (int index = 0; index < kMaxListedEntries; ++index) {
    PortMappingEntry entry{};
    // miniupnpc writes 4 bytes of "enabled"; the entry has room for 6.
    const int result =
        UPNP_GetGenericPortMappingEntry(urls_->controlURL, data_->first.servicetype, std::to_string(index).c_str(),
                                        entry.externalPort, entry.internalClient, entry.internalPort, entry.protocol,
                                        entry.description, entry.enabled, entry.remoteHost, entry.leaseDuration);
    if (result != 0) break;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace vnet::p2p
