// The WS-Discovery (2005/04) probe: from one local IPv4 address, Probe
// messages for the system's device types are sent four times over to one
// endpoint (multicast or broadcast), and ProbeMatches are read until the
// network stays silent for the time-out. Matches that name one of the
// system's device families are kept, one per (endpoint address, XAddrs), at
// most kMaxWsddMatches, each handed to the callback at once.
//
// Replies are outside input: gSOAP parses them with bounded depth, element
// counts and message size; a ProbeMatches counts only when its RelatesTo is
// this probe's MessageID; a probe ends at most kWsddProbeDeadlineMs after
// its last Probe, whatever keeps arriving.
//
// Threads: every probe has its own SOAP context, socket and buffers and runs
// on its caller's thread; the callback runs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/discover/probe_timeout.h"

namespace vbusiness::discover {

inline constexpr int kMaxWsddMatches = 256;
inline constexpr int64_t kWsddProbeDeadlineMs = 10000;

// WS-Discovery device types of a match item.
enum WsddDeviceType : int32_t {
  kWsddUnknown = -1,
  kWsddOwnIpc = 0,
  kWsddOwnNvr = 1,
  kWsddQuillonIpc = 2,
  kWsddQuillonNvr = 3,
  kWsddCameraDisplay = 4,
  kWsddDoorBell = 5,
  kWsddKorvaIpc = 6,
  kWsddKorvaNvr = 7,
  kWsddVms = 8,
  kWsddTesterIpc = 9,
  kWsddDecoder = 10,
  kWsddParkingCamera = 11,
};

// One accepted ProbeMatch.
struct WsddMatchItem {
  char serviceAddress[256];  // XAddrs
  char endpointAddress[64];  // the endpoint reference address, its last 12 characters
  int32_t deviceType;
  char name[65];           // still percent-encoded
  char hardware[65];       // still percent-encoded
  const char* adapterMac;  // the probe's adapter; set just before the callback
};

using WsddDeviceCallback = std::function<void(const WsddMatchItem&)>;

// The Types filter: the received text must occur within one of the fixed
// device-type texts (so one exact type qualifies and a list does not).
bool wsddTypesAccepted(const char* types);
// The Scopes filter: one of the system's family tokens must occur.
bool wsddScopesAccepted(const char* scopes);
// The device type that Types and Scopes decide.
int32_t wsddDeviceType(const char* types, const char* scopes);
// The text after prefix in scopes up to the next blank, cut to 64 bytes;
// empty when the scope is absent.
std::string wsddScopeText(const char* scopes, const char* prefix);

// The acceptance of ProbeMatch entries of one probe: filters, duplicate
// check and the cap. One owner thread.
class WsddMatchFilter {
 public:
  // True when the match is accepted; then *item is filled (adapterMac null).
  bool Offer(const char* address, const char* types, const char* scopes, const char* xaddrs, WsddMatchItem* item);
  int accepted() const { return static_cast<int>(seen_.size()); }

 private:
  struct Seen {
    bool comparable;
    std::string address;
    std::string xaddrs;
  };
  std::vector<Seen> seen_;
};

// A fresh "urn:uuid:" message identifier of the version-4 form, from the
// OpenSSL random generator; empty when it has no random bytes to give.
std::string makeWsddMessageId();

// Runs one probe. 0 after a complete probe, 1 when nothing could be sent
// (no context or no message identifier).
int runWsddProbe(std::vector<WsddMatchItem>* matches, const ProbeTimeout* timeout, const char* localIp,
                 const char* endpoint, const char* adapterMac, const WsddDeviceCallback& callback);

// Treats length bytes as one received SOAP message of a probe whose
// MessageID is messageId, with the same parser limits and acceptance rules
// as a live probe, as the first message of that probe; the accepted matches
// are appended to *matches and passed to callback. Returns 10 when something was accepted, else
// 0. For checking received bytes without a network.
int handleWsddReply(const uint8_t* data, size_t length, const std::string& messageId,
                    std::vector<WsddMatchItem>* matches, const WsddDeviceCallback& callback);

}  // namespace vbusiness::discover
