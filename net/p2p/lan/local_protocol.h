// The LAN protocols: a pipe straight to a device's own address on the local
// network, without any server in between.
//
// - LocalVer1Protocol (version codes 2 and 3): an HTTP stream request over
//   TCP, answered by a Digest challenge (stage 201 sends, stage 202 answers
//   the challenge on the same connection). Code 2 is the old stream with a
//   query path, code 3 the multipart stream ("Content-Length: -1").
// - LocalVer2Protocol (version code 4): a plain TCP connection; the stream
//   that follows is the device's MULTITRANS stream, spoken by the framing
//   handler above the pipe.
//
// LanPipeProtocol is what these and the multicast protocol share: the peer
// address check, the connection stage that makes a transport and retries a
// failed start every 500 ms (the service's connect time-out bounds it), and
// the connected step that reports a broken transport.
//
// Threads: every operation runs on the "pipeManager" thread. Transport
// callbacks run on runner threads and only post messages into the
// protocol's queue; they hold the protocol and their own transport weakly,
// so a protocol gone, or a transport it has dropped for a retry, changes
// nothing.
//
// Ownership: made by the Generator in shared ownership; the protocol owns
// its transport and closes it when it goes or retries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.h"
#include "net/aio/runner_pool.h"
#include "net/aio/tcp_client.h"
#include "net/p2p/p2p_protocol_kinds.h"
#include "net/p2p/signalling/p2p_http_client.h"

namespace vnet::p2p {

struct P2PLocalLogInfo : P2PLogInfo {};
struct P2PMulticastLogInfo : P2PLogInfo {};

// The peer of a LAN or multicast pipe, one block per protocol object.
struct LanPeerVar : P2PProtocolVar {
  int32_t initialised = 0;
  int32_t peerPort = 0;
  std::string peerAddress;  // IPv4 text or host name
  std::shared_ptr<P2PLogInfo> logInfo;
};

struct LocalProtocolVar : LanPeerVar {
  LocalProtocolVar() { logInfo = std::make_shared<P2PLocalLogInfo>(); }
};

struct MulticastProtocolVar : LanPeerVar {
  MulticastProtocolVar() { logInfo = std::make_shared<P2PMulticastLogInfo>(); }
};

// What a LAN stream request is built from: the device's LAN address and
// the session's stream inputs. The pipe fills it from its request;
// localStreamParamsFrom takes what P2PParams carries.
struct LocalStreamParams {
  int32_t versionCode = 2;
  int32_t streamType = 0;  // 0 preview, 1 playback, 2 bidirectional, 3 download
  int32_t resolution = 0;  // 0 VGA, 3 THIRD, other HD
  int32_t mediaType = 0;
  int32_t audioMode = 0;  // 1 asks for voice activity detection
  bool excludeEventTypes = false;
  int32_t eventTypes = 0;  // a bit set
  int64_t startTime = -1;  // ms, -1 when absent
  int64_t endTime = -1;    // ms, -1 when absent
  std::vector<int32_t> channels;
  std::string clientId;
  std::string fileId;
  std::string scale;
  std::string multipartBoundary = "--client-stream-boundary--";
  std::string lanAddress;
  int32_t lanPort = 0;
};

LocalStreamParams localStreamParamsFrom(const P2PParams& params);

// The device's stream path for the request: "/stream" from version code 3
// on, else the stream type's path with its query. The query values taken
// from outside texts (client id, file id, scale) are percent-encoded,
// keeping only RFC 3986's unreserved characters, so none of them can split
// the request line or add a parameter.
std::string buildLocalStreamPath(const LocalStreamParams& params);

// Posts action(protocol) into the protocol's queue, to run on its thread
// unless the protocol or the transport is gone, or the protocol has dropped
// that transport meanwhile (Protocol::IsCurrentTransport). Safe on any
// thread: both are held weakly.
template <typename Protocol, typename Transport, typename Action>
void postTransportEvent(const std::weak_ptr<P2PProtocol>& weakSelf, const std::weak_ptr<Transport>& weakTransport,
                        Action action) {
  auto self = weakSelf.lock();
  if (!self) return;
  auto message = std::make_shared<vutil::container::CallbackMessage>();
  message->callback = [weakSelf, weakTransport, action](const std::shared_ptr<vutil::container::Message>&) {
    auto protocol = std::static_pointer_cast<Protocol>(weakSelf.lock());
    auto t = weakTransport.lock();
    if (!protocol || !t || !protocol->IsCurrentTransport(t.get())) return;
    action(*protocol);
  };
  self->PostMsg(std::move(message));
}

// A transport's send as the protocols answer it: kErrP2PMissingObject
// without a transport.
template <typename Transport>
vutil::Result<int32_t> sendOn(Transport* transport, const uint8_t* data, int32_t length) {
  if (transport == nullptr) return vutil::Result<int32_t>::Error(kErrP2PMissingObject);
  const vutil::Result<int> sent = transport->Send(reinterpret_cast<const char*>(data), length);
  if (!sent.ok()) return vutil::Result<int32_t>::Error(sent.error());
  return vutil::Result<int32_t>::Ok(sent.value());
}

// The read time-out and the remained-read timing of a transport, when it
// exists.
template <typename Transport>
void setReadTimeouts(Transport* transport, int64_t ms) {
  if (transport == nullptr) return;
  transport->SetReadTimeout(ms);
  transport->SetRemainedReadTiming(ms);
}

// Copies the client's response headers into the caller's map (nothing
// without client).
void copyResponseHeaders(vnet::aio::HTTPClient* client, P2PHeaderMap& headers);

// The shared half of the LAN and multicast protocols; Family is
// LocalProtocol or MulticastProtocol.
template <typename Family>
class LanPipeProtocol : public Family {
 public:
  static constexpr int64_t kRetryMs = 500;
  static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

  std::optional<int32_t> Init(std::shared_ptr<P2PParams> params, std::shared_ptr<const P2PClientInfo> clientInfo,
                              std::shared_ptr<const P2PServerInfo> serverInfo) override {
    var_->initialised = 0;
    return Family::Init(std::move(params), std::move(clientInfo), std::move(serverInfo));
  }
  void UpdateLifeTime() override {}
  // Runs the queue; a transport error after the connection is returned so
  // that the service reports the pipe broken.
  StepCode StepConnected() override {
    const StepCode r = this->Step(0);
    if (r && *r < 0) return r;
    this->ChangeStage(P2PProtocol::kStageWait);
    return std::nullopt;
  }
  StepCode StepStopping() override { return std::nullopt; }
  std::shared_ptr<P2PLogInfo> GetLogInfo() override { return var_->logInfo; }

  LanPeerVar& Var() { return *var_; }
  // The transport is the one the protocol holds now.
  virtual bool IsCurrentTransport(const void* transport) const = 0;

 protected:
  explicit LanPipeProtocol(std::shared_ptr<LanPeerVar> var) : var_(std::move(var)) { this->SetVariables(var_); }

  // Takes the peer; kErrP2PServerInfoIncomplete for an empty address or a
  // port outside 0..65535. family names the pipe in the log line.
  StepCode TakePeerAddress(const std::string& address, int32_t port, const char* family) {
    var_->peerPort = port;
    var_->peerAddress = address;
    if (address.empty() || static_cast<uint32_t>(port) >= 65536u) {
      vutil::logPrint(vutil::kLogError, "p2p", "Pipe[%d]Protocol[%p] Peer addr error: %s:%d in %s\n", PipeNumber(),
                      static_cast<void*>(this), address.c_str(), static_cast<int>(port), family);
      return vutil::kErrP2PServerInfoIncomplete;
    }
    return std::nullopt;
  }

  // The connection stage: once Step says the stage is due, start() makes
  // and starts a new transport (0, or a negative code when the start failed
  // at once, which retries the stage after 500 ms). Every path answers
  // kStepAgain unless Step answered something else.
  template <typename Start>
  StepCode RunConnectionStage(uint32_t stage, const char* failText, Start&& start) {
    const StepCode r = this->Step(stage);
    if (!r || *r != kStepAgain || this->Stage() != stage) return r;
    const int32_t started = start();
    if (started == kErrP2PMissingObject) {
      this->SetErrorCode(started);
      this->ChangeStage(P2PProtocol::kStageError);
      return started;
    }
    if (started < 0) {
      vutil::logPrint(vutil::kLogDebug, "p2p", failText, PipeNumber(), static_cast<void*>(this),
                      static_cast<int>(started));
      DropTransport();
      this->WaitStage(stage, kRetryMs, true);
    } else if (this->Stage() == stage) {
      this->ChangeStage(P2PProtocol::kStageWait);
    }
    return kStepAgain;
  }

  // The error and connected callbacks every transport gets.
  template <typename Transport>
  std::function<void(int)> ErrorEvent(const std::shared_ptr<Transport>& transport) {
    std::weak_ptr<P2PProtocol> weakSelf = this->weak_from_this();
    std::weak_ptr<Transport> weakTransport = transport;
    return [weakSelf, weakTransport](int code) {
      postTransportEvent<LanPipeProtocol>(weakSelf, weakTransport,
                                          [code](LanPipeProtocol& self) { self.FailWith(code); });
    };
  }
  template <typename Transport>
  std::function<void()> ConnectedEvent(const std::shared_ptr<Transport>& transport) {
    std::weak_ptr<P2PProtocol> weakSelf = this->weak_from_this();
    std::weak_ptr<Transport> weakTransport = transport;
    return [weakSelf, weakTransport]() {
      postTransportEvent<LanPipeProtocol>(weakSelf, weakTransport, [](LanPipeProtocol& self) { self.Connected(); });
    };
  }

  // The callbacks of an HTTP stream client: its error, and the head of
  // each response posted as the protocol's answer. Only response heads are
  // the protocol's news; with the receive buffer set the stream bytes go to
  // the pipe's buffer, and a small body of a refusal is not a second answer.
  vnet::aio::HttpCallbacks ResponseEvents(const std::shared_ptr<P2PHTTPClient>& client) {
    vnet::aio::HttpCallbacks callbacks;
    callbacks.onError = ErrorEvent(client);
    std::weak_ptr<P2PProtocol> weakSelf = this->weak_from_this();
    std::weak_ptr<P2PHTTPClient> weakClient = client;
    callbacks.onData = [weakSelf, weakClient](const char* data, int length) {
      if (data == nullptr || length < 5 || std::string_view(data, 5) != "HTTP/") return;
      auto c = weakClient.lock();
      if (!c) return;
      const vnet::aio::HttpStatus status = c->GetStatusCode();
      auto response = std::make_shared<vnet::gateway::HTTPResponse>(
          std::make_pair(status.statusCode, status.subStatusCode), c->GetResponseHeaders());
      postTransportEvent<LanPipeProtocol>(weakSelf, weakClient, [response](LanPipeProtocol& self) {
        auto message = std::make_shared<P2PProtocolHttpMsg>();
        message->response = response;
        self.DeliverResponse(std::move(message));
      });
    };
    return callbacks;
  }

  // Drops client and starts a new plain TCP stream client to address:port
  // (the receive buffer handed over when there is one); connected finishes
  // the stage. 0, or the start's code.
  int32_t StartTcpStream(std::shared_ptr<vnet::aio::TCPClient>& client,
                         const std::shared_ptr<vutil::container::SystemBuffer>& receiveBuffer,
                         const std::string& address, int32_t port) {
    DropTransport();
    client = vnet::aio::TCPClient::Create(vnet::aio::makeStreamRunnerSpec());
    if (!client) return kErrP2PMissingObject;
    {
      vnet::aio::RecursiveMutexLock lock(client->Mutex());
      client->connectTimeoutMs = ConnectTimeoutMs();
    }
    client->SetReadTimeout(ReadTimeoutMs());
    if (receiveBuffer) client->SetReceiveBuffer(receiveBuffer);
    vnet::aio::InstanceCallbacks callbacks;
    callbacks.onError = ErrorEvent(client);
    callbacks.onConnected = ConnectedEvent(client);
    client->SetCallbacks(callbacks);
    return client->Connect(address, port);
  }

  // The transport's error ends the protocol, before or after the
  // connection is up.
  void FailWith(int32_t code) {
    this->SetErrorCode(code);
    this->ChangeStage(P2PProtocol::kStageError);
  }
  void Connected() { this->ChangeStage(P2PProtocol::kStageFinish); }

  int32_t PipeNumber() const { return this->params_ ? static_cast<int32_t>(this->params_->pipeId) : -1; }
  int64_t ConnectTimeoutMs() const {
    return this->params_ && this->params_->connectTimeoutMs > 0 ? this->params_->connectTimeoutMs
                                                                : kDefaultConnectTimeoutMs;
  }
  int64_t ReadTimeoutMs() const { return this->params_ ? this->params_->readTimeoutMs : 10000; }

  virtual void DropTransport() = 0;

  std::shared_ptr<LanPeerVar> var_;
};

// Versions 1 and 2 of the LAN protocol share their peer-address step.
class LocalProtocolBase : public LanPipeProtocol<LocalProtocol> {
 public:
  // Takes the stream inputs; set before Init to override them. Without
  // it, Init takes them from P2PParams.
  void SetStreamParams(const LocalStreamParams& stream) {
    stream_ = stream;
    streamGiven_ = true;
  }
  const LocalStreamParams& StreamParams() const { return stream_; }

  std::optional<int32_t> Init(std::shared_ptr<P2PParams> params, std::shared_ptr<const P2PClientInfo> clientInfo,
                              std::shared_ptr<const P2PServerInfo> serverInfo) override;
  // The peer-address step (the service's first state).
  StepCode StepConnect() override { return StepGetPeerAddress(); }
  StepCode StepGetPeerAddress();
  std::string KindName() override { return "Local" + var_->version; }

 protected:
  LocalProtocolBase() : LanPipeProtocol<LocalProtocol>(std::make_shared<LocalProtocolVar>()) {}

  LocalStreamParams stream_;
  bool streamGiven_ = false;
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_;
};

class LocalVer1Protocol : public LocalProtocolBase {
 public:
  enum LocalStage : uint32_t {
    kStageConnectingHttp = 201,
    kStageConnectingAuth = 202,
  };

  LocalVer1Protocol() = default;
  ~LocalVer1Protocol() override;

  // Code 3, or a bidirectional stream: the bytes go on the open connection
  // as they are; else each call is one POST "/" request carrying them.
  // kErrP2PMissingObject without a client.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void GetResponseHeaders(P2PHeaderMap& headers) override;
  StepCode StepConnecting() override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  std::string StageName(uint32_t stage) override;

  // The method of the stream request: "POST" from code 3 on and for a
  // bidirectional stream, else "GET".
  std::string StreamMethod() const;
  std::shared_ptr<P2PHTTPClient> Client() const { return client_; }

 protected:
  // 200 finishes, 401 asks for the Digest answer once, a second 401 is
  // kErrP2PStreamAuthRefused, any other status kErrP2PHttpStatus (kept).
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) override;
  void OnHttpMessage(const P2PProtocolHttpMsg&) override {}
  bool IsCurrentTransport(const void* transport) const override { return transport == client_.get(); }
  void DropTransport() override;
  // A transport of its own, made per try; tests give one with a scripted
  // transport. Null when none could be made.
  virtual std::shared_ptr<P2PHTTPClient> MakeClient();

 private:
  int32_t StartClient();
  int32_t SendStreamHeader();
  void StepAuth();
  void InstallCallbacks();

  std::shared_ptr<P2PHTTPClient> client_;
};

class LocalVer2Protocol : public LocalProtocolBase {
 public:
  static constexpr uint32_t kStageConnectingTcp = 203;

  LocalVer2Protocol() = default;
  ~LocalVer2Protocol() override;

  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void GetResponseHeaders(P2PHeaderMap&) override {}
  StepCode StepConnecting() override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  std::string StageName(uint32_t stage) override;

 protected:
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse&) override { return kStepExit; }
  void OnHttpMessage(const P2PProtocolHttpMsg&) override {}
  bool IsCurrentTransport(const void* transport) const override { return transport == client_.get(); }
  void DropTransport() override;

 private:
  std::shared_ptr<vnet::aio::TCPClient> client_;
};

}  // namespace vnet::p2p
