// The UDP broadcast probe: the discovery request broadcast three times from
// one local IPv4 address on port 5001, then every advertisement that arrives
// within the time-out collected, at most the caller's limit, one per device
// MAC text.
//
// Replies are outside input: a datagram is read only inside its received
// length. One that did not fit the 2048-byte buffer, whose checksum or magic
// is wrong, which is a request, whose payload length exceeds what arrived or
// whose elements run past the payload, is dropped (the malformed ones with a
// log line).
//
// Threads: one probe per local address, each on its own thread with its own
// socket and buffer; the callback runs on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vbusiness::discover {

inline constexpr size_t kUdpReplyCapacity = 2048;

// One advertised device, zeroed before each reply is parsed.
struct UdpDeviceRecord {
  char adapterMac[18];  // the adapter that heard it; set before the callback
  char deviceMac[18];
  char model[33];  // percent-encoded
  char text11[9];
  int32_t deviceType;
  char ip[16];
  char text9[65];
  char deviceInfo[65];
  char text12[9];
  char extInfo[257];
  char serviceAddress[256];
  int32_t subType;
  char subTypeName[65];
  int32_t httpPort;
  int32_t elem41;
  int32_t elem44;
};

using UdpDeviceCallback = std::function<void(const UdpDeviceRecord&)>;

enum class UdpReplyVerdict {
  kAccepted,
  kTooShort,  // shorter than the header
  kBadChecksum,
  kBadMagic,
  kRequest,    // a discovery request, our own included
  kMalformed,  // a length that runs past the datagram
};

// Parses one received datagram of length bytes into *record (zeroed first).
UdpReplyVerdict parseUdpAdvertisement(const uint8_t* data, size_t length, UdpDeviceRecord* record);

// Runs one probe from localIp (an address of interfaceName). *limit is the
// room in devices on entry and the number of devices found on return.
// 1 after a normal end, -1 when the socket cannot be made or bound, a send
// fails or the wait fails.
int udp_discovery_probe(int* limit, UdpDeviceRecord* devices, const char* localIp, const std::string& interfaceName,
                        int timeoutSeconds, const char* adapterMac, const UdpDeviceCallback& callback);

}  // namespace vbusiness::discover
