// UPnP: the miniupnpc client the UPnP manager's worker and its mapping
// requests speak through, one object per manager. It finds the LAN's
// Internet gateway device, reads its external address, and adds, deletes
// and lists UDP port mappings there. Log lines carry the tag "UPnP".
//
// Mappings get a finite lease (kLeaseSeconds) so that a hole through the
// gateway does not outlive a program that crashed; the manager renews them.
// The miniupnpc functions are the system library's and are not re-exported.
//
// Threads: not thread-safe; the manager serialises every call (the worker
// thread and AddPort under its operations lock). miniupnpc makes its
// sockets on the calling thread, in that thread's network namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UPNPDev;
struct UPNPUrls;
struct IGDdatas;

namespace vnet::p2p {

// One entry read from the gateway, fixed-size texts as miniupnpc fills them.
struct PortMappingEntry {
  char internalClient[16];
  char internalPort[6];
  char externalPort[6];
  char protocol[4];
  char description[80];
  char enabled[6];
  char remoteHost[64];
  char leaseDuration[16];
};
static_assert(sizeof(PortMappingEntry) == 198, "the entry's texts are the gateway's fixed sizes");

// Wrapper results.
inline constexpr int kUPnPNoDevice = -1;
inline constexpr int kUPnPNoGateway = -2;
inline constexpr int kUPnPNoExternalAddress = -3;
inline constexpr int kUPnPMappingRefused = -4;
inline constexpr int kUPnPDeletionRefused = -5;

class UPnP {
 public:
  static constexpr int kLeaseSeconds = 3600;
  // A gateway that never ends its listing stops here.
  static constexpr int kMaxListedEntries = 1024;

  UPnP();
  virtual ~UPnP();
  UPnP(const UPnP&) = delete;
  UPnP& operator=(const UPnP&) = delete;

  // Finds a gateway within 1000 ms: 0, kUPnPNoDevice or kUPnPNoGateway.
  int Discover();
  // 0 with externalIp() set, else kUPnPNoExternalAddress.
  int GetExternalIPAddress();
  // Maps externalPort (any free port when any) of the gateway to
  // internalPort of this host for UDP, described "p2p-" + name: the
  // external port mapped, or kUPnPMappingRefused.
  int64_t AddPortMapping(const std::string& name, uint32_t internalPort, uint32_t externalPort, bool any);
  // 0, or kUPnPDeletionRefused.
  int DeletePortMapping(const std::string& externalPort);
  // Every entry the gateway lists, at most kMaxListedEntries.
  std::vector<PortMappingEntry> ListPortMappings();

  static std::string MakeDescription(const std::string& name);

  const std::string& lanAddress() const { return lanAddress_; }
  const std::string& externalIp() const { return externalIp_; }

 private:
  void Free();

  UPNPDev* devices_ = nullptr;
  UPNPUrls* urls_;
  IGDdatas* data_;
  bool urlsFilled_ = false;
  std::string lanAddress_;
  std::string externalIp_;
};

}  // namespace vnet::p2p
