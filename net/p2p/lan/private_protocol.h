// The private-server protocols: a pipe to a device through the media server
// of the customer's own video-management installation. Both versions first
// ask the installation's API, through the cloud gateway, where to connect;
// then they open the connection the stream follows on.
//
// - PrivateVer1Protocol (version code 3): "requestBidirectionStream" names
//   the media server, its port, a connection id and a token; an HTTP POST
//   "/mediaservice?type=bidirection&connectionid=..." over TCP opens a
//   bidirectional multipart stream (voice intercom).
// - PrivateVer2Protocol (version code 4): "getMultitransUrl" gives an RTSP
//   URL; a plain TCP connection to its host and port carries the MULTITRANS
//   stream the framing handler above the pipe speaks.
//
// Threads: every step runs on the "pipeManager" thread; gateway answers and
// transport callbacks come back as posted messages that hold the protocol
// (and their transport) weakly.
//
// Secrets: the media server's token travels in the clear because the
// server asks for it on plain TCP; it is never written to a log line.
//
// Ownership: made by the Generator in shared ownership; the protocol owns
// its transport and closes it when it goes or retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/lan/local_protocol.h"

namespace vnet::p2p {

struct P2PPrivateLogInfo : P2PLogInfo {};

// The common block: the peer the connection stage opens (peerPort -1 until
// an answer named one).
struct PrivateProtocolVar : LanPeerVar {
  PrivateProtocolVar() {
    peerPort = -1;
    logInfo = std::make_shared<P2PPrivateLogInfo>();
  }
};

// From the "requestBidirectionStream" answer; peerAddress stays empty, the
// connection goes to serverUrl.
struct PrivateVer1ProtocolVar : PrivateProtocolVar {
  std::string connectionId;
  std::string serverUrl;
  std::string token;  // never logged
  std::string protocol;
  std::string deviceType;
  int32_t channel = -1;
};

// From the "getMultitransUrl" answer; the URL's host and port fill the
// common peer.
struct PrivateVer2ProtocolVar : PrivateProtocolVar {
  std::string rtspUrl;
  std::string serverType;
};

// ---- the documents, pure functions (any thread) ----

// The request body, compact JSON with its keys in ascending order:
// "devId" (deviceNumber in decimal when positive, else devInfoId, which is
// the params' deviceId), then for version 1 "requestType":"voiceIntercom",
// for version 2 with hasChannel "channelId" (the first channel + 1; 1 when
// there is none or it is negative). kErrP2PReplyNotJson when no body can be
// made (a device id that is not UTF-8).
int32_t buildPrivateRequestBody(const P2PParams& params, int32_t versionCode, std::string* out);

// The cloud path: version 1 "/wexa/preview/v1/requestBidirectionStream";
// version 2 "/wexa/preview/v1/getMultitransUrl" for a talk stream (stream
// type 2), else "/wexa/playback/v1/getMultitransUrl".
std::string privateRequestPath(int32_t versionCode, int32_t streamType);

// The answer readers: 0, kErrP2PMissingObject without body,
// kErrP2PReplyNotJson for a body that is not JSON or lacks a numeric
// "error_code", a non-zero "error_code" as it is, kErrP2PNoResponse for a
// "result" that is not an object or a member missing or of another type
// (members read before it stay stored). Texts are read leniently and then
// percent-decoded. pipeId and protocol only name the log line of a bad port.
int32_t readPrivateVer1Answer(const std::string* body, PrivateVer1ProtocolVar* var);
int32_t readPrivateVer2Answer(const std::string* body, PrivateVer2ProtocolVar* var, int32_t pipeId = -1,
                              const void* protocol = nullptr);

// Splits "rtsp://[user[:password]@]host:port/path" into host and port: 0,
// or kErrP2PNoResponse for any other shape (no path after the port
// included) and for a port that is not a number within 1..65535 (logged
// without the URL's user part). host and port are untouched on failure.
int32_t splitRtspUrl(const std::string& url, std::string* host, int32_t* port, int32_t pipeId = -1,
                     const void* protocol = nullptr);

// The connection id as it goes into the stream request's query: percent-
// encoded, RFC 3986's unreserved characters kept, so a decoded CR LF or a
// "&" can never split the request line or add a parameter.
std::string privateStreamPath(const std::string& connectionId);

// ---- the protocols ----

class PrivateProtocolBase : public LanPipeProtocol<PrivateProtocol> {
 public:
  static constexpr uint32_t kStageConnecting = 108;

  // The request stage (the service's first state): kStepAgain until the
  // answer is read, then none, or the error.
  StepCode StepConnect() override { return StepGetPeerAddress(); }
  StepCode StepGetPeerAddress();
  std::string KindName() override { return "Private" + var_->version; }
  void UpdateLifeTime() override {}

 protected:
  PrivateProtocolBase(std::shared_ptr<PrivateProtocolVar> var, uint32_t requestStage)
      : LanPipeProtocol<PrivateProtocol>(var), requestStage_(requestStage) {}

  // 200 in the request stage reads the body; any other status there is
  // kErrP2PHttpStatus. Stage 108 is the version's.
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) override;
  void OnHttpMessage(const P2PProtocolHttpMsg& message) override;
  virtual int32_t ReadAnswer(const std::string* body) = 0;
  virtual StepCode CheckStreamResponse(const vnet::gateway::HTTPResponse& response) = 0;
  std::string RequestStageName(uint32_t stage, const char* name);

  const uint32_t requestStage_;
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_;
};

class PrivateVer1Protocol : public PrivateProtocolBase {
 public:
  static constexpr uint32_t kStageRequestBidirection = 402;

  PrivateVer1Protocol();
  ~PrivateVer1Protocol() override;

  // The bytes go on the open connection as they are; kErrP2PMissingObject
  // without a client.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void GetResponseHeaders(P2PHeaderMap& headers) override;
  StepCode StepConnecting() override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  std::string StageName(uint32_t stage) override;

  PrivateVer1ProtocolVar& Answer() { return *var1_; }

 protected:
  int32_t ReadAnswer(const std::string* body) override;
  StepCode CheckStreamResponse(const vnet::gateway::HTTPResponse& response) override;
  bool IsCurrentTransport(const void* transport) const override { return transport == client_.get(); }
  void DropTransport() override;
  // A transport of its own per try; null when none could be made.
  virtual std::shared_ptr<P2PHTTPClient> MakeClient();

 private:
  int32_t StartClient();

  std::shared_ptr<PrivateVer1ProtocolVar> var1_;
  std::shared_ptr<P2PHTTPClient> client_;
};

class PrivateVer2Protocol : public PrivateProtocolBase {
 public:
  static constexpr uint32_t kStageGetMultitransUrl = 401;

  PrivateVer2Protocol();
  ~PrivateVer2Protocol() override;

  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void GetResponseHeaders(P2PHeaderMap&) override {}
  StepCode StepConnecting() override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  std::string StageName(uint32_t stage) override;

  PrivateVer2ProtocolVar& Answer() { return *var2_; }

 protected:
  int32_t ReadAnswer(const std::string* body) override;
  StepCode CheckStreamResponse(const vnet::gateway::HTTPResponse&) override { return kStepExit; }
  bool IsCurrentTransport(const void* transport) const override { return transport == client_.get(); }
  void DropTransport() override;

 private:
  std::shared_ptr<PrivateVer2ProtocolVar> var2_;
  std::shared_ptr<vnet::aio::TCPClient> client_;
};

}  // namespace vnet::p2p
