#include "net/p2p/relay/relay_bodies.h"

#include <string_view>

#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "foundation/text_util.h"

namespace vnet::p2p {

namespace {

using vutil::urlDecode;
using vutil::urlEncode;

int32_t firstChannel(const P2PParams& params) { return params.channels.empty() ? -1 : params.channels.front(); }

// The error code of a parsed answer; kPlatformRelayPreparing passes as a
// result the caller reads on.
int32_t answerCode(const Json& parsed) { return readErrorCode(parsed); }

const Json* resultObject(const Json& parsed) {
  if (!parsed.is_object()) return nullptr;
  auto it = parsed.find("result");
  if (it == parsed.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::string joinAddress(const std::string& host, int32_t port) { return host + ":" + std::to_string(port); }

// Quotes, control characters and newlines would let a value end its quoting
// on the device's command line.
bool safeForCommandLine(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// The host of a URL the platform gave (parseUrl keeps the scheme on host
// names), with its port: false when the URL is no http(s) URL.
bool hostOfUrl(const std::string& url, std::string* host, int32_t* port, std::string* path) {
  std::string parsedHost;
  int32_t parsedPort = 443;
  std::string parsedPath;
  if (!vutil::parseUrl(url, &parsedHost, &parsedPort, &parsedPath)) return false;
  const std::string bare(vutil::stripUrlScheme(std::string_view(parsedHost)));
  if (bare.empty() || bare.size() > 253) return false;
  *host = bare;
  *port = parsedPort;
  if (path != nullptr) *path = parsedPath;
  return true;
}

}  // namespace

bool splitRelayAddress(const std::string& address, int32_t defaultPort, std::string* host, int32_t* port) {
  std::string h;
  int32_t p = 0;
  if (!vutil::parseHostPort(address, defaultPort, &h, &p) || h.empty()) return false;
  *host = std::move(h);
  *port = p;
  return true;
}

bool normaliseRelayAddress(std::string* address, int32_t defaultPort) {
  std::string host;
  int32_t port = 0;
  if (address == nullptr || !vutil::parseHostPort(*address, defaultPort, &host, &port)) return false;
  *address = joinAddress(host, port);
  return true;
}

bool redirectHostAllowed(const std::string& target, const std::string& platformHost) {
  std::string host;
  int32_t port = 0;
  if (platformHost.empty() || !splitRelayAddress(target, 443, &host, &port)) return false;
  if (vutil::equalsIgnoreCase(host, platformHost)) return true;
  int32_t family = 0;
  const bool targetIsIp = vutil::isValidIp(host, &family);
  const bool platformIsIp = vutil::isValidIp(platformHost, &family);
  if (targetIsIp || platformIsIp) return targetIsIp && platformIsIp;
  const size_t dot = platformHost.find('.');
  if (dot == std::string::npos) return false;
  const std::string parent = platformHost.substr(dot + 1);
  // A single label ("test") is a public suffix, not the platform's domain.
  if (parent.find('.') == std::string::npos) return false;
  const std::string suffix = "." + parent;
  return host.size() > suffix.size() && vutil::equalsIgnoreCase(host.substr(host.size() - suffix.size()), suffix);
}

RelayStreamParams streamParamsFrom(const P2PParams& params) {
  RelayStreamParams relay;
  relay.relayHttpsAddress = params.relayHttpsAddress;
  relay.requestUrl = params.requestUrl;
  relay.requestRetried = params.requestRetried;
  relay.nvrSelf = params.nvrSelf;
  relay.hasChannel = params.hasChannel;
  relay.localStreamPort = params.localStreamPort;
  relay.multipartBoundary = params.multipartBoundary;
  relay.deviceType = params.deviceType;
  relay.hwType = params.hwType;
  relay.hwVersion = params.hwVersion;
  return relay;
}

int32_t buildCloudRequestBody(const P2PParams& params, const RelayStreamParams& relay, const RelayVer1ProtocolVar& var,
                              const P2PClientInfo& clientInfo, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  Json body = {
      {"devInfoId", params.deviceId},
      {"token", var.token},
      {"clientUUID", clientInfo.terminalId},
      {"clientType", clientInfo.appId},
  };
  if (params.streamType == 0) body["resolution"] = params.resolution != 0 ? 2 : 0;
  if (params.streamType == 2 && relay.nvrSelf) body["isNvrSelf"] = true;
  if (params.streamType != 2 && relay.hasChannel && firstChannel(params) >= 0) body["cameraId"] = firstChannel(params);
  return dumpJson(body, out);
}

int32_t buildCloudReadyBody(const RelayVer1ProtocolVar& var, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  return dumpJson({{"sessionId", var.sessionId}}, out);
}

int32_t buildVmsReadyBody(const RelayVer1ProtocolVar& var, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  return dumpJson({{"sessionId", var.sessionId}, {"token", var.token}}, out);
}

int32_t readCloudAnswer(const std::string* body, bool readiness, RelayVer1ProtocolVar* var) {
  if (body == nullptr || var == nullptr) return kErrP2PMissingObject;
  const Json parsed = parseJson(*body);
  const int32_t code = answerCode(parsed);
  if (code != vutil::kOk && code != kPlatformRelayPreparing) return code;
  const Json* result = resultObject(parsed);
  if (result == nullptr) return code;
  if (code == kPlatformRelayPreparing) {
    var->ready = false;
    if (!readiness) {
      if (const std::string* sid = jsonString(*result, "sessionId")) var->sessionId = *sid;
    }
    return code;
  }
  const std::string* cookie = jsonString(*result, "cookie");
  const std::string* url = jsonString(*result, "url");
  if (cookie == nullptr || url == nullptr) return vutil::kOk;  // not placed yet: poll on
  std::string host;
  int32_t port = 443;
  // A URL that names no host would leave the protocol connecting nowhere
  // until its time-out.
  if (!hostOfUrl(*url, &host, &port, nullptr)) return kErrP2PNoResponse;
  var->cookie = *cookie;
  var->relayServiceUrl = *url;
  var->host = joinAddress(host, port);
  var->platformRelayHost = host;
  var->ready = true;
  return vutil::kOk;
}

int32_t readVmsAnswer(const std::string* body, RelayVer1ProtocolVar* var, std::string* clientUuid) {
  if (body == nullptr || var == nullptr || clientUuid == nullptr) return kErrP2PMissingObject;
  const Json parsed = parseJson(*body);
  const int32_t code = answerCode(parsed);
  if (code != vutil::kOk && code != kPlatformRelayPreparing) return code;
  const Json* result = resultObject(parsed);
  if (result == nullptr) return kErrP2PReplyNotJson;
  if (code == kPlatformRelayPreparing) {
    var->ready = false;
    const std::string* sid = jsonString(*result, "sessionId");
    const std::string* token = jsonString(*result, "token");
    if (sid == nullptr || token == nullptr) return kErrP2PReplyNotJson;
    var->sessionId = *sid;
    var->token = *token;
    return code;
  }
  const std::string* version = jsonString(*result, "relayVersion");
  const std::string* cookie = jsonString(*result, "cookie");
  const std::string* token = jsonString(*result, "token");
  const std::string* url = jsonString(*result, "url");
  const std::string* uuid = jsonString(*result, "clientUUID");
  if (version == nullptr || cookie == nullptr || token == nullptr || url == nullptr || uuid == nullptr) {
    return kErrP2PReplyNotJson;
  }
  if (*version != var->version) return vutil::kErrP2PRelayVersionMismatch;
  std::string host;
  int32_t port = 443;
  std::string path;
  if (!hostOfUrl(*url, &host, &port, &path)) return kErrP2PNoResponse;
  var->cookie = *cookie;
  var->token = *token;
  *clientUuid = *uuid;
  var->relayServiceUrl = path;
  var->host = joinAddress(host, port);
  var->platformRelayHost = host;
  var->ready = true;
  return vutil::kOk;
}

int32_t buildRelayDaemonCommand(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                const std::string& accessToken, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  std::string relayUrl;
  const int32_t r = buildRelayServiceUrl(params, var, &relayUrl);
  if (r != vutil::kOk) return r;
  const bool credentials = !params.username.empty() && !params.password.empty();
  const std::string* values[] = {&params.username, &params.password,       &params.relayHttpAddress,
                                 &relayUrl,        &relay.localStreamPath, &accessToken};
  for (const std::string* value : values) {
    if (!safeForCommandLine(*value)) return kErrP2PReplyNotJson;
  }
  std::string line = "relayd ";
  if (credentials) line += "-u '" + params.username + "' -p '" + params.password + "' ";
  line += "-d 'http://" + params.relayHttpAddress + relayUrl + "' ";
  line += "-s 'http://127.0.0.1:" + std::to_string(relay.localStreamPort) + relay.localStreamPath + "' ";
  line += "-a 'X-token: " + accessToken + "' ";
  line += "-t 3600 ";
  if (var.retryCount >= 5) line += "-R ";
  if (params.streamType == 2) line += "-D ";
  *out = std::move(line);
  return vutil::kOk;
}

int32_t buildRelay11RequestBody(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                const std::string& accessToken, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  std::string command;
  const int32_t r = buildRelayDaemonCommand(params, relay, var, accessToken, &command);
  if (r != vutil::kOk) return r;
  const Json inner = {
      {"token", urlEncode(var.token)},
      {"command", urlEncode(command)},
      {"relayUrl", urlEncode(params.relayHttpAddress)},
  };
  return dumpJson({{"method", "do"}, {"relay", {{"requestRelay", inner}}}}, out);
}

int32_t buildRelay12RequestBody(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  std::string relayUrl;
  const int32_t r = buildRelayServiceUrl(params, var, &relayUrl);
  if (r != vutil::kOk) return r;
  std::string httpsHost;
  int32_t httpsPort = 443;
  std::string httpHost;
  int32_t httpPort = 80;
  if (!vutil::parseHostPort(relay.relayHttpsAddress, 443, &httpsHost, &httpsPort) ||
      !vutil::parseHostPort(params.relayHttpAddress, 80, &httpHost, &httpPort)) {
    return kErrP2PNoResponse;
  }
  Json inner = {
      {"token", urlEncode(var.token)},
      {"streamType", params.streamType},
      {"protocol", params.versionCode > 3 ? 1 : 0},
      {"relayRequestUrl", urlEncode(relayUrl)},
      {"localRequestUrl", urlEncode(relay.localStreamPath)},
      {"relayServer", urlEncode(httpsHost)},
      {"relaysPort", httpsPort},
      {"relayPort", httpPort},
  };
  if (!params.username.empty() && !params.password.empty()) {
    inner["devUserName"] = urlEncode(params.username);
    inner["devPasswd"] = urlEncode(params.password);
  }
  if (params.shareKind != 0) {
    Json share = parseJson(params.shareInfo);
    if (share.is_discarded()) return kErrP2PReplyNotJson;
    inner["shareInfo"] = std::move(share);
  }
  return dumpJson({{"method", "do"}, {"relay", {{"requestRelay", std::move(inner)}}}}, out);
}

int32_t buildRelay13RequestBody(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  std::string text;
  // A failed build is no body: sending half a document would be reported
  // as the platform's answer to it.
  const int32_t r = buildRequestRelayBody(&params, &var, relay.localStreamPath, &text);
  if (r != vutil::kOk) return r;
  *out = std::move(text);
  return vutil::kOk;
}

int32_t buildRelayReadyBody(int32_t versionCode, const RelayVer1ProtocolVar& var, std::string* out) {
  if (out == nullptr || versionCode >= 4) return kErrP2PMissingObject;
  const char* name = versionCode == 3 ? "is_relay_prepared" : "isRelayPrepared";
  return dumpJson({{"method", "do"}, {"relay", {{name, {{"sid", urlEncode(var.sessionId)}}}}}}, out);
}

int32_t readRequestRelayAnswer(int32_t versionCode, const std::string* body, RelayVer1ProtocolVar* var) {
  if (body == nullptr || var == nullptr) return kErrP2PMissingObject;
  const Json parsed = parseJson(*body);
  const int32_t code = answerCode(parsed);
  if (code != vutil::kOk) return code;
  const Json* result = resultObject(parsed);
  if (result == nullptr) return kErrP2PNoResponse;
  const std::string* sid = jsonString(*result, "sid");
  if (sid == nullptr) return kErrP2PNoResponse;
  var->sessionId = urlDecode(*sid);
  const bool snake = versionCode == 3;
  const Json* prepared = jsonNumber(*result, snake ? "is_prepared" : "isPrepared");
  if (prepared == nullptr) return kErrP2PNoResponse;
  var->ready = prepared->get<double>() != 0.0;
  if (!var->ready) return vutil::kOk;
  const std::string* cookie = jsonString(*result, snake ? "elb_cookie" : "realServerKey");
  if (cookie == nullptr) return kErrP2PNoResponse;
  var->cookie = urlDecode(*cookie);
  return vutil::kOk;
}

int32_t readRelay20RequestAnswer(const std::string* body, RelayVer1ProtocolVar* var) {
  if (body == nullptr || var == nullptr) return kErrP2PMissingObject;
  const Json parsed = parseJson(*body);
  const int32_t code = answerCode(parsed);
  if (code != vutil::kOk) return code;
  const std::string* result = jsonString(parsed, "result");
  if (result == nullptr) return kErrP2PNoResponse;
  var->sessionId = urlDecode(*result);
  var->ready = true;
  return vutil::kOk;
}

int32_t buildRelayServerBody(const P2PParams& params, const RelayStreamParams& relay, const RelayVer1ProtocolVar& var,
                             const P2PClientInfo& clientInfo, bool preRelayPending, std::string* out) {
  if (out == nullptr) return kErrP2PMissingObject;
  const int32_t channel = firstChannel(params);
  Json body = {
      {"deviceId", params.deviceId},         {"channelId", channel >= 0 ? channel : 0},
      {"clientUUID", clientInfo.terminalId}, {"clientType", clientInfo.osType},
      {"isPrePostStream", preRelayPending},  {"isVipPreview", params.serviceTypeHeader == "vip"},
  };
  const char* idKey = nullptr;
  switch (params.streamType) {
    case 0:
      body["type"] = channel >= 0 ? "nvr" : "video";
      body["resolution"] = resolutionName(params.resolution);
      break;
    case 1:
      body["type"] = "sdvod";
      idKey = "playerId";
      break;
    case 2:
      body["type"] = "dtspk";
      idKey = "playerId";
      break;
    case 3:
      body["type"] = params.downloadKind == 1 ? "msgDownload" : "download";
      idKey = "bidirectionId";
      break;
    default:
      break;
  }
  if (idKey != nullptr && !var.playerId.empty()) body[idKey] = var.playerId;
  if (!relay.deviceType.empty()) body["deviceType"] = relay.deviceType;
  if (!relay.hwType.empty()) body["hwType"] = relay.hwType;
  if (!relay.hwVersion.empty()) body["hwVersion"] = relay.hwVersion;
  return dumpJson(body, out);
}

int32_t readRelayServerAnswer(const std::string* body, P2PParams* params, RelayStreamParams* relay,
                              RelayVer2ProtocolVar* var, bool* dropStreamClient) {
  if (body == nullptr || params == nullptr || relay == nullptr || var == nullptr || dropStreamClient == nullptr) {
    return kErrP2PMissingObject;
  }
  const Json parsed = parseJson(*body);
  const int32_t code = answerCode(parsed);
  if (code != vutil::kOk) return code;
  const Json* result = resultObject(parsed);
  if (result == nullptr) return kErrP2PNoResponse;
  auto required = result->find("isRequestRelayRequired");
  if (required == result->end() || !required->is_boolean()) return kErrP2PNoResponse;
  var->requestRelay = required->get<bool>();
  const std::string* cookie = jsonString(*result, "cookie");
  if (cookie == nullptr) return kErrP2PNoResponse;
  var->cookie = *cookie;
  const std::string* server = jsonString(*result, "relayServer");
  const Json* port = jsonNumber(*result, "relaysPort");
  if (server == nullptr || port == nullptr) return kErrP2PNoResponse;
  std::string host;
  int32_t ignored = 0;
  if (!splitRelayAddress(*server, 443, &host, &ignored)) return kErrP2PNoResponse;
  const std::string address = joinAddress(host, jsonToInt32(*port));
  *dropStreamClient = address != relay->relayHttpsAddress;
  relay->relayHttpsAddress = address;
  var->host = address;
  var->platformRelayHost = host;
  if (const std::string* ip = jsonString(*result, "relayIp")) params->relayIp = *ip;
  return vutil::kOk;
}

int32_t buildPassthroughCommand(const char* data, int32_t length, const RelayProtocolVar& var, std::string* out) {
  if (out == nullptr || data == nullptr || length <= 0) return kErrP2PReplyNotJson;
  Json payload = parseJson(std::string_view(data, static_cast<size_t>(length)));
  if (payload.is_discarded()) return kErrP2PReplyNotJson;
  const Json command = {
      {"service", "passthrough"},
      {"payload", std::move(payload)},
      {"command", {{"X-Client-Id", var.clientId}}},
  };
  return dumpJson(command, out);
}

}  // namespace vnet::p2p
