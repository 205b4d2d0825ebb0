// HTTPClient: HTTP/1.1 requests and responses over one transport connection
// (TCP, TLS, UDT, QUIC). The client does no I/O of its
// own: it writes requests through its transport's Send and is the
// transport's reader. It has no timers; time-outs belong to the transport.
//
// Two delivery modes (SetDeliveryMode, before the connection carries data):
// - kWholeResponse (the default; the gateway's HTTP service, the
//   device-configuration route, uploads): the client owns the body buffer
//   and consumes bytes as they arrive, so a slow but steady body never trips
//   the transport's stall limit and a body may exceed the transport's 8 MiB
//   delivery ceiling, up to SetMaxBodySize (kErrHttpBodyTooLarge beyond).
//   onData is called once per response with exactly its body: Content-Length
//   bytes (what follows stays for the next response), the de-chunked body,
//   or, without length or chunking, everything up to the peer's orderly
//   close. Responses to HEAD and 1xx/204/304 responses have no body; 1xx
//   interim heads (other than 101) are skipped. deliverHead and a receive
//   buffer are not used in this mode (SetReceiveBuffer gives kErrNoNetworkRunner).
// - kIncremental (the pipe users): the delivery of the original design,
//   with head delivery (deliverHead), reading into a receive buffer through
//   onBufferedData, and bodies without length delivered as they arrive. A
//   Content-Length body still reaches onData in one call, with every byte
//   present once it is whole; the client gathers its pieces as they arrive
//   (up to SetMaxBodySize, kErrHttpBodyTooLarge beyond), so each received
//   byte is copied a bounded number of times however it is split.
// In both, "Content-Length", "Transfer-Encoding" and "Connection" are
// recognised whatever the case of their names; the header map stays as
// parsed.
//
// Redirects (3xx with "Location"): followed at most kMaxRedirects times per
// request, only to the same origin (a path, or an absolute URL of this
// connection's scheme, host and port), with the current request headers but
// without a "Content-Length" and without the body. Anything else is
// delivered as the answer (CheckStatus gives kErrHttpStatus). In kWholeResponse
// the redirect is written once the 3xx body has been read, which is not
// delivered; a 3xx that closes the connection or has no framed body is not
// followed. In kIncremental the redirect is written as soon as the head is
// read and the 3xx body is still delivered.
//
// SendRequest refuses a method, target, header name or value holding CR, LF
// or NUL with kErrHttpUnsafeText before anything is sent.
//
// Threads: every operation and every transport handler takes Mutex(): the
// transport's recursive instance mutex (a stand-in when there is no
// transport), which the transport also holds while it calls back on its
// runner thread; so the four user callbacks run on the runner thread with
// that mutex held and may call back into the client. Operations may be called from any thread but a
// runner thread outside a callback. The client may be released on any
// thread: the handlers it installs hold weak references.
//
// Ownership: created in shared ownership only (Create); the client owns its
// transport and closes it when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/result.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/http_chunk_parser.h"
#include "net/aio/http_response_head.h"
#include "net/aio/instance.h"
#include "net/aio/receive_buffer.h"
#include "net/aio/runner_pool.h"

namespace vnet::aio {

class SSLClient;
class UDTClient;
class QUICClient;

// The transport chosen at creation; any value other than 2, 3 and 4 is TCP.
using TransportType = int32_t;
inline constexpr TransportType kTransportTcp = 1;
inline constexpr TransportType kTransportTls = 2;
inline constexpr TransportType kTransportUdt = 3;
inline constexpr TransportType kTransportQuic = 4;

// A method, target, header name or value holds CR, LF or NUL.
inline constexpr int32_t kErrHttpUnsafeText = vutil::kErrUnsafeRequestText;
using vutil::kErrHttpBodyTooLarge;

// The user's callbacks; an empty one is not called.
struct HttpCallbacks {
  // A transport error or a fatal parse error (negative codes only).
  std::function<void(int code)> onError;
  // Response bytes (see the delivery modes); data is valid during the call.
  std::function<void(const char* data, int length)> onData;
  // The transport can take more data.
  std::function<void()> onWritable;
  // The connection is up (TLS: after the handshake).
  std::function<void()> onConnected;
};

enum class HttpDeliveryMode { kWholeResponse, kIncremental };

struct HttpStatus {
  int32_t statusCode = 0;
  int32_t subStatusCode = 0;
};

class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
 public:
  using HeaderMap = std::unordered_map<std::string, std::string>;

  static constexpr int kMaxRedirects = 5;
  static constexpr int64_t kDefaultMaxBodySize = 64 * 1024 * 1024;
  static constexpr int kChunkBufferInitial = 32768;
  static constexpr int kChunkBufferLimit = 8388608;

  // A client with its transport (not connected); type 4 has no transport
  // yet, so its operations give kErrNoTransport.
  static std::shared_ptr<HTTPClient> Create(TransportType type, const RunnerSpec& runnerSpec = makeSignalRunnerSpec());
  // A plain-HTTP client over a transport the caller made: for tests and
  // fuzzers whose transport feeds bytes as if they had been received (its
  // ReadOnce) and takes what the client sends. Null transport: null.
  static std::shared_ptr<HTTPClient> CreateOver(std::shared_ptr<Client> transport);

  // Closes the transport.
  virtual ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // The transport's Close. kErrNoTransport without transport.
  virtual int Close();
  // Clears the per-response state, both header maps, the method and every
  // callback (the transport's included); keepAlive, deliverHead, the mode,
  // the body limit, the transport and the chunk buffer stay. kErrNoTransport
  // without transport.
  virtual int Reset();
  // Writes one request: the head in one Send, then the body (length > 0) in
  // a second. Adds "Host" (the transport's host) and, for a body,
  // "Content-Length" when absent; both stay in the request headers. The
  // value is the second Send's count (the first's without a body), or an
  // error: kErrNoTransport without transport, kErrHttpUnsafeText, a Send error.
  virtual int SendRequest(const std::string& method, const std::string& target, const char* body, int length);
  // The transport's Send. kErrNoTransport without transport.
  virtual vutil::Result<int> Send(const char* data, int length);
  // True when the request did not ask for keep-alive or the response said
  // "Connection: close".
  virtual bool ShouldCloseAfterResponse();
  // True for the end of stream (kErrConnectionClosed, kErrConnectionBroken) after a response that
  // said "Connection: close", unless its framed body is unfinished.
  virtual bool IsExpectedClose(int code);
  // The transport's reader: the number of bytes consumed.
  virtual int OnData(const char* data, int length);
  // 0 for a 2xx status, else kErrHttpStatus.
  virtual int CheckStatus();

  int Connect(const std::string& host, int port);
  // TLS: the name the certificate must match (see SSLClient). Other
  // transports ignore commonName.
  int ConnectWithCommonName(const std::string& host, int port, const std::string& commonName);
  // Copies the callbacks and installs the client's handlers on the
  // transport; with rawMode the transport commits received bytes to its
  // receive buffer itself (no onBufferedData). kErrNoTransport without transport.
  int SetCallbacks(const HttpCallbacks& callbacks, bool rawMode);

  // "Connection" (exact name) also sets keepAlive: its value is
  // "keep-alive" ignoring case.
  void SetRequestHeader(const std::string& name, const std::string& value);
  // Replaces the whole map; keepAlive follows its "Connection" entry when it
  // has one.
  void SetRequestHeaders(const HeaderMap& headers);
  void ClearRequestHeaders();
  HeaderMap GetRequestHeaders();

  HttpStatus GetStatusCode();
  // By exact name; empty when absent.
  std::string GetResponseHeader(const std::string& name);
  HeaderMap GetResponseHeaders();
  // "Transfer-Encoding" (any case) is "chunked" ignoring case.
  bool IsChunked();

  // kIncremental only (kErrNoNetworkRunner otherwise). kErrNoTransport without transport.
  int SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer);
  // kErrNoNetworkRunner when a receive buffer is set and mode is kWholeResponse.
  int SetDeliveryMode(HttpDeliveryMode mode);
  HttpDeliveryMode DeliveryMode();
  // Largest body the client gathers (kWholeResponse, and Content-Length
  // bodies of kIncremental that take more than one read; 1 .. 2^31 - 2,
  // others give the default); a larger one fails the response with
  // kErrHttpBodyTooLarge.
  void SetMaxBodySize(int64_t bytes);

  int SetConnectTimeout(int64_t ms);
  int SetReadTimeout(int64_t ms);
  int SetRemainedReadTiming(int64_t ms);
  // UDT and QUIC only: kErrNoSocketHandover for other transports.
  int AttachSocket(int socket);
  // UDT only (kErrNoSocketHandover otherwise): a socket another UDT
  // connection runs on, see UDTClient::AttachSharedSocket.
  int AttachSharedSocket(int socket);
  vutil::Result<int> DetachSocket();

  // The lock of every operation and handler: the transport's instance
  // mutex, or without a transport one of the client's own.
  RecursiveMutex& Mutex() { return transport_ ? transport_->Mutex() : noTransportMutex_; }

  TransportType transportType() const { return type_; }
  // The transport (null for type 4); for tests and subclasses.
  std::shared_ptr<Client> transport() const { return transport_; }

  // When true (kIncremental), the raw head is handed to onData before the
  // body. Set by its users before the connection carries data.
  std::atomic<bool> deliverHead{false};

 protected:
  HTTPClient() = default;
  // Stores the type and creates the transport; installs no callbacks.
  void Init(TransportType type, const RunnerSpec& runnerSpec);
  // Closes the transport; reports code through onError unless it is 0, an
  // expected close, or the orderly end of a body read until close.
  void HandleError(int code);
  // The reader of a transport with a receive buffer (kIncremental).
  int OnBufferedData(const std::shared_ptr<vutil::container::SystemBuffer>& buffer, char* data, int length);
  // Status check and redirect right after a head (kIncremental): the
  // result of CheckStatus, or of the redirect's SendRequest.
  int FollowRedirect();
  // A framed body of the current response is still incomplete (under
  // Mutex()): a close now would cut it short.
  bool BodyUnfinished() const;
  // Sets the keep-alive flag without a "Connection: keep-alive" header (an
  // upgrade request asks for "Connection: upgrade" and stays open).
  void SetKeepAlive(bool keepAlive);

 private:
  enum class Phase { kIdle, kHead, kBody, kTrailer };
  enum class Framing { kNone, kLength, kChunked, kUntilClose };

  int OnDataIncremental(const char* data, int length);
  int OnDataIncrementalAfterTrailer(const char* data, int length);
  int OnDataWhole(const char* data, int length);
  // Sets the per-response fields from a parsed head.
  void TakeHead(HttpResponseHead&& head);
  // The target a redirect may go to, or empty when it must not be followed.
  std::string RedirectTarget();
  int SendRedirect(const std::string& target);
  void Deliver(const char* data, int length);
  int AppendChunkData(const char* data, int n);

  TransportType type_ = kTransportTcp;
  std::shared_ptr<Client> transport_;
  std::shared_ptr<SSLClient> ssl_;
  std::shared_ptr<UDTClient> udt_;
  std::shared_ptr<QUICClient> quic_;
  RecursiveMutex noTransportMutex_;

  // Everything below is guarded by Mutex().
  bool keepAlive_ = false;
  bool responseClose_ = false;
  bool headDone_ = false;
  bool chunkedDone_ = false;
  bool chunked_ = false;
  bool responseComplete_ = false;
  int32_t statusCode_ = 0;
  int32_t subStatusCode_ = 0;
  int64_t contentLength_ = -1;
  HttpChunkParser chunkParser_;
  std::unique_ptr<ReceiveBuffer> chunkBuffer_;
  std::string method_ = "GET";
  std::string target_;
  const std::string version_ = "1.1";
  HeaderMap requestHeaders_;
  HeaderMap responseHeaders_;
  HttpCallbacks callbacks_;

  HttpDeliveryMode mode_ = HttpDeliveryMode::kWholeResponse;
  int64_t maxBodySize_ = kDefaultMaxBodySize;
  Phase phase_ = Phase::kIdle;
  Framing framing_ = Framing::kNone;
  Phase afterTrailer_ = Phase::kIdle;
  std::string body_;
  std::string pendingRedirect_;
  int redirects_ = 0;
  bool inRedirect_ = false;
};

}  // namespace vnet::aio
