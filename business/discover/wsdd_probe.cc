#include "business/discover/wsdd_probe.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/fixed_text.h"
#include "soapH.h"

extern SOAP_NMAC struct Namespace namespaces[];

namespace vbusiness::discover {
namespace {

constexpr const char* kProbeTypes[] = {
    "tds:Device",          "tdn:NetworkVideoTransmitter", "tdn:NetworkVideoRecorder",
    "tdn:CameraDisplayer", "tdn:DoorBellCamera",          "tdn:VideoManageSystem",
    "tdn:TESTER.IPCAMERA", "tdn:NetworkVideoDecorder",    "tdn:ParkingIntegrationCamera",
};
constexpr const char* kAcceptedTypes[] = {
    "tdn:NetworkVideoTransmitter", "tdn:NetworkVideoRecorder", "tdn:CameraDisplayer",          "tdn:DoorBellCamera",
    "tdn:TESTER.IPCAMERA",         "tdn:NetworkVideoDecorder", "tdn:ParkingIntegrationCamera",
};
constexpr const char* kAcceptedScopes[] = {"VX-IPC",        "VX-NVR",     "VX-CDP", "VX-DBC",
                                           "VX-TESTER_IPC", "VX-DECODER", "VX-PIC"};

struct TypeToken {
  const char* token;
  int32_t type;
};
struct TypeRow {
  const char* types;
  std::vector<TypeToken> tokens;
};
const std::vector<TypeRow>& typeRows() {
  static const std::vector<TypeRow> rows = {
      {"tdn:NetworkVideoTransmitter",
       {{"QUILLON-IPC", kWsddQuillonIpc},
        {"KORVA-IPC", kWsddKorvaIpc},
        {"VX-IPC", kWsddOwnIpc},
        {"VX-NVR", kWsddOwnNvr}}},
      {"tdn:NetworkVideoRecorder",
       {{"QUILLON-NVR", kWsddQuillonNvr}, {"KORVA-NVR", kWsddKorvaNvr}, {"VX-NVR", kWsddOwnNvr}}},
      {"tdn:CameraDisplayer", {{"VX-CDP", kWsddCameraDisplay}}},
      {"tdn:DoorBellCamera", {{"VX-DBC", kWsddDoorBell}}},
      {"tdn:VideoManageSystem", {{"VX-VMS", kWsddVms}}},
      {"tdn:TESTER.IPCAMERA", {{"VX-TESTER_IPC", kWsddTesterIpc}}},
      {"tdn:NetworkVideoDecorder", {{"VX-DECODER", kWsddDecoder}}},
      {"tdn:ParkingIntegrationCamera", {{"VX-PIC", kWsddParkingCamera}}},
  };
  return rows;
}

constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr int kProbeRounds = 4;
// A datagram is at most 64 KiB; anything nested or repeated beyond these is
// not a ProbeMatches of a real device.
constexpr unsigned kMaxXmlDepth = 64;
constexpr size_t kMaxXmlOccurs = 1024;
constexpr ULONG64 kMaxMessageBytes = 65536;

void copyCut(const char* text, char* field, size_t size) {
  vutil::copyText(field, size, text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, size)));
}

void applyLimits(soap* s) {
  s->maxlevel = kMaxXmlDepth;
  s->maxoccurs = kMaxXmlOccurs;
  s->recv_maxlength = kMaxMessageBytes;
}

struct WsddProbeState {
  soap* context = nullptr;  // sends the Probes and owns the socket
  soap* parser = nullptr;   // reads one received datagram at a time
  SOAP_SOCKET (*defaultOpen)(soap*, const char*, const char*, int) = nullptr;
  bool silent = false;  // the last wait ended without a datagram
  std::vector<WsddMatchItem>* matches = nullptr;
  WsddMatchFilter filter;
  SOAP_ENV__Header header;
  in_addr multicastInterface{};
  std::string messageId;
  const char* adapterMac = nullptr;
  const WsddDeviceCallback* callback = nullptr;
  int64_t deadlineMs = 0;
  int timeoutSeconds = 5;
  std::vector<uint8_t> datagram = std::vector<uint8_t>(kMaxMessageBytes);
};

bool relatesToProbe(const soap* s, const std::string& messageId) {
  return s->header != nullptr && s->header->wsa__RelatesTo != nullptr && s->header->wsa__RelatesTo->__item != nullptr &&
         messageId == s->header->wsa__RelatesTo->__item;
}

// The matches of one received message; 10 when any was accepted.
int acceptProbeMatches(WsddProbeState& state, const __wsdd__ProbeMatches& received) {
  if (received.wsdd__ProbeMatches == nullptr || !relatesToProbe(state.parser, state.messageId)) return 0;
  const wsdd__ProbeMatchesType& list = *received.wsdd__ProbeMatches;
  bool any = false;
  for (int i = 0; i < list.__sizeProbeMatch && list.ProbeMatch != nullptr; ++i) {
    if (state.filter.accepted() >= kMaxWsddMatches) break;
    const wsdd__ProbeMatchType& m = list.ProbeMatch[i];
    WsddMatchItem item;
    if (!state.filter.Offer(m.wsa__EndpointReference.Address, m.Types, m.Scopes ? m.Scopes->__item : nullptr, m.XAddrs,
                            &item)) {
      continue;
    }
    item.adapterMac = state.adapterMac;
    state.matches->push_back(item);
    any = true;
    if (state.callback != nullptr && *state.callback) (*state.callback)(state.matches->back());
  }
  return any ? 10 : 0;
}

struct BufferInput {
  const uint8_t* data;
  size_t length;
  size_t offset;
};

size_t readFromBuffer(soap* s, char* out, size_t capacity) {
  auto* in = static_cast<BufferInput*>(s->user);
  const size_t n = std::min(capacity, in->length - in->offset);
  if (n > 0) std::memcpy(out, in->data + in->offset, n);
  in->offset += n;
  return n;
}

soap* newParser() {
  soap* p = soap_new1(SOAP_IO_KEEPALIVE);
  if (p == nullptr) return nullptr;
  applyLimits(p);
  soap_set_namespaces(p, namespaces);
  p->frecv = readFromBuffer;
  return p;
}

// Parses one datagram as a ProbeMatches message and takes its matches.
int parseReply(WsddProbeState& state, const uint8_t* data, size_t length) {
  soap* p = state.parser;
  BufferInput input{data, length, 0};
  p->user = &input;
  __wsdd__ProbeMatches received;
  soap_default___wsdd__ProbeMatches(p, &received);
  int result = 0;
  if (soap_recv___wsdd__ProbeMatches(p, &received) == SOAP_OK) result = acceptProbeMatches(state, received);
  // The matches are copied out; nothing of one message outlives it.
  soap_destroy(p);
  soap_end(p);
  p->user = nullptr;
  return result;
}

// gSOAP leaves SO_BROADCAST off on its UDP sockets; the broadcast Probe
// needs it.
SOAP_SOCKET openBroadcastCapable(soap* s, const char* endpoint, const char* host, int port) {
  auto* state = static_cast<WsddProbeState*>(s->user);
  const SOAP_SOCKET socket = state->defaultOpen(s, endpoint, host, port);
  if (soap_valid_socket(socket)) {
    const int on = 1;
    (void)setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  return socket;
}

int sendWsddProbe(WsddProbeState& state, const ProbeTimeout* timeout, const char* localIp, const char* endpoint) {
  if (state.matches == nullptr || timeout == nullptr) return 2;
  state.matches->clear();
  state.context = soap_new1(SOAP_IO_KEEPALIVE);
  if (state.context == nullptr) return 1;
  soap* s = state.context;
  applyLimits(s);
  s->recv_timeout = timeout->seconds;
  s->connect_flags = SO_BROADCAST;
  s->user = &state;
  state.defaultOpen = s->fopen;
  s->fopen = openBroadcastCapable;
  if (localIp != nullptr && *localIp != '\0' && inet_pton(AF_INET, localIp, &state.multicastInterface) == 1) {
    s->ipv4_multicast_if = reinterpret_cast<char*>(&state.multicastInterface);
  }
  state.messageId = makeWsddMessageId();
  if (state.messageId.empty()) {
    soap_free(s);
    state.context = nullptr;
    return 5;
  }
  soap_set_namespaces(s, namespaces);
  soap_default_SOAP_ENV__Header(s, &state.header);
  state.header.wsa__MessageID = const_cast<char*>(state.messageId.c_str());
  state.header.wsa__To = const_cast<char*>(kDiscoveryTo);
  state.header.wsa__Action = const_cast<char*>(kProbeAction);
  for (int round = 0; round < kProbeRounds; ++round) {
    for (const char* types : kProbeTypes) {
      s->header = &state.header;
      wsdd__ProbeType probe;
      soap_default_wsdd__ProbeType(s, &probe);
      probe.Types = const_cast<char*>(types);
      (void)soap_send___wsdd__Probe(s, endpoint, nullptr, &probe);
    }
  }
  s->header = nullptr;
  if (soap_valid_socket(s->socket)) {
    const int bytes = 1048576;
    (void)setsockopt(s->socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  state.deadlineMs = vutil::steadyClockMs() + kWsddProbeDeadlineMs;
  state.timeoutSeconds = timeout->seconds;
  return 0;
}

int mapOnvifDeviceType(WsddProbeState& state) {
  if (state.silent) return 11;
  const int64_t remainingMs = state.deadlineMs - vutil::steadyClockMs();
  if (remainingMs <= 0 || !soap_valid_socket(state.context->socket)) return 11;
  // Each datagram is taken whole and parsed on its own, so a broken one
  // cannot spill into the next; the wait never reaches past the deadline.
  const int64_t waitMs = std::min<int64_t>(remainingMs, int64_t{state.timeoutSeconds} * 1000);
  pollfd p{state.context->socket, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(waitMs));
  if (ready == 0) {
    state.silent = true;
    return 0;
  }
  if (ready < 0) return 0;
  const ssize_t n = recv(state.context->socket, state.datagram.data(), state.datagram.size(), MSG_TRUNC);
  if (n <= 0 || static_cast<size_t>(n) > state.datagram.size()) return 0;
  return parseReply(state, state.datagram.data(), static_cast<size_t>(n));
}

}  // namespace

bool wsddTypesAccepted(const char* types) {
  if (types == nullptr) return false;
  for (const char* fixed : kAcceptedTypes) {
    if (std::strstr(fixed, types) != nullptr) return true;
  }
  return false;
}

bool wsddScopesAccepted(const char* scopes) {
  if (scopes == nullptr) return false;
  for (const char* token : kAcceptedScopes) {
    if (std::strstr(scopes, token) != nullptr) return true;
  }
  return false;
}

int32_t wsddDeviceType(const char* types, const char* scopes) {
  if (types == nullptr) return kWsddUnknown;
  for (const TypeRow& row : typeRows()) {
    if (std::strstr(row.types, types) == nullptr) continue;
    for (const TypeToken& t : row.tokens) {
      if (scopes != nullptr && std::strstr(scopes, t.token) != nullptr) return t.type;
    }
    return kWsddUnknown;
  }
  return kWsddUnknown;
}

std::string wsddScopeText(const char* scopes, const char* prefix) {
  if (scopes == nullptr || prefix == nullptr) return std::string();
  const char* at = std::strstr(scopes, prefix);
  if (at == nullptr) return std::string();
  at += std::strlen(prefix);
  size_t n = 0;
  while (at[n] != '\0' && at[n] != ' ' && n < 64) ++n;
  return std::string(at, n);
}

bool WsddMatchFilter::Offer(const char* address, const char* types, const char* scopes, const char* xaddrs,
                            WsddMatchItem* item) {
  if (!wsddTypesAccepted(types) || !wsddScopesAccepted(scopes) || accepted() >= kMaxWsddMatches) return false;
  std::string cut = address == nullptr ? std::string() : std::string(address);
  if (cut.size() > 12) cut.erase(0, cut.size() - 12);
  const bool comparable = address != nullptr && xaddrs != nullptr;
  if (comparable) {
    for (const Seen& s : seen_) {
      if (s.comparable && s.address == cut && s.xaddrs == xaddrs) return false;
    }
  }
  seen_.push_back({comparable, cut, xaddrs == nullptr ? std::string() : std::string(xaddrs)});
  std::memset(item, 0, sizeof *item);
  copyCut(xaddrs, item->serviceAddress, sizeof item->serviceAddress);
  copyCut(cut.c_str(), item->endpointAddress, sizeof item->endpointAddress);
  item->deviceType = wsddDeviceType(types, scopes);
  copyCut(wsddScopeText(scopes, "onvif://www.onvif.org/name/").c_str(), item->name, sizeof item->name);
  copyCut(wsddScopeText(scopes, "onvif://www.onvif.org/hardware/").c_str(), item->hardware, sizeof item->hardware);
  item->adapterMac = nullptr;
  return true;
}

std::string makeWsddMessageId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return std::string();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[64];
  std::snprintf(text, sizeof text, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

int runWsddProbe(std::vector<WsddMatchItem>* matches, const ProbeTimeout* timeout, const char* localIp,
                 const char* endpoint, const char* adapterMac, const WsddDeviceCallback& callback) {
  WsddProbeState state;
  state.matches = matches;
  state.adapterMac = adapterMac;
  state.callback = &callback;
  const int sent = sendWsddProbe(state, timeout, localIp, endpoint);
  if (sent != 0) return 1;
  state.parser = newParser();
  if (state.parser != nullptr) {
    while (mapOnvifDeviceType(state) != 11) {
    }
    soap_free(state.parser);
  }
  soap_destroy(state.context);
  soap_end(state.context);
  soap_free(state.context);
  return 0;
}

int handleWsddReply(const uint8_t* data, size_t length, const std::string& messageId,
                    std::vector<WsddMatchItem>* matches, const WsddDeviceCallback& callback) {
  if (matches == nullptr) return 0;
  WsddProbeState state;
  state.matches = matches;
  state.callback = &callback;
  state.messageId = messageId;
  state.parser = newParser();
  if (state.parser == nullptr) return 0;
  const int result = parseReply(state, data, length);
  soap_free(state.parser);
  return result;
}

}  // namespace vbusiness::discover
