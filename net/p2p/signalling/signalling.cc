#include "net/p2p/signalling/signalling.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <limits>

#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "foundation/text_util.h"

namespace vnet::p2p {

PunchSocketFd::~PunchSocketFd() {
  if (fd_ < 0) return;
  vutil::logPrint(vutil::kLogDebug, "p2p", "[StunProtocolVar::Dtor] fd: %d\n", fd_);
  ::close(fd_);
}

PunchSocketFd& PunchSocketFd::operator=(PunchSocketFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void PunchSocketFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

void P2PStunLogInfo::FillEventFields() {
  using Event = vnet::npm::P2PStunLogInfo;
  Event::impVersion = appImpVersion;
  Event::devImpVersion = devImpVersion;
  Event::punchStartTime = punchStartTime;
  Event::punchStopTime = punchEndTime;
  Event::stunQueryTime = stunStartTime;
  Event::stunResponseTime = wanAddressTime;
  Event::synReceivedTime = synReceivedTime;
  Event::ackReceivedTime = punchSuccessTime;
  Event::tryCount = requestTimes;
  // The event carries addresses in host order; the punch keeps them as
  // they travel.
  Event::stunServerIp = ntohl(stunServerIp);
  Event::ackSourceIp = ntohl(punchedPeerIp);
  Event::ackSourcePort = punchedPeerPort;
  Event::punchSucceeded = punchSuccessTime != 0 ? 1 : 0;
  Event::appNatType = appNatType;
  Event::devNatType = devNatType;
  Event::role = role;
  Event::appPunchPackets = ownPunchPackets;
  Event::devPunchPackets = peerPunchPackets;
}

std::shared_ptr<P2PStunLogInfo> logInfoOf(const std::shared_ptr<StunProtocolVar>& var) {
  if (!var) return nullptr;
  return std::shared_ptr<P2PStunLogInfo>(var, &var->punchLog);
}

namespace {

using vutil::urlDecode;
using vutil::urlEncode;

bool unsafeForRequest(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// The share information as a JSON value; discarded when it is not JSON.
Json parsedShareInfo(const P2PParams& params) { return parseJson(params.shareInfo); }

int32_t firstChannel(const P2PParams& params) { return params.channels.empty() ? -1 : params.channels.front(); }

}  // namespace

const char* resolutionName(int32_t resolution) {
  switch (resolution) {
    case 0:
      return "VGA";
    case 3:
      return "THIRD";
    default:
      return "HD";
  }
}

int32_t buildRequestP2PBody(const P2PParams* params, const P2PServerInfo* serverInfo, StunProtocolVar* var,
                            std::string* out) {
  if (out == nullptr || params == nullptr || serverInfo == nullptr || var == nullptr) return kErrP2PMissingObject;
  Json request = {
      {"version", urlEncode(var->version)},
      {"app_imp_version", 4},
      {"stun_url", urlEncode(serverInfo->stunServerHost)},
      {"pub_ip", urlEncode(var->localPublicIp)},
      {"pub_port", var->localPublicPort},
      {"pri_ip", urlEncode(var->localPrivateIp)},
      {"pri_port", var->localPrivatePort},
      {"nat_type", var->localNatType},
  };
  if (params->punchCooperation) {
    request["support_p2p_punch_cooperation"] = "1";
    if (params->undifferentiatedRole) request["support_undifferentiated_role_punch"] = "1";
    if (params->sendRequestTimes) request["request_times"] = params->requestTimes;
  }
  if (params->shareKind != 0) {
    Json share = parsedShareInfo(*params);
    if (share.is_discarded()) return kErrP2PReplyNotJson;
    request["share_info"] = std::move(share);
  }
  const Json document = {{"method", "do"}, {"p2p", {{"request_p2p", std::move(request)}}}};
  const int32_t r = dumpJson(document, out);
  if (r == vutil::kOk) var->punchLog.appImpVersion = 4;
  return r;
}

int32_t buildIsPunchReadyRequest(const P2PParams* params, const StunProtocolVar* var, std::string* out) {
  if (out == nullptr || params == nullptr || var == nullptr) return kErrP2PMissingObject;
  Json ready = {{"sid", urlEncode(var->sid)}};
  if (params->punchPacketCount) ready["punch_packet_num"] = var->punchLog.ownPunchPackets;
  return dumpJson({{"method", "do"}, {"p2p", {{"is_punch_ready", std::move(ready)}}}}, out);
}

int32_t buildIsP2PReadyRequest(const StunProtocolVar* var, std::string* out) {
  if (out == nullptr || var == nullptr) return kErrP2PMissingObject;
  return dumpJson({{"method", "do"}, {"p2p", {{"is_p2p_ready", {{"sid", urlEncode(var->sid)}}}}}}, out);
}

int32_t buildRelayServiceUrl(const P2PParams& params, RelayProtocolVar& var, std::string* url) {
  if (url == nullptr) return kErrP2PMissingObject;
  if (!var.relayServiceUrl.empty()) {
    *url = var.relayServiceUrl;
    return vutil::kOk;
  }
  if (unsafeForRequest(params.deviceId) || unsafeForRequest(var.playerId)) return vutil::kErrUnsafeRequestText;
  const int32_t channel = firstChannel(params);
  const std::string channelOrZero = std::to_string(channel >= 0 ? channel : 0);
  std::string built = "/relayservice?deviceid=" + urlEncode(params.deviceId);
  switch (params.streamType) {
    case 0:
      if (channel >= 0) {
        built += "&type=nvr&resolution=" + std::string(resolutionName(params.resolution)) +
                 "&channel=" + std::to_string(channel);
      } else {
        built += "&type=video&resolution=" + std::string(resolutionName(params.resolution));
      }
      break;
    case 1:
      built += "&type=sdvod&playerid=" + urlEncode(var.playerId);
      if (channel >= 0) built += "&channel=" + std::to_string(channel);
      break;
    case 2:
      built += "&type=dtspk&playerid=" + urlEncode(var.playerId) + "&channel=" + channelOrZero;
      break;
    case 3:
      built += params.downloadKind == 1 ? "&type=msgDownload&bidirectionid=" : "&type=download&bidirectionid=";
      built += urlEncode(var.playerId) + "&channel=" + channelOrZero;
      break;
    default:
      break;
  }
  var.relayServiceUrl = built;
  *url = std::move(built);
  return vutil::kOk;
}

int32_t buildRequestRelayBody(const P2PParams* params, RelayProtocolVar* var, std::string_view localStreamPath,
                              std::string* out) {
  if (out == nullptr || params == nullptr || var == nullptr) return kErrP2PMissingObject;
  std::string relayUrl;
  int32_t r = buildRelayServiceUrl(*params, *var, &relayUrl);
  if (r != vutil::kOk) return r;
  std::string relayHost;
  int32_t relayPort = 0;
  vutil::parseHostPort(params->relayServerAddress, 443, &relayHost, &relayPort);
  Json request = {
      {"version", urlEncode(var->version)},   {"token", urlEncode(var->token)},
      {"stream_type", params->streamType},    {"protocol", params->versionCode > 3 ? 1 : 0},
      {"relay_req_url", urlEncode(relayUrl)}, {"local_req_url", urlEncode(std::string(localStreamPath))},
      {"relay_server", urlEncode(relayHost)}, {"relays_port", relayPort},
  };
  if (params->privacyAuth == 1) request["privary_auth"] = 1;
  if (!params->relayIp.empty()) request["relay_ip"] = urlEncode(params->relayIp);
  if (params->versionCode == 3) {
    std::string httpHost;
    int32_t httpPort = 0;
    vutil::parseHostPort(params->relayHttpAddress, 80, &httpHost, &httpPort);
    request["relay_port"] = httpPort;
  }
  if (params->versionCode == 4) request["cookie"] = urlEncode(var->cookie);
  if (params->shareKind != 0) {
    Json share = parsedShareInfo(*params);
    if (share.is_discarded()) return kErrP2PReplyNotJson;
    request["extra_data"] = {{"share_info", std::move(share)}};
  }
  return dumpJson({{"method", "do"}, {"relay", {{"request_relay", std::move(request)}}}}, out);
}

int32_t buildRelayControlBody(RelayControl control, const P2PParams& params, RelayProtocolVar& var, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  const char* name = nullptr;
  Json command;
  std::string relayUrl;
  switch (control) {
    case RelayControl::kClosePostStream:
    case RelayControl::kGetPrePostConnectLifetime: {
      name = control == RelayControl::kClosePostStream ? "closePostStream" : "getPrePostConnectLifetime";
      const int32_t r = buildRelayServiceUrl(params, var, &relayUrl);
      if (r != vutil::kOk) return r;
      command = {{"relayRequestUrl", relayUrl}};
      break;
    }
    case RelayControl::kHeartbeat:
      name = "heartbeat";
      command = {{"X-Client-Id", var.clientId}};
      break;
    case RelayControl::kKillClient:
      name = "killclient";
      command = {{"X-Client-Id", var.clientId}};
      break;
    case RelayControl::kKillDTPlayer:
      name = "killDTplayer";
      command = {{"DTplayerid", var.playerId}};
      break;
    case RelayControl::kUpdateLifetime:
      name = "updateLifetime";
      command = {{"X-Client-Id", var.clientId}};
      break;
  }
  if (name == nullptr) return kErrP2PMissingObject;
  return dumpJson({{"service", name}, {"command", std::move(command)}}, out);
}

int32_t sendRelayControl(const RelayProtocolVar* var, const P2PParams* params, const std::string* body,
                         vnet::aio::HTTPClient* client) {
  if (body == nullptr || var == nullptr || params == nullptr || client == nullptr) return kErrP2PMissingObject;
  if (unsafeForRequest(params->deviceId)) return vutil::kErrUnsafeRequestText;
  client->ClearRequestHeaders();
  client->SetRequestHeader("User-Agent", var->userAgent);
  client->SetRequestHeader("Accept", "*/*");
  client->SetRequestHeader("Host", var->host);
  client->SetRequestHeader("Content-Type", "application/json; charset=utf-8");
  client->SetRequestHeader("X-Token", var->token);
  client->SetRequestHeader("Cookie", var->cookie);
  const int sent = client->SendRequest("POST", "/relaycontrol?deviceid=" + urlEncode(params->deviceId), body->data(),
                                       static_cast<int>(body->size()));
  if (sent == vutil::kErrUnsafeRequestText) return sent;
  return sent == static_cast<int>(body->size()) ? vutil::kOk : kErrP2PRelayControlNotSent;
}

int32_t sendRelayControlCommand(RelayControl control, const P2PParams& params, RelayProtocolVar& var,
                                vnet::aio::HTTPClient* client) {
  std::string body;
  const int32_t r = buildRelayControlBody(control, params, var, &body);
  if (r != vutil::kOk) return r;
  return sendRelayControl(&var, &params, &body, client);
}

HeaderList signallingHeaders(const RelayProtocolVar& var, const P2PParams& params, const P2PClientInfo& info) {
  HeaderList headers = {
      {"User-Agent", var.userAgent},
      {"Content-Length", std::to_string(std::numeric_limits<int64_t>::max())},
      {"Accept", "*/*"},
      {"Host", var.host},
      {"X-Token", var.token},
      {"X-Client-Model", info.osType},
      {"X-Client-UUID", info.terminalId},
      {"X-AppType", info.appType},
      {"X-TermID", info.terminalId},
      {"X-Ospf", info.osPlatform},
      {"X-AppVer", info.hostVersion},
      {"X-NetType", info.netType},
      {"X-Locale", info.locale},
      {"X-Model", info.model},
  };
  if (!var.sessionId.empty()) headers.emplace_back("X-Client-SessionID", var.sessionId);
  headers.emplace_back("X-Service-Type", params.serviceTypeHeader);
  // Talk streams of the first two versions know neither header.
  if (params.versionCode > 2 || params.streamType != 2) {
    headers.emplace_back("X-PrePostStream-FirstPreview", params.preConnect ? "true" : "false");
    headers.emplace_back("X-Redirect-Times", std::to_string(var.redirectTimes));
  }
  headers.emplace_back("Cookie", var.cookie);
  return headers;
}

void setSignallingHeaders(const RelayProtocolVar* var, const P2PParams* params, const P2PClientInfo* clientInfo,
                          vnet::aio::HTTPClient* client) {
  if (var == nullptr || params == nullptr || clientInfo == nullptr || client == nullptr) return;
  for (const auto& [name, value] : signallingHeaders(*var, *params, *clientInfo)) client->SetRequestHeader(name, value);
}

void setLocalRequestHeaders(const P2PClientInfo* clientInfo, vnet::aio::HTTPClient* client) {
  if (clientInfo == nullptr || client == nullptr) return;
  client->SetRequestHeader("Host", "127.0.0.1");
  client->SetRequestHeader("Connection", "keep-alive");
  client->SetRequestHeader("X-Client-Model", clientInfo->osType);
  client->SetRequestHeader("X-Client-UUID", clientInfo->terminalId);
}

int32_t readErrorCode(const Json& reply) {
  const Json* code = jsonNumber(reply, "error_code");
  if (code == nullptr) return kErrP2PReplyNotJson;
  int64_t value = 0;
  if (code->is_number_unsigned()) {
    const uint64_t u = code->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kErrP2PReplyNotJson;
    value = static_cast<int64_t>(u);
  } else if (code->is_number_integer()) {
    value = code->get<int64_t>();
  } else {
    const double d = code->get<double>();
    if (!(d > -2147483649.0 && d < 2147483648.0)) return kErrP2PReplyNotJson;
    value = static_cast<int64_t>(d);
  }
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return kErrP2PReplyNotJson;
  }
  return static_cast<int32_t>(value);
}

namespace {

// The checked "result" object with "sid" and "is_ready" taken into var;
// null with *code set when the reply is refused.
const Json* readReadyResult(const Json& reply, StunProtocolVar& var, int32_t* code) {
  *code = readErrorCode(reply);
  if (*code != vutil::kOk) return nullptr;
  auto it = reply.find("result");
  if (it == reply.end() || !it->is_object()) {
    *code = kErrP2PNoResponse;
    return nullptr;
  }
  const std::string* sid = jsonString(*it, "sid");
  const Json* ready = jsonNumber(*it, "is_ready");
  if (sid == nullptr || ready == nullptr) {
    *code = kErrP2PNoResponse;
    return nullptr;
  }
  var.sid = urlDecode(*sid);
  var.isReady = jsonToInt32(*ready) != 0 || (ready->is_number_float() && ready->get<double>() != 0.0);
  return &*it;
}

}  // namespace

int32_t parseIsPunchReadyResponse(const P2PParams* params, const std::string* reply, StunProtocolVar* var) {
  if (reply == nullptr || var == nullptr) return kErrP2PMissingObject;
  int32_t code = 0;
  const Json parsed = parseJson(*reply);
  const Json* result = readReadyResult(parsed, *var, &code);
  if (result == nullptr) return code;
  if (var->isReady && params != nullptr && params->punchPacketCount) {
    if (const Json* count = jsonNumber(*result, "punch_packet_num"))
      var->punchLog.peerPunchPackets = jsonToInt32(*count);
  }
  return vutil::kOk;
}

int32_t parseRequestP2PResponse(const std::string* reply, StunProtocolVar* var) {
  if (reply == nullptr || var == nullptr) return kErrP2PMissingObject;
  int32_t code = 0;
  const Json parsed = parseJson(*reply);
  const Json* result = readReadyResult(parsed, *var, &code);
  if (result == nullptr) return code;
  if (!var->isReady) return vutil::kOk;
  if (const Json* dev = jsonNumber(*result, "dev_imp_version")) var->punchLog.devImpVersion = jsonToInt32(*dev);
  const std::string* pubIp = jsonString(*result, "pub_ip");
  if (pubIp == nullptr) return kErrP2PNoResponse;
  var->peerPublicIp = urlDecode(*pubIp);
  const Json* pubPort = jsonNumber(*result, "pub_port");
  if (pubPort == nullptr) return kErrP2PNoResponse;
  var->peerPublicPort = jsonToInt32(*pubPort);
  const std::string* priIp = jsonString(*result, "pri_ip");
  if (priIp == nullptr) return kErrP2PNoResponse;
  var->peerPrivateIp = urlDecode(*priIp);
  const Json* priPort = jsonNumber(*result, "pri_port");
  if (priPort == nullptr) return kErrP2PNoResponse;
  var->peerPrivatePort = jsonToInt32(*priPort);
  const Json* nat = jsonNumber(*result, "nat_type");
  if (nat == nullptr) return kErrP2PNoResponse;
  var->peerNatType = jsonToInt32(*nat);
  var->punchLog.peerNatType = var->peerNatType;
  return vutil::kOk;
}

int32_t readPrePostConnectLifetime(const std::string* reply, int32_t* lifetime) {
  if (reply == nullptr) return kErrP2PMissingObject;
  const Json parsed = parseJson(*reply);
  const Json* value = jsonNumber(parsed, "X-PrePostConnect-Lifetime");
  if (value == nullptr) return kErrP2PNoResponse;
  if (lifetime != nullptr) *lifetime = jsonToInt32(*value);
  return vutil::kOk;
}

}  // namespace vnet::p2p
