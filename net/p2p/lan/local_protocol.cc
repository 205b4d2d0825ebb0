/*
 * Builds the stream request for a device on the local network and drives the connection to it,
 * over HTTP with Digest or over plain TCP. Init settles stream_, the peer-address step fills var_,
 * and StepConnecting then makes client_ and moves the stage on as answers arrive. Both versions
 * hand receiveBuffer_ to a new client before it connects. DropTransport clears client_ on a retry,
 * so late events of the old client no longer match and are ignored.
 */
#include "net/p2p/lan/local_protocol.h"

#include <string_view>
#include <utility>

#include "foundation/text_util.h"
#include "net/aio/runner_pool.h"
#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/signalling/signalling.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

// An empty list or a negative first entry stands for channel 0. Examples: {1, 3} gives "1,3" and
// {-1} gives "0".
std::string channelList(const std::vector<int32_t>& channels) {
  if (channels.empty() || channels.front() < 0) return "0";
  std::string out;
  for (const int32_t channel : channels) {
    if (!out.empty()) out += ",";
    out += std::to_string(channel);
  }
  return out;
}

// Changes ASCII letters alone, so the result does not depend on the process locale.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Takes copies, so a later change to params does not reach the stream request. A new stream input
// must be added here as well, or the request is built from its default.
LocalStreamParams localStreamParamsFrom(const P2PParams& params) {
  LocalStreamParams stream;
  stream.versionCode = params.versionCode;
  stream.streamType = params.streamType;
  stream.resolution = params.resolution;
  stream.channels = params.channels;
  stream.multipartBoundary = params.multipartBoundary;
  stream.mediaType = params.mediaType;
  stream.audioMode = params.audioMode;
  stream.excludeEventTypes = params.excludeEventTypes;
  stream.eventTypes = params.eventTypes;
  stream.startTime = params.startTime;
  stream.endTime = params.endTime;
  stream.clientId = params.clientId;
  stream.fileId = params.fileId;
  stream.scale = params.scale;
  stream.lanAddress = params.lanAddress;
  stream.lanPort = params.lanPort;
  return stream;
}

std::string buildLocalStreamPath(const LocalStreamParams& p) {
  if (p.versionCode >= 3) return "/stream";
  std::string path;
  switch (p.streamType) {
    case 0:
      path = "/stream/video/h264?resolution=" + lowerCase(resolutionName(p.resolution));
      // Preview carries a single channel, the first one: {2, 3} gives "&channel=2" and {-1} gives
      // "&channel=0".
      if (!p.channels.empty()) path += "&channel=" + std::to_string(p.channels.front() < 0 ? 0 : p.channels.front());
      break;
    case 1:
      // Times are held in milliseconds and sent in whole seconds: 5900 becomes 5. An absent start
      // of -1 also divides to 0, so playback then asks for start_time=0. The same bit set is sent
      // either way; excludeEventTypes picks whether it names the types to leave out or to take.
      path = "/stream/playback?client_id=" + vutil::urlEncode(p.clientId) +
             "&start_time=" + std::to_string(p.startTime / 1000) + (p.excludeEventTypes ? "&type_exclude=" : "&type=") +
             std::to_string(p.eventTypes);
      if (!p.channels.empty()) path += "&channels=" + channelList(p.channels);
      if (!p.scale.empty()) path += "&scale=" + vutil::urlEncode(p.scale);
      break;
    case 2:
      path = "/stream/audio";
      if (p.audioMode == 1) path += "?mode=vad";
      break;
    case 3:
      path =
          "/stream/download?client_id=" + vutil::urlEncode(p.clientId) + "&media_type=" + std::to_string(p.mediaType);
      // Download leaves out what was not given. Zero counts as absent for the event types but as a
      // real value for the two times, whose absent mark is negative.
      if (p.eventTypes > 0) path += "&event_type=" + std::to_string(p.eventTypes);
      if (p.startTime >= 0) path += "&start_time=" + std::to_string(p.startTime / 1000);
      if (p.endTime >= 0) path += "&end_time=" + std::to_string(p.endTime / 1000);
      if (!p.fileId.empty()) path += "&file_id=" + vutil::urlEncode(p.fileId);
      if (!p.channels.empty()) path += "&channels=" + channelList(p.channels);
      break;
    default:
      break;
  }
  return path;
}

// ---- both versions ----

std::optional<int32_t> LocalProtocolBase::Init(std::shared_ptr<P2PParams> params,
                                               std::shared_ptr<const P2PClientInfo> clientInfo,
                                               std::shared_ptr<const P2PServerInfo> serverInfo) {
  // This must come before the call below, which moves params away and leaves it null. Inputs given
  // through SetStreamParams win over those in params.
  if (!streamGiven_ && params) stream_ = localStreamParamsFrom(*params);
  return LanPipeProtocol<LocalProtocol>::Init(std::move(params), std::move(clientInfo), std::move(serverInfo));
}

StepCode LocalProtocolBase::StepGetPeerAddress() {
  return TakePeerAddress(stream_.lanAddress, stream_.lanPort, "local");
}

// ---- version 1: HTTP stream request with Digest ----

LocalVer1Protocol::~LocalVer1Protocol() { DropTransport(); }

// One decision shared by the request, the Digest answer and Send, which have to agree on it.
// Example: code 2 with playback is a GET, code 2 with bidirectional audio a POST.
std::string LocalVer1Protocol::StreamMethod() const {
  return stream_.versionCode > 2 || stream_.streamType == 2 ? "POST" : "GET";
}

std::shared_ptr<P2PHTTPClient> LocalVer1Protocol::MakeClient() {
  return makeP2PHTTPClient(vnet::aio::kTransportTcp, vnet::aio::makeStreamRunnerSpec());
}

// Can be called with no client. Once client_ is null, IsCurrentTransport refuses events still
// queued from the closed client.
void LocalVer1Protocol::DropTransport() {
  if (client_) client_->Close();
  client_.reset();
}

// Needs client_ to be set already, because the callbacks are tied to that very client.
void LocalVer1Protocol::InstallCallbacks() { client_->SetCallbacks(ResponseEvents(client_), false); }

// Runs as the start function of RunConnectionStage: a negative result makes it drop the client and
// try again, except kErrP2PMissingObject, which ends the protocol.
int32_t LocalVer1Protocol::StartClient() {
  DropTransport();
  client_ = MakeClient();
  if (!client_) return kErrP2PMissingObject;
  // All settings go in before Connect. The response callback reacts to data starting with "HTTP/",
  // so the head has to be delivered, and the connection is kept because the Digest answer goes out
  // on it.
  client_->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  client_->keepConnection = true;
  client_->deliverHead = true;
  client_->SetReadTimeout(ReadTimeoutMs());
  client_->SetConnectTimeout(ConnectTimeoutMs());
  if (receiveBuffer_) client_->SetReceiveBuffer(receiveBuffer_);
  InstallCallbacks();
  const int32_t connected = client_->Connect(var_->peerAddress, var_->peerPort);
  if (connected != vutil::kOk) return connected;
  const int32_t sent = SendStreamHeader();
  // The retry is arranged here and kOk returned, so RunConnectionStage does not take this for a
  // failed start and arrange a second one.
  if (sent < 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] send stream header error: %d, retry\n", PipeNumber(),
                    static_cast<void*>(this), sent);
    DropTransport();
    WaitStage(kStageConnectingHttp, kRetryMs, true);
  }
  return vutil::kOk;
}

// Clears the headers first, so that nothing set earlier on the client is sent along. Code 3 adds
// the multipart boundary and puts the port into Host; lower codes send the bare address.
int32_t LocalVer1Protocol::SendStreamHeader() {
  const bool multipart = stream_.versionCode == 3;
  client_->ClearRequestHeaders();
  if (multipart) client_->SetRequestHeader("Content-Type", "multipart/mixed;boundary=" + stream_.multipartBoundary);
  setLocalRequestHeaders(clientInfo_.get(), client_.get());
  // The device is addressed by its own LAN address here, not the loopback
  // of a punched carrier.
  client_->SetRequestHeader("Host",
                            multipart ? var_->peerAddress + ":" + std::to_string(var_->peerPort) : var_->peerAddress);
  const std::string method = StreamMethod();
  // The body has no known length at this point: its bytes follow later through Send on the same
  // connection.
  if (method == "POST") client_->SetRequestHeader("Content-Length", "-1");
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] SendStreamHeader:: iP2PVerID = %d, iStreamType = %d\n",
                  PipeNumber(), static_cast<void*>(this), static_cast<int>(stream_.versionCode),
                  static_cast<int>(stream_.streamType));
  return client_->SendRequest(method, buildLocalStreamPath(stream_), nullptr, 0);
}

// Sends the stream request again on the connection that was challenged. It does not go through
// SendStreamHeader, which would start by clearing the request headers.
void LocalVer1Protocol::StepAuth() {
  if (!client_) {
    FailWith(kErrP2PMissingObject);
    return;
  }
  // The answer is computed for the method actually sent: a GET stream
  // answered as POST would be refused by a correct device.
  const std::string method = StreamMethod();
  const int32_t answered = answerDigestChallenge(params_.get(), client_.get(), method);
  if (answered != vutil::kOk) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] cannot answer the stream challenge: %d\n",
                    PipeNumber(), static_cast<void*>(this), answered);
    FailWith(answered);
    return;
  }
  const int32_t sent = client_->SendRequest(method, buildLocalStreamPath(stream_), nullptr, 0);
  // A full send buffer is the one failure that can pass by itself, so the client is kept and this
  // stage runs again after 500 ms. Other negative codes end the protocol.
  if (sent == vutil::kErrBufferFull) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] send stream header authenticate error, but can retry\n", PipeNumber(),
                    static_cast<void*>(this));
    WaitStage(kStageConnectingAuth, kRetryMs, true);
  } else if (sent < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] send stream header error: %d, return error\n",
                    PipeNumber(), static_cast<void*>(this), sent);
    FailWith(sent);
  } else {
    ChangeStage(kStageWait);
  }
}

StepCode LocalVer1Protocol::StepConnecting() {
  if (Stage() == kStageConnectingAuth) {
    const StepCode r = Step(kStageConnectingHttp);
    // Step may have changed the stage, so the Digest answer is sent only if the protocol is still
    // due to give it.
    if (!r || *r != kStepAgain || Stage() != kStageConnectingAuth) return r;
    StepAuth();
    if (Stage() == kStageError) return ErrorCode();
    return kStepAgain;
  }
  const StepCode r =
      RunConnectionStage(kStageConnectingHttp, "Pipe[%d]Protocol[%p] Init client in local faied: %d, retry\n",
                         [this] { return StartClient(); });
  // A 401 handled in this pass moved on to the Digest answer: give it its turn now.
  if (r && *r == kStepAgain && Stage() == kStageConnectingAuth) return StepConnecting();
  return r;
}

// The stage itself records whether a challenge was already answered, so no counter is needed. A
// 401 in the HTTP stage moves to the auth stage; a 401 there is final. Responses in other stages
// are ignored.
StepCode LocalVer1Protocol::CheckHttpResponse(const vnet::gateway::HTTPResponse& response) {
  const uint32_t stage = Stage();
  if (stage != kStageConnectingHttp && stage != kStageConnectingAuth) return kStepExit;
  if (response.statusCode == 200) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] Ahaaa, got local stream\n", PipeNumber(),
                    static_cast<void*>(this));
    ChangeStage(kStageFinish);
    return kStepExit;
  }
  if (response.statusCode == 401) {
    if (stage == kStageConnectingAuth) return vutil::kErrP2PStreamAuthRefused;
    ChangeStage(kStageConnectingAuth);
    return kStepExit;
  }
  return kErrP2PHttpStatus;
}

vutil::Result<int32_t> LocalVer1Protocol::Send(const uint8_t* data, int32_t length) {
  if (!client_) return vutil::Result<int32_t>::Error(kErrP2PMissingObject);
  // A POST stream has an open body that takes the bytes as they are. A GET stream has none, so the
  // data needs a request of its own.
  if (StreamMethod() == "POST") return sendOn(client_.get(), data, length);
  const int sent = client_->SendRequest("POST", "/", reinterpret_cast<const char*>(data), length);
  if (sent < 0) return vutil::Result<int32_t>::Error(sent);
  return vutil::Result<int32_t>::Ok(sent);
}

// Merges into the map: a header of the same name is overwritten and other entries stay.
void copyResponseHeaders(vnet::aio::HTTPClient* client, P2PHeaderMap& headers) {
  if (client == nullptr) return;
  for (const auto& [name, value] : client->GetResponseHeaders()) headers[name] = value;
}

// Acts on the present client; StartClient gives a new one the time-out from params_.
void LocalVer1Protocol::SetReadTimeout(int64_t ms) { setReadTimeouts(client_.get(), ms); }

void LocalVer1Protocol::GetResponseHeaders(P2PHeaderMap& headers) { copyResponseHeaders(client_.get(), headers); }

// The buffer is remembered as well as applied, so a client made by a later retry gets it too. A
// null buffer is stored but not passed to the present client.
void LocalVer1Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  if (client_ && receiveBuffer_) client_->SetReceiveBuffer(receiveBuffer_);
}

std::string LocalVer1Protocol::StageName(uint32_t stage) {
  if (stage == kStageConnectingHttp) return "ConnectingHTTP";
  if (stage == kStageConnectingAuth) return "Connecting auth";
  return P2PProtocol::StageName(stage);
}

// ---- version 2: plain TCP ----

LocalVer2Protocol::~LocalVer2Protocol() { DropTransport(); }

void LocalVer2Protocol::DropTransport() {
  if (client_) client_->Close();
  client_.reset();
}

// There is no response to wait for: the connected event alone finishes the stage. The lambda hands
// over client_ by reference, so StartTcpStream replaces the member that IsCurrentTransport
// compares with.
StepCode LocalVer2Protocol::StepConnecting() {
  return RunConnectionStage(
      kStageConnectingTcp, "Pipe[%d]Protocol[%p] Init client in local faied: %d, retry\n",
      [this] { return StartTcpStream(client_, receiveBuffer_, var_->peerAddress, var_->peerPort); });
}

vutil::Result<int32_t> LocalVer2Protocol::Send(const uint8_t* data, int32_t length) {
  return sendOn(client_.get(), data, length);
}

void LocalVer2Protocol::SetReadTimeout(int64_t ms) { setReadTimeouts(client_.get(), ms); }

// May be called before or after the client exists; StartTcpStream passes the stored buffer to the
// next one.
void LocalVer2Protocol::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  receiveBuffer_ = std::move(buffer);
  if (client_ && receiveBuffer_) client_->SetReceiveBuffer(receiveBuffer_);
}

std::string LocalVer2Protocol::StageName(uint32_t stage) {
  if (stage == kStageConnectingTcp) return "Connecting TCP";
  return P2PProtocol::StageName(stage);
}

}  // namespace vnet::p2p
