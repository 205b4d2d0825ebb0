#include "net/p2p/stun/stun_bodies.h"

#include <utility>

namespace vnet::p2p {

namespace {

// The member names of one style.
struct StunKeys {
  const char* requestP2P;
  const char* isP2PReady;
  const char* isPunchReady;
  const char* appImpVersion;
  const char* stunUrl;
  const char* pubIp;
  const char* pubPort;
  const char* priIp;
  const char* priPort;
  const char* natType;
  const char* shareInfo;
  const char* punchPacketNum;
  const char* isReady;
  const char* devImpVersion;
};

constexpr StunKeys kCamel = {"requestP2P", "isP2pReady",     "isPunchReady", "appImpVersion", "stunUrl",
                             "pubIP",      "pubPort",        "priIP",        "priPort",       "natType",
                             "shareInfo",  "punchPacketNum", "isReady",      "appImpVersion"};
constexpr StunKeys kSnake = {"request_p2p", "is_p2p_ready",     "is_punch_ready", "app_imp_version", "stun_url",
                             "pub_ip",      "pub_port",         "pri_ip",         "pri_port",        "nat_type",
                             "share_info",  "punch_packet_num", "is_ready",       "dev_imp_version"};

const StunKeys& keysOf(StunBodyStyle style) { return style == StunBodyStyle::kCamelCase ? kCamel : kSnake; }

constexpr int32_t kAppImpVersion = 4;
constexpr int32_t kSignalMarkRequest = 4;

int32_t dumpBody(const char* name, Json member, std::string* out) {
  const Json document = {{"method", "do"}, {"p2p", {{name, std::move(member)}}}};
  std::string text;
  // A text that is not valid UTF-8 cannot be sent as JSON; the stage fails
  // as for any body that cannot be built.
  if (dumpJson(document, &text) != vutil::kOk) return kErrP2PReplyNotJson;
  *out = std::move(text);
  return vutil::kOk;
}

// Steps common to every answer: error code, "result", "sid", ready flag.
// The result object, or null with *code set.
const Json* readReadyPart(const StunKeys& keys, const Json& reply, StunProtocolVar* var, int32_t* code) {
  *code = readErrorCode(reply);
  // A failure must stay negative on its way through the step codes: a
  // positive "error_code" would read as "still working" (or as any other
  // step code) and leave the protocol waiting for nothing.
  if (*code > 0) *code = kErrP2PReplyNotJson;
  if (*code != vutil::kOk) return nullptr;
  *code = kErrP2PNoResponse;
  if (!reply.is_object()) return nullptr;
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return nullptr;
  const std::string* sid = jsonString(*result, "sid");
  if (sid == nullptr) return nullptr;
  var->synPayload = *sid;
  var->sid = *sid;
  const Json* ready = jsonNumber(*result, keys.isReady);
  if (ready == nullptr) return nullptr;
  if (ready->is_number_float()) {
    var->isReady = ready->get<double>() != 0.0;
  } else if (ready->is_number_unsigned()) {
    var->isReady = ready->get<uint64_t>() != 0;
  } else {
    var->isReady = ready->get<int64_t>() != 0;
  }
  *code = vutil::kOk;
  return &*result;
}

bool readText(const Json& result, const char* key, std::string* into) {
  const std::string* text = jsonString(result, key);
  if (text == nullptr) return false;
  *into = *text;
  return true;
}

bool readNumber(const Json& result, const char* key, int32_t* into) {
  const Json* number = jsonNumber(result, key);
  if (number == nullptr) return false;
  *into = jsonToInt32(*number);
  return true;
}

}  // namespace

int32_t buildStunRequestP2P(StunBodyStyle style, const P2PParams* params, const P2PServerInfo* serverInfo,
                            StunProtocolVar* var, std::string* out) {
  if (params == nullptr || serverInfo == nullptr || var == nullptr || out == nullptr) return kErrP2PMissingObject;
  const StunKeys& keys = keysOf(style);
  Json request = {
      {"version", var->version},
      {keys.appImpVersion, kAppImpVersion},
      {keys.stunUrl, serverInfo->stunServerHost},
      {keys.pubIp, var->localPublicIp},
      {keys.pubPort, var->localPublicPort},
      {keys.priIp, var->localPrivateIp},
      {keys.priPort, var->localPrivatePort},
      {keys.natType, var->localNatType},
  };
  if (style == StunBodyStyle::kSnakeCase && params->punchCooperation) {
    request["support_p2p_punch_cooperation"] = "1";
    if (params->undifferentiatedRole) request["support_undifferentiated_role_punch"] = "1";
    if (params->sendRequestTimes) request["request_times"] = params->requestTimes;
  }
  if (params->shareKind != 0) {
    Json share = parseJson(params->shareInfo);
    if (share.is_discarded()) return kErrP2PReplyNotJson;
    request[keys.shareInfo] = std::move(share);
  }
  const int32_t r = dumpBody(keys.requestP2P, std::move(request), out);
  if (r == vutil::kOk) {
    var->punchLog.signalMark = kSignalMarkRequest;
    var->punchLog.appImpVersion = kAppImpVersion;
  }
  return r;
}

int32_t buildStunIsP2PReady(StunBodyStyle style, const StunProtocolVar* var, std::string* out) {
  if (var == nullptr || out == nullptr) return kErrP2PMissingObject;
  return dumpBody(keysOf(style).isP2PReady, {{"sid", var->synPayload}}, out);
}

int32_t buildStunIsPunchReady(StunBodyStyle style, const P2PParams* params, const StunProtocolVar* var,
                              std::string* out) {
  if (var == nullptr || out == nullptr) return kErrP2PMissingObject;
  const StunKeys& keys = keysOf(style);
  Json ready = {{"sid", var->synPayload}};
  if (style == StunBodyStyle::kCamelCase || (params != nullptr && params->punchPacketCount)) {
    ready[keys.punchPacketNum] = var->punchLog.ownPunchPackets;
  }
  return dumpBody(keys.isPunchReady, std::move(ready), out);
}

namespace {

// Parses the answer and reads its common part; then rest(keys, result)
// reads what the answer adds.
template <typename Rest>
int32_t readAnswer(StunBodyStyle style, const std::string& reply, StunProtocolVar* var, Rest rest) {
  if (var == nullptr) return kErrP2PMissingObject;
  const StunKeys& keys = keysOf(style);
  int32_t code = kErrP2PNoResponse;
  const Json parsed = parseJson(reply);
  const Json* result = readReadyPart(keys, parsed, var, &code);
  if (result == nullptr) return code;
  return rest(keys, *result);
}

}  // namespace

int32_t readStunRequestP2PAnswer(StunBodyStyle style, const std::string& reply, StunProtocolVar* var) {
  return readAnswer(style, reply, var, [var](const StunKeys& keys, const Json& result) {
    if (!var->isReady) return vutil::kOk;
    readNumber(result, keys.devImpVersion, &var->punchLog.devImpVersion);
    if (!readText(result, keys.pubIp, &var->peerPublicIp) || !readNumber(result, keys.pubPort, &var->peerPublicPort) ||
        !readText(result, keys.priIp, &var->peerPrivateIp) ||
        !readNumber(result, keys.priPort, &var->peerPrivatePort) ||
        !readNumber(result, keys.natType, &var->peerNatType)) {
      return kErrP2PNoResponse;
    }
    var->punchLog.devNatType = var->peerNatType;
    var->punchLog.peerNatType = var->peerNatType;
    return vutil::kOk;
  });
}

int32_t readStunIsPunchReadyAnswer(StunBodyStyle style, const P2PParams* params, const std::string& reply,
                                   StunProtocolVar* var) {
  return readAnswer(style, reply, var, [style, params, var](const StunKeys& keys, const Json& result) {
    if (style == StunBodyStyle::kSnakeCase && var->isReady && params != nullptr && params->punchPacketCount) {
      readNumber(result, keys.punchPacketNum, &var->punchLog.peerPunchPackets);
    }
    return vutil::kOk;
  });
}

}  // namespace vnet::p2p
