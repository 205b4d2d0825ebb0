// The raw Ethernet probe: broadcasts one discovery request frame (EtherType
// 0x8110) from one adapter through libpcap and collects the advertisements
// that come back within the time budget.
//
// Replies are outside input. A frame is accepted only when it carries
// EtherType 0x8110, is long enough for both headers and for the payload its
// header announces, passes the header and checksum checks, and holds the
// mandatory elements; texts longer than their fields are cut. The probe keeps
// at most kMaxProbeDevices records, one per device MAC text, and ends early
// once it holds that many.
//
// Diagnostics go to standard output as "[function:line]: text", as the other
// plain-function parts of the discovery do.
//
// Threads: one probe per adapter, each on its own thread with its own
// capture handle and list; the callback runs on that thread.
#pragma once

#include <pcap/pcap.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "business/discover/probe_timeout.h"

namespace vbusiness::discover {

// One advertisement, zeroed before it is filled.
struct IpcdAdvertisement {
  char deviceInfo[33];
  char deviceMac[18];
  char ip[16];
  char uuid[64];  // begins "uuid:"
  uint32_t sysFacDef;
  int32_t deviceType;
  int32_t httpPort;
  int32_t elem41;
  char localMac[18];  // the adapter that heard it; set just before the callback
};

using IpcdDeviceCallback = std::function<void(const IpcdAdvertisement&)>;

// Why a captured frame was or was not kept.
enum class RawFrameVerdict {
  kAccepted,
  kNotDiscovery,  // another EtherType
  kTooShort,      // shorter than both headers, or than the payload it announces
  kBadHeader,
  kBadChecksum,
  kNotAdvertisement,  // a request (our own, looped back) or another type
  kParseFailed,       // a mandatory element missing or malformed
};

// Opens the adapter, sends the request, collects replies into *list (emptied
// first), closes the adapter. 0, or -1 for a missing argument, an adapter
// that cannot be opened or a request that cannot be sent. *budget is counted
// down to what is left.
int device_discovery(std::vector<IpcdAdvertisement>* list, ProbeTimeout* budget, const char* adapterName,
                     const char* adapterMac, const IpcdDeviceCallback& callback);

// The capture device named exactly adapterName, else the first whose name
// contains it; opened live (1514-byte snapshot, not promiscuous, 1000 ms read
// time-out), in immediate, non-blocking mode. Null on failure.
pcap_t* openPcapAdapter(const char* adapterName);

int send_discovery_frame(pcap_t* handle, const char* adapterName);

int recv_advertisement_frame(pcap_t* handle, ProbeTimeout* budget, std::vector<IpcdAdvertisement>* list,
                             const char* adapterMac, const IpcdDeviceCallback& callback);

// Header check of a discovery message of length bytes: 0 when valid, else -1.
int check_hdr_validity(const uint8_t* message, size_t length);

// Fills *record from a checked discovery message; 0, or -1 when a mandatory
// element is missing or malformed.
int parse_advertisement_frame(const uint8_t* message, size_t length, IpcdAdvertisement* record);

// The whole acceptance of one captured frame of caplen bytes; *record is
// filled only for kAccepted.
RawFrameVerdict checkAdvertisementFrame(const uint8_t* frame, size_t caplen, IpcdAdvertisement* record);

// The 49-byte request frame from the given source MAC.
std::vector<uint8_t> buildDiscoveryFrame(const std::array<uint8_t, 6>& sourceMac);

// Six hex numbers separated by ':' or '-' into bytes; false for any other text.
bool parseMacBytes(const char* text, std::array<uint8_t, 6>* mac);

}  // namespace vbusiness::discover
