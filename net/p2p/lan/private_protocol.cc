#include "net/p2p/lan/private_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "foundation/text_util.h"
#include "net/aio/runner_pool.h"
#include "net/p2p/p2p_json.h"
#include "net/p2p/signalling/signalling.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";
// The server reads the stream request's body for as long as the stream
// lasts: the largest length there is.
constexpr const char* kStreamContentLength = "9223372036854775807";

// One member of "result", read as the answer reader must: a text leniently
// (a number or a boolean as its text) and then percent-decoded; false when
// the member is missing or null, an object or an array.
bool readAnswerText(const Json& result, const char* key, std::string* out) {
  auto it = result.find(key);
  if (it == result.end()) return false;
  std::string text;
  try {
    vutil::readJsonString(*it, text);
  } catch (const Json::exception&) {
    return false;
  }
  *out = vutil::urlDecode(text);
  return true;
}

bool readAnswerNumber(const Json& result, const char* key, int32_t* out) {
  const Json* number = jsonNumber(result, key);
  if (number == nullptr) return false;
  *out = jsonToInt32(*number);
  return true;
}

// The checked "result" of an answer, or null with *code set.
const Json* answerResult(const std::string* body, Json* parsed, int32_t* code) {
  if (body == nullptr || body->empty()) {
    *code = kErrP2PMissingObject;
    return nullptr;
  }
  *parsed = parseJson(*body);
  if (parsed->is_discarded() || !parsed->is_object()) {
    *code = kErrP2PReplyNotJson;
    return nullptr;
  }
  *code = readErrorCode(*parsed);
  if (*code != vutil::kOk) return nullptr;
  auto it = parsed->find("result");
  if (it == parsed->end() || !it->is_object()) {
    *code = kErrP2PNoResponse;
    return nullptr;
  }
  return &*it;
}

// The URL with its user part masked, for log lines.
std::string withoutUserPart(const std::string& url) {
  const size_t at = url.find('@');
  if (at == std::string::npos) return url;
  const size_t scheme = url.find("//");
  const size_t from = scheme == std::string::npos || scheme > at ? 0 : scheme + 2;
  return url.substr(0, from) + "***" + url.substr(at);
}

}  // namespace

int32_t buildPrivateRequestBody(const P2PParams& params, int32_t versionCode, std::string* out) {
  Json body = Json::object();
  body["devId"] = params.deviceNumber > 0 ? std::to_string(params.deviceNumber) : params.deviceId;
  if (versionCode < 4) {
    body["requestType"] = "voiceIntercom";
  } else if (params.hasChannel) {
    const bool none = params.channels.empty() || params.channels.front() < 0;
    // A channel number of the installation counts from 1.
    body["channelId"] = none ? 1 : static_cast<int64_t>(params.channels.front()) + 1;
  }
  if (dumpJson(body, out) != vutil::kOk) return kErrP2PReplyNotJson;
  return vutil::kOk;
}

std::string privateRequestPath(int32_t versionCode, int32_t streamType) {
  if (versionCode < 4) return "/wexa/preview/v1/requestBidirectionStream";
  return std::string("/wexa/") + (streamType == 2 ? "preview" : "playback") + "/v1/getMultitransUrl";
}

int32_t readPrivateVer1Answer(const std::string* body, PrivateVer1ProtocolVar* var) {
  Json parsed;
  int32_t code = vutil::kOk;
  const Json* result = answerResult(body, &parsed, &code);
  if (result == nullptr) return code;
  if (!readAnswerText(*result, "connectionId", &var->connectionId) ||
      !readAnswerText(*result, "serverUrl", &var->serverUrl) || !readAnswerNumber(*result, "port", &var->peerPort) ||
      !readAnswerText(*result, "token", &var->token) || !readAnswerText(*result, "protocol", &var->protocol) ||
      !readAnswerNumber(*result, "channel", &var->channel) ||
      !readAnswerText(*result, "deviceType", &var->deviceType)) {
    return kErrP2PNoResponse;
  }
  return vutil::kOk;
}

int32_t readPrivateVer2Answer(const std::string* body, PrivateVer2ProtocolVar* var, int32_t pipeId,
                              const void* protocol) {
  Json parsed;
  int32_t code = vutil::kOk;
  const Json* result = answerResult(body, &parsed, &code);
  if (result == nullptr) return code;
  if (!readAnswerText(*result, "rtspUrl", &var->rtspUrl) || !readAnswerText(*result, "serverType", &var->serverType)) {
    return kErrP2PNoResponse;
  }
  return splitRtspUrl(var->rtspUrl, &var->peerAddress, &var->peerPort, pipeId, protocol);
}

int32_t splitRtspUrl(const std::string& url, std::string* host, int32_t* port, int32_t pipeId, const void* protocol) {
  const size_t at = url.find('@');
  const size_t slashes = url.find("//");
  const size_t colon = url.rfind(':');
  const size_t slash = url.rfind('/');
  size_t hostStart = 0;
  if (at != std::string::npos) {
    if (colon == std::string::npos || colon < at || slash == std::string::npos || slash < colon) {
      return kErrP2PNoResponse;
    }
    hostStart = at + 1;
  } else {
    if (slashes == std::string::npos || colon == std::string::npos || colon < slashes || slash == std::string::npos ||
        slash < colon) {
      return kErrP2PNoResponse;
    }
    hostStart = slashes + 2;
  }
  const std::string portText = url.substr(colon + 1, slash - colon - 1);
  // strtol reads from the start, skipping blanks and ignoring what follows
  // the digits; the value must be a port.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(portText.c_str(), &end, 10);
  if (end == portText.c_str() || errno == ERANGE || value < 1 || value > 65535) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] Invalid port: %s", static_cast<int>(pipeId), protocol,
                    portText.c_str());
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] refused RTSP URL %s\n", static_cast<int>(pipeId),
                    protocol, withoutUserPart(url).c_str());
    return kErrP2PNoResponse;
  }
  *host = url.substr(hostStart, colon - hostStart);
  *port = static_cast<int32_t>(value);
  return vutil::kOk;
}

std::string privateStreamPath(const std::string& connectionId) {
  return "/mediaservice?type=bidirection&connectionid=" + vutil::urlEncode(connectionId);
}

// ---- both versions ----

StepCode PrivateProtocolBase::StepGetPeerAddress() {
  const StepCode r = Step(requestStage_);
  if (!r || *r != kStepAgain || Stage() != requestStage_) return r;
  if (!params_) {
    FailWith(kErrP2PMissingObject);
    return ErrorCode();
  }
  auto body = std::make_shared<std::string>();
  if (buildPrivateRequestBody(*params_, params_->versionCode, body.get()) != vutil::kOk) {
    FailWith(kErrP2PReplyNotJson);
    return ErrorCode();
  }
  const StepCode sent =
      SendCloudRequest(std::move(body), privateRequestPath(params_->versionCode, params_->streamType));
  if (Stage() == kStageError) return ErrorCode();
  (void)sent;
  return kStepAgain;
}

StepCode PrivateProtocolBase::CheckHttpResponse(const vnet::gateway::HTTPResponse& response) {
  if (Stage() == requestStage_) return response.statusCode == 200 ? StepCode{} : StepCode{kErrP2PHttpStatus};
  if (Stage() == kStageConnecting) return CheckStreamResponse(response);
  return kStepExit;
}

void PrivateProtocolBase::OnHttpMessage(const P2PProtocolHttpMsg& message) {
  if (Stage() != requestStage_) return;
  const int32_t read = ReadAnswer(message.body.get());
  if (read != vutil::kOk) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] the private server's answer is refused: %d\n",
                    PipeNumber(), static_cast<void*>(this), read);
    FailWith(read);
    return;
  }
  ChangeStage(kStageFinish);
}

std::string PrivateProtocolBase::RequestStageName(uint32_t stage, const char* name) {
  if (stage == requestStage_) return name;
  return P2PProtocol::StageName(stage);
}

// ---- version 1: multipart POST to the media server ----

PrivateVer1Protocol::PrivateVer1Protocol()
    : PrivateProtocolBase(std::make_shared<PrivateVer1ProtocolVar>(), kStageRequestBidirection) {
  var1_ = std::static_pointer_cast<PrivateVer1ProtocolVar>(var_);
}

PrivateVer1Protocol::~PrivateVer1Protocol() { DropTransport(); }

int32_t PrivateVer1Protocol::ReadAnswer(const std::string* body) { return readPrivateVer1Answer(body, var1_.get()); }

std::shared_ptr<P2PHTTPClient> PrivateVer1Protocol::MakeClient() {
  return makeP2PHTTPClient(vnet::aio::kTransportTcp, vnet::aio::makeStreamRunnerSpec());
}

void PrivateVer1Protocol::DropTransport() {
  if (client_) client_->Close();
  client_.reset();
}

int32_t PrivateVer1Protocol::StartClient() {
  DropTransport();
  client_ = MakeClient();
  if (!client_) return kErrP2PMissingObject;
  client_->SetReadTimeout(ReadTimeoutMs());
  client_->SetConnectTimeout(ConnectTimeoutMs());
  // A stream: its bytes are delivered as they come, the connection stays
  // after the response head, and its end is the stream's end.
  client_->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  client_->keepConnection = true;
  client_->errorStatusCloses = true;
  client_->deliverHead = true;
  if (receiveBuffer_) client_->SetReceiveBuffer(receiveBuffer_);
  client_->SetCallbacks(ResponseEvents(client_), false);
  const int32_t connected = client_->Connect(var1_->serverUrl, var1_->peerPort);
  if (connected != vutil::kOk) return connected;

  client_->ClearRequestHeaders();
  client_->SetRequestHeader("Connection", "keep-alive");
  client_->SetRequestHeader("User-Agent", "VMS_APP");
  client_->SetRequestHeader("X-Token", var1_->token);
  client_->SetRequestHeader("Content-Length", kStreamContentLength);
  client_->SetRequestHeader("Content-Type", "multipart/mixed;boundary=" + params_->multipartBoundary);
  const int sent = client_->SendRequest("POST", privateStreamPath(var1_->connectionId), nullptr, 0);
  if (sent < 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] send stream header error: %d, retry\n", PipeNumber(),
                    static_cast<void*>(this), kErrP2PRelayControlNotSent);
    DropTransport();
    WaitStage(kStageConnecting, kRetryMs, true);
  }
  return vutil::kOk;
}

StepCode PrivateVer1Protocol::StepConnecting() {
  return RunConnectionStage(kStageConnecting, "Pipe[%d]Protocol[%p] Init client in private faied: %d, retry\n",
                            [this] { return StartClient(); });
}

StepCode PrivateVer1Protocol::CheckStreamResponse(const vnet::gateway::HTTPResponse& response) {
  if (response.statusCode != 200) return kErrP2PHttpStatus;
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] Ahaaa, got Private stream\n", PipeNumber(),
                  static_cast<void*>(this));
  ChangeStage(kStageFinish);
  return kStepExit;
}

vutil::Result<int32_t> PrivateVer1Protocol::Send(const uint8_t* data, int32_t length) {
  return sendOn(client_.get(), data, length);
}

void PrivateVer1Protocol::SetReadTimeout(int64_t ms) {
  if (client_) client_->SetReadTimeout(ms);
}

void PrivateVer1Protocol::GetResponseHeaders(P2PHeaderMap& headers) { copyResponseHeaders(client_.get(), headers); }

void PrivateVer1Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  if (client_ && receiveBuffer_) client_->SetReceiveBuffer(receiveBuffer_);
}

std::string PrivateVer1Protocol::StageName(uint32_t stage) {
  return RequestStageName(stage, "Request BidirectionStream");
}

// ---- version 2: plain TCP to the RTSP URL's host ----

PrivateVer2Protocol::PrivateVer2Protocol()
    : PrivateProtocolBase(std::make_shared<PrivateVer2ProtocolVar>(), kStageGetMultitransUrl) {
  var2_ = std::static_pointer_cast<PrivateVer2ProtocolVar>(var_);
}

PrivateVer2Protocol::~PrivateVer2Protocol() { DropTransport(); }

int32_t PrivateVer2Protocol::ReadAnswer(const std::string* body) {
  return readPrivateVer2Answer(body, var2_.get(), PipeNumber(), this);
}

void PrivateVer2Protocol::DropTransport() {
  if (client_) client_->Close();
  client_.reset();
}

StepCode PrivateVer2Protocol::StepConnecting() {
  return RunConnectionStage(kStageConnecting, "Pipe[%d]Protocol[%p] Init client in Private faied: %d, retry\n", [this] {
    return StartTcpStream(client_, receiveBuffer_, var2_->peerAddress, var2_->peerPort);
  });
}

vutil::Result<int32_t> PrivateVer2Protocol::Send(const uint8_t* data, int32_t length) {
  return sendOn(client_.get(), data, length);
}

void PrivateVer2Protocol::SetReadTimeout(int64_t ms) {
  if (client_) client_->SetReadTimeout(ms);
}

void PrivateVer2Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  if (client_ && receiveBuffer_) client_->SetReceiveBuffer(receiveBuffer_);
}

std::string PrivateVer2Protocol::StageName(uint32_t stage) { return RequestStageName(stage, "Get MultitransUrl"); }

}  // namespace vnet::p2p
