/*
 * Sends HTTP requests over a TCP, TLS, UDT or QUIC client and turns the bytes that come back into
 * responses for the caller's callbacks. SetCallbacks hooks the object into its transport,
 * SendRequest writes a request and arms the parsing state, and received bytes then enter through
 * OnData or OnBufferedData, which return how many they used. In kWholeResponse mode phase_ drives
 * a loop that hands over a body once it is complete; otherwise headDone_, chunkedDone_ and
 * responseComplete_ track the progress. Errors and planned closes meet in HandleError. Callbacks
 * run with the recursive mutex held, so they may call back in on the same thread.
 */
#include "net/aio/http_client.h"

#include "net/aio/quic_client.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/text_util.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/udt_client.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "AIO";

// Room for a whole body of known length. A large body is written once, front
// to back, into memory nobody touched yet: with 4 KiB pages that cost a page
// fault every 4 KiB (16,384 for 64 MiB, a fifth of a download's time), so
// the body's whole 2 MiB pages are offered to the kernel as huge pages. The
// kernel may decline; nothing else changes.
constexpr int64_t kHugeBodyBytes = 4 << 20;
constexpr uintptr_t kHugePage = 2 << 20;

// Callers compare length with maxBodySize_ first, so a Content-Length alone cannot ask for more
// memory than the limit allows. Appending up to length bytes afterwards does not reallocate.
void reserveBody(std::string& body, int64_t length) {
  body.reserve(static_cast<size_t>(length));
  if (length < kHugeBodyBytes) return;
  const auto start = reinterpret_cast<uintptr_t>(body.data());
  // The start is rounded up and the end down, so only huge pages lying wholly inside the body are
  // advised. With a body of 8 MiB starting at 3 MiB, from is 4 MiB and to is 10 MiB, so 6 MiB are
  // offered.
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + static_cast<uintptr_t>(length)) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

bool hasUnsafeByte(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isRedirectStatus(int32_t status) { return status >= 300 && status <= 399; }

// Erases every entry whose name matches name ignoring case.
void eraseNoCase(HTTPClient::HeaderMap& map, std::string_view name) {
  for (auto it = map.begin(); it != map.end();) {
    // erase returns the element after the erased one; the old iterator must not be advanced, as it
    // is no longer valid.
    it = equalsNoCase(it->first, name) ? map.erase(it) : std::next(it);
  }
}

}  // namespace

// The object has to be owned by a shared_ptr, because SetCallbacks uses weak_from_this to reach it
// from the transport's handlers.
std::shared_ptr<HTTPClient> HTTPClient::Create(TransportType type, const RunnerSpec& runnerSpec) {
  std::shared_ptr<HTTPClient> client(new HTTPClient());
  client->Init(type, runnerSpec);
  return client;
}

// Runs HTTP over a transport the caller made. ssl_, udt_ and quic_ stay empty whatever that
// transport is, so a common name is ignored, socket handover is refused, and RedirectTarget
// assumes plain http with default port 80. A null transport gives a null client.
std::shared_ptr<HTTPClient> HTTPClient::CreateOver(std::shared_ptr<Client> transport) {
  if (!transport) return nullptr;
  std::shared_ptr<HTTPClient> client(new HTTPClient());
  client->type_ = kTransportTcp;
  client->transport_ = std::move(transport);
  return client;
}

// For TLS, UDT and QUIC the same object is held twice: transport_ serves the common calls, the
// typed pointer those that only this kind has. A typed pointer that is set also tells later code
// which kind is in use. Other types get TCP.
void HTTPClient::Init(TransportType type, const RunnerSpec& runnerSpec) {
  type_ = type;
  switch (type) {
    case kTransportTls:
      ssl_ = SSLClient::Create(runnerSpec);
      transport_ = ssl_;
      break;
    case kTransportUdt:
      udt_ = UDTClient::Create(runnerSpec);
      transport_ = udt_;
      break;
    case kTransportQuic:
      quic_ = QUICClient::Create(runnerSpec);
      transport_ = quic_;
      break;
    default:
      transport_ = TCPClient::Create(runnerSpec);
      break;
  }
}

HTTPClient::~HTTPClient() {
  // The weak pointers held by the handlers can no longer be locked at this point, so a handler
  // that runs during this Close returns without touching the object.
  if (transport_) transport_->Close();
}

int HTTPClient::Close() {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  return transport_->Close();
}

// Clears the request, the response and the callbacks, but keeps the connection, keepAlive_, mode_
// and maxBodySize_. SetCallbacks must be called again before anything can be delivered. With
// phase_ at kIdle, whole-response parsing waits for the next SendRequest.
int HTTPClient::Reset() {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  headDone_ = false;
  statusCode_ = subStatusCode_ = 0;
  contentLength_ = -1;
  method_.clear();
  target_.clear();
  requestHeaders_.clear();
  responseHeaders_.clear();
  chunkParser_.Reset();
  if (chunkBuffer_) chunkBuffer_->Clear();
  responseClose_ = false;
  chunkedDone_ = false;
  chunked_ = false;
  responseComplete_ = false;
  phase_ = Phase::kIdle;
  framing_ = Framing::kNone;
  body_.clear();
  pendingRedirect_.clear();
  redirects_ = 0;
  transport_->ClearCallbacks(true);
  callbacks_ = HttpCallbacks{};
  return vutil::kOk;
}

int HTTPClient::Connect(const std::string& host, int port) { return ConnectWithCommonName(host, port, std::string()); }

// The common name matters to TLS only; the other transports connect by host and port and ignore
// it.
int HTTPClient::ConnectWithCommonName(const std::string& host, int port, const std::string& commonName) {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  if (ssl_) return ssl_->ConnectWithCommonName(host, port, commonName);
  return transport_->Connect(host, port);
}

// Wraps the caller's callbacks in handlers for the transport. They hold a weak pointer because
// this object owns the transport: a strong one would form a cycle and keep both alive. In raw mode
// no buffered-data handler is installed.
int HTTPClient::SetCallbacks(const HttpCallbacks& callbacks, bool rawMode) {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  callbacks_ = callbacks;
  std::weak_ptr<HTTPClient> weak = weak_from_this();
  InstanceCallbacks handlers;
  handlers.onError = [weak](int code) {
    if (auto self = weak.lock()) self->HandleError(code);
  };
  handlers.onData = [weak](const char* data, int length) {
    auto self = weak.lock();
    // When the client is gone, 0 tells the transport that nothing was consumed.
    return self ? self->OnData(data, length) : 0;
  };
  handlers.onWritable = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // held is declared after self and therefore released first, so the mutex is unlocked before
    // what may be the last reference to the client goes away.
    RecursiveMutexLock held(self->Mutex());
    if (self->callbacks_.onWritable) self->callbacks_.onWritable();
  };
  handlers.onConnected = [weak] {
    auto self = weak.lock();
    if (!self) return;
    RecursiveMutexLock held(self->Mutex());
    if (self->callbacks_.onConnected) self->callbacks_.onConnected();
  };
  if (!rawMode) {
    handlers.onBufferedData = [weak](const std::shared_ptr<vutil::container::SystemBuffer>& buffer, char* data,
                                     int length) {
      auto self = weak.lock();
      return self ? self->OnBufferedData(buffer, data, length) : 0;
    };
  }
  transport_->SetCallbacks(handlers);
  return vutil::kOk;
}

void HTTPClient::SetRequestHeader(const std::string& name, const std::string& value) {
  RecursiveMutexLock lock(Mutex());
  requestHeaders_[name] = value;
  // keepAlive_ follows the header, so a value such as close makes ShouldCloseAfterResponse true
  // for the responses that follow.
  if (name == "Connection") keepAlive_ = vutil::equalsIgnoreCase(value, "keep-alive");
}

void HTTPClient::SetRequestHeaders(const HeaderMap& headers) {
  RecursiveMutexLock lock(Mutex());
  // Replaces the whole set instead of merging. If the new one has no Connection entry, keepAlive_
  // keeps its earlier value.
  requestHeaders_ = headers;
  auto it = requestHeaders_.find("Connection");
  if (it != requestHeaders_.end()) keepAlive_ = vutil::equalsIgnoreCase(it->second, "keep-alive");
}

void HTTPClient::ClearRequestHeaders() {
  RecursiveMutexLock lock(Mutex());
  // keepAlive_ is left alone, so an earlier Connection header still decides whether the connection
  // is kept.
  requestHeaders_.clear();
}

HTTPClient::HeaderMap HTTPClient::GetRequestHeaders() {
  RecursiveMutexLock lock(Mutex());
  return requestHeaders_;
}

HttpStatus HTTPClient::GetStatusCode() {
  RecursiveMutexLock lock(Mutex());
  return HttpStatus{statusCode_, subStatusCode_};
}

// An absent header and one with an empty value both give an empty string; GetResponseHeaders tells
// them apart.
std::string HTTPClient::GetResponseHeader(const std::string& name) {
  RecursiveMutexLock lock(Mutex());
  auto it = responseHeaders_.find(name);
  return it == responseHeaders_.end() ? std::string() : it->second;
}

HTTPClient::HeaderMap HTTPClient::GetResponseHeaders() {
  RecursiveMutexLock lock(Mutex());
  return responseHeaders_;
}

bool HTTPClient::IsChunked() {
  RecursiveMutexLock lock(Mutex());
  return chunked_;
}

int HTTPClient::SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  // A receive buffer and kWholeResponse exclude each other, and SetDeliveryMode makes the same
  // test from its side, so the order of the two calls does not matter. A null buffer is accepted
  // in either mode.
  if (buffer && mode_ == HttpDeliveryMode::kWholeResponse) return vutil::kErrNoNetworkRunner;
  transport_->SetReceiveBuffer(std::move(buffer));
  return vutil::kOk;
}

int HTTPClient::SetDeliveryMode(HttpDeliveryMode mode) {
  RecursiveMutexLock lock(Mutex());
  if (mode == HttpDeliveryMode::kWholeResponse && transport_ && transport_->GetReceiveBuffer()) {
    return vutil::kErrNoNetworkRunner;
  }
  mode_ = mode;
  return vutil::kOk;
}

HttpDeliveryMode HTTPClient::DeliveryMode() {
  RecursiveMutexLock lock(Mutex());
  return mode_;
}

void HTTPClient::SetMaxBodySize(int64_t bytes) {
  RecursiveMutexLock lock(Mutex());
  // Zero, negative values and anything from 2^31 - 1 up select the default. A limit set here
  // therefore stays within int, the type in which Deliver passes the body's length.
  maxBodySize_ = (bytes > 0 && bytes < INT32_MAX) ? bytes : kDefaultMaxBodySize;
}

int HTTPClient::SetConnectTimeout(int64_t ms) {
  if (!transport_) return vutil::kErrNoTransport;
  // The field belongs to the transport, so the write is guarded by the transport's own mutex.
  RecursiveMutexLock lock(transport_->Mutex());
  transport_->connectTimeoutMs = ms;
  return vutil::kOk;
}

int HTTPClient::SetReadTimeout(int64_t ms) {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  transport_->SetReadTimeout(ms);
  return vutil::kOk;
}

int HTTPClient::SetRemainedReadTiming(int64_t ms) {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(Mutex());
  return transport_->SetRemainedReadTiming(ms);
}

int HTTPClient::AttachSocket(int socket) {
  if (!transport_) return vutil::kErrNoTransport;
  // Only UDT and QUIC can take over a socket; a shared socket, below, is for UDT alone.
  if (!udt_ && !quic_) return vutil::kErrNoSocketHandover;
  RecursiveMutexLock lock(Mutex());
  return udt_ ? udt_->AttachSocket(socket) : quic_->AttachSocket(socket);
}

int HTTPClient::AttachSharedSocket(int socket) {
  if (!transport_) return vutil::kErrNoTransport;
  if (!udt_) return vutil::kErrNoSocketHandover;
  RecursiveMutexLock lock(Mutex());
  return udt_->AttachSharedSocket(socket);
}

vutil::Result<int> HTTPClient::DetachSocket() {
  using R = vutil::Result<int>;
  if (!transport_) return R::Error(vutil::kErrNoTransport);
  if (!udt_ && !quic_) return R::Error(vutil::kErrNoSocketHandover);
  // DetachSocket waits for a running poll, which takes the instance
  // mutex: never hold it here.
  return udt_ ? udt_->DetachSocket() : quic_->DetachSocket();
}

// Writes the bytes as they are and does not touch phase_. In kWholeResponse mode with phase_ at
// kIdle, the reply to such bytes stays unread, because only SendRequest makes the parser expect a
// head.
vutil::Result<int> HTTPClient::Send(const char* data, int length) {
  if (!transport_) return vutil::Result<int>::Error(vutil::kErrNoTransport);
  RecursiveMutexLock lock(Mutex());
  return transport_->Send(data, length);
}

// Returns a negative code or the number of bytes written. The text checks come before the headers,
// phase_ and body_ are changed, so a refused request leaves the response state as it was.
int HTTPClient::SendRequest(const std::string& method, const std::string& target, const char* body, int length) {
  if (!transport_) return vutil::kErrNoTransport;
  RecursiveMutexLock lock(transport_->Mutex());
  // redirects_ counts one chain of redirects: a request from the caller starts at zero, one from
  // SendRedirect goes on counting.
  if (!inRedirect_) redirects_ = 0;
  const std::string host = transport_->host;
  bool unsafe = hasUnsafeByte(method) || hasUnsafeByte(target);
  for (const auto& [name, value] : requestHeaders_) unsafe = unsafe || hasUnsafeByte(name) || hasUnsafeByte(value);
  // The transport's host is checked only when it is about to become the Host header; one set by
  // the caller was checked in the loop above.
  if (requestHeaders_.find("Host") == requestHeaders_.end()) unsafe = unsafe || hasUnsafeByte(host);
  if (unsafe) {
    vutil::logPrint(vutil::kLogWarning, kTag, "httpclient %p refused a request line or header with CR, LF or NUL\n",
                    static_cast<void*>(this));
    return kErrHttpUnsafeText;
  }
  // A negative length, or a null body with a positive length, is treated as a request without a
  // body.
  if (length < 0 || (body == nullptr && length > 0)) length = 0;

  if (requestHeaders_.find("Host") == requestHeaders_.end()) requestHeaders_["Host"] = host;
  if (length > 0 && requestHeaders_.find("Content-Length") == requestHeaders_.end()) {
    requestHeaders_["Content-Length"] = std::to_string(length);
  }
  headDone_ = false;
  responseComplete_ = false;
  // The trailer of a chunked body delivered already may still be on its
  // way; the new head comes after it.
  phase_ = phase_ == Phase::kTrailer ? Phase::kTrailer : Phase::kHead;
  // Decides what follows a trailer that is still on its way. After a delivered body it was kIdle,
  // which would leave the answer to this request unparsed.
  afterTrailer_ = Phase::kHead;
  body_.clear();
  pendingRedirect_.clear();

  std::string head;
  head.reserve(256);
  head.append(method).append(" ").append(target).append(" HTTP/").append(version_).append("\r\n");
  for (const auto& [name, value] : requestHeaders_) head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  // One send for head and body: two would leave the body behind Nagle's
  // wait for the head's (delayed) acknowledgement, about 40 ms a request.
  // Callers still get what a separate body send would have reported: the
  // body's bytes written (the head's when there is no body).
  const int headBytes = static_cast<int>(head.size());
  if (length > 0) head.append(body, static_cast<size_t>(length));
  auto sent = transport_->Send(head.data(), static_cast<int>(head.size()));
  if (!sent.ok()) return sent.error();
  // Remembered only once the send succeeded. OnDataWhole needs the method to know that the answer
  // to HEAD has no body, and SendRedirect repeats it.
  method_ = method;
  target_ = target;
  // With a head of 120 bytes and a body of 50, 150 bytes written give 30. If only 100 were written
  // the difference is -20, which is raised to 0 because callers read a negative value as an error.
  return length > 0 ? std::max(sent.value() - headBytes, 0) : sent.value();
}

void HTTPClient::SetKeepAlive(bool keepAlive) {
  RecursiveMutexLock lock(Mutex());
  keepAlive_ = keepAlive;
}

bool HTTPClient::ShouldCloseAfterResponse() {
  RecursiveMutexLock lock(Mutex());
  // Either side can end the connection: this one through keepAlive_, the peer through a
  // Connection: close in its response.
  return !keepAlive_ || responseClose_;
}

bool HTTPClient::BodyUnfinished() const {
  // A body read until close that ended in order was delivered before this
  // is asked; any other end while a response is awaited cuts it short.
  if (mode_ == HttpDeliveryMode::kWholeResponse) return phase_ == Phase::kHead || phase_ == Phase::kBody;
  // Outside kWholeResponse mode only a framed body can be recognised as cut short. One with
  // neither chunks nor a length has no announced end, so a close is taken as its end.
  if (!headDone_ || responseComplete_) return false;
  return chunked_ || contentLength_ >= 0;
}

// True when the peer announced the close with Connection: close and nothing is missing. With
// Content-Length 100 and a close after 60 bytes, BodyUnfinished is true and the error goes on to
// the caller.
bool HTTPClient::IsExpectedClose(int code) {
  RecursiveMutexLock lock(Mutex());
  if (!responseClose_) return false;
  if (code != vutil::kErrConnectionClosed && code != vutil::kErrConnectionBroken) return false;
  // A peer that closes in the middle of a framed body has cut it short: that
  // must reach the caller, or the request would never complete.
  return !BodyUnfinished();
}

int HTTPClient::CheckStatus() {
  RecursiveMutexLock lock(Mutex());
  return (statusCode_ >= 200 && statusCode_ <= 299) ? vutil::kOk : vutil::kErrHttpStatus;
}

// Closes the transport, then decides whether the end of the connection completes a body, can be
// ignored, or must reach onError. Code 0 is the planned close after a response: it closes and
// calls nothing.
void HTTPClient::HandleError(int code) {
  if (!transport_) return;
  RecursiveMutexLock lock(Mutex());
  // Closing comes before any callback, so a callback that connects again does not lose its new
  // connection to this call.
  transport_->Close();
  // A body read until close ends with the peer's orderly close; a broken
  // connection (-600117, TLS without close_notify) may have cut it short.
  if (mode_ == HttpDeliveryMode::kWholeResponse && phase_ == Phase::kBody && framing_ == Framing::kUntilClose &&
      code == vutil::kErrConnectionClosed) {
    // The state is settled and the body moved to a local before Deliver, because the callback may
    // send the next request, which sets phase_ and clears body_.
    phase_ = Phase::kIdle;
    responseComplete_ = true;
    std::string body = std::move(body_);
    body_.clear();
    Deliver(body.data(), static_cast<int>(body.size()));
    return;
  }
  if (mode_ == HttpDeliveryMode::kWholeResponse && phase_ == Phase::kTrailer &&
      (code == vutil::kErrConnectionClosed || code == vutil::kErrConnectionBroken) && pendingRedirect_.empty()) {
    return;  // the body was delivered; only its trailer was cut
  }
  if (IsExpectedClose(code)) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "http(%p) ignore the connection error after recved %d, just close, client %p\n",
                    static_cast<void*>(this), statusCode_, static_cast<void*>(transport_.get()));
    return;
  }
  if (code < 0 && callbacks_.onError) {
    auto onError = callbacks_.onError;  // the callback may Reset the client
    onError(code);
  }
}

void HTTPClient::Deliver(const char* data, int length) {
  if (!callbacks_.onData) return;
  auto onData = callbacks_.onData;  // the callback may Reset the client
  onData(data, length);
}

// Starts a new response: copies what the head says and drops the chunk state of the previous one.
void HTTPClient::TakeHead(HttpResponseHead&& head) {
  statusCode_ = head.statusCode;
  subStatusCode_ = head.subStatusCode;
  responseHeaders_ = std::move(head.headers);
  responseClose_ = head.hasConnection && vutil::equalsIgnoreCase(head.connection, "close");
  chunked_ = head.hasTransferEncoding && isChunkedCoding(head.transferEncoding);
  // -1 stands for no length, and later code tests for >= 0. When the response is chunked it stays
  // -1 even if a Content-Length is present, so the chunks alone decide where the body ends.
  contentLength_ = -1;
  chunkedDone_ = false;
  chunkParser_.Reset();
  if (chunkBuffer_) chunkBuffer_->Clear();
  if (!chunked_ && head.hasContentLength) contentLength_ = leadingDecimal(head.contentLength);
  headDone_ = true;
  responseComplete_ = false;
}

// Turns the Location header into a path that can be requested on this same connection, or returns
// an empty string when the redirect is not to be followed. Callers then treat the 3xx itself as
// the answer.
std::string HTTPClient::RedirectTarget() {
  if (redirects_ >= kMaxRedirects) return std::string();
  auto it = responseHeaders_.find("Location");
  if (it == responseHeaders_.end() || it->second.empty()) return std::string();
  std::string_view location = it->second;
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (hasUnsafeByte(location)) return std::string();
  // A path starting with one slash stays on this host. Two slashes would name another host without
  // a scheme, so such a value goes on to the scheme test and is refused there.
  if (location.size() >= 1 && location[0] == '/' && (location.size() < 2 || location[1] != '/')) {
    return std::string(location);
  }
  // An absolute URL: only this connection's scheme, host and port.
  const std::string_view scheme = ssl_ ? "https://" : "http://";
  if (udt_ || quic_ || location.size() < scheme.size() || !equalsNoCase(location.substr(0, scheme.size()), scheme)) {
    return std::string();
  }
  std::string_view rest = location.substr(scheme.size());
  const size_t slash = rest.find('/');
  // Without a slash the position is npos and substr takes everything, so the whole rest is the
  // authority and the path becomes a single slash.
  std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return std::string();
  std::string_view hostPart = authority;
  int port = ssl_ ? 443 : 80;
  const size_t colon = authority.rfind(':');
  // Colons inside a bracketed IPv6 address do not separate a port, so such an authority is
  // compared whole, together with the default port.
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    hostPart = authority.substr(0, colon);
    std::string_view digits = authority.substr(colon + 1);
    // At most five digits keep the number at 99999 or less, well within int for the cast below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::string();
    }
    port = static_cast<int>(leadingDecimal(digits));
  }
  RecursiveMutexLock lock(transport_->Mutex());
  // The request goes out on the existing connection, so another host or port cannot be reached
  // from here and the redirect is declined.
  if (!equalsNoCase(hostPart, transport_->host) || port != transport_->port) return std::string();
  return path;
}

// Repeats the last method for the new target, without a body. Returns what SendRequest returns:
// bytes written, or a negative code.
int HTTPClient::SendRedirect(const std::string& target) {
  ++redirects_;
  // The redirected request carries no body, so a length kept from the
  // original request would make the server wait for bytes that never come.
  eraseNoCase(requestHeaders_, "Content-Length");
  vutil::logPrint(vutil::kLogDebug, kTag, "http(%p) follows redirect %d of status %d\n", static_cast<void*>(this),
                  redirects_, statusCode_);
  // Keeps SendRequest from setting redirects_ back to zero; otherwise RedirectTarget would not
  // reach kMaxRedirects and a loop of redirects would not end.
  inRedirect_ = true;
  const std::string method = method_;
  const int rc = SendRequest(method, target, nullptr, 0);
  inRedirect_ = false;
  return rc;
}

// Judges the status as soon as the head is read, for the incremental path. kOk means a 2xx or a
// redirect that was sent; any other status, or a redirect that is declined, gives an error code.
int HTTPClient::FollowRedirect() {
  RecursiveMutexLock lock(Mutex());
  const int r = CheckStatus();
  if (r == vutil::kOk) return r;
  if (!isRedirectStatus(statusCode_)) return r;
  auto it = responseHeaders_.find("Location");
  if (it == responseHeaders_.end() || it->second.empty()) return vutil::kErrHttpStatus;
  const std::string target = RedirectTarget();
  if (target.empty()) return vutil::kErrHttpStatus;  // not followed: the 3xx is the answer
  const int sent = SendRedirect(target);
  return sent < 0 ? sent : vutil::kOk;
}

// The sink for chunk data: whole-response mode collects it in body_, the others in chunkBuffer_,
// which is created when the first data arrives. A negative result makes Feed stop with that code.
int HTTPClient::AppendChunkData(const char* data, int n) {
  if (mode_ == HttpDeliveryMode::kWholeResponse) {
    // Tested before appending, so body_ does not grow past the limit, however many small chunks
    // the body is made of.
    if (static_cast<int64_t>(body_.size()) + n > maxBodySize_) return kErrHttpBodyTooLarge;
    body_.append(data, static_cast<size_t>(n));
    return vutil::kOk;
  }
  if (!chunkBuffer_) {
    auto buffer = std::make_unique<ReceiveBuffer>();
    if (buffer->Init(kChunkBufferInitial, kChunkBufferLimit, ReceiveBuffer::kDefaultGrowth)) {
      return vutil::kErrChunkedBody;
    }
    chunkBuffer_ = std::move(buffer);
  }
  ReceiveBuffer::Status status;
  chunkBuffer_->Append(data, n, &status);
  return status ? vutil::kErrChunkedBody : vutil::kOk;
}

int HTTPClient::OnData(const char* data, int length) {
  if (!transport_) return 0;
  RecursiveMutexLock lock(Mutex());
  if (data == nullptr || length <= 0) return 0;
  return mode_ == HttpDeliveryMode::kWholeResponse ? OnDataWhole(data, length) : OnDataIncremental(data, length);
}

// Runs the response through its phases. A break goes round the loop again, so one call can finish
// a response and start on the next. Returning pos leaves the rest to be presented again with more
// bytes; after an error the full length is returned, since the connection is closed and the rest
// is of no use.
int HTTPClient::OnDataWhole(const char* data, int length) {
  int pos = 0;
  for (;;) {
    switch (phase_) {
      case Phase::kIdle:
        // Bytes with no request waiting for them stay with the transport
        // for the next response.
        return pos;

      case Phase::kTrailer: {
        auto step = chunkParser_.Feed(data + pos, length - pos, nullptr);
        pos += step.consumed;
        if (step.status < 0) {
          HandleError(step.status);
          return length;
        }
        if (step.status != HttpChunkParser::kComplete) return pos;
        phase_ = afterTrailer_;
        break;
      }

      case Phase::kHead: {
        HttpResponseHead head;
        // Until the head parses, none of it is consumed, so the next call sees it again from its
        // first byte.
        if (!parseHttpResponseHead(data + pos, static_cast<size_t>(length - pos), &head)) return pos;
        pos += head.headLength;
        TakeHead(std::move(head));
        // phase_ is still kHead, so the loop reads the real head next. 101 is left out because it
        // is the final answer of HTTP on this connection.
        if (statusCode_ >= 100 && statusCode_ <= 199 && statusCode_ != 101) break;  // an interim head
        const int r = CheckStatus();
        if (r == vutil::kErrResponseRejected) {
          HandleError(vutil::kErrResponseRejected);
          return length;
        }
        // These responses have no body even if the head gives a Content-Length, as the answer to
        // HEAD often does. Waiting for that many bytes would leave the request hanging.
        const bool noBody = equalsNoCase(method_, "HEAD") || statusCode_ == 204 || statusCode_ == 304 ||
                            (statusCode_ >= 100 && statusCode_ <= 199);
        framing_ = noBody                ? Framing::kNone
                   : chunked_            ? Framing::kChunked
                   : contentLength_ >= 0 ? Framing::kLength
                                         : Framing::kUntilClose;
        // Checked before reserveBody, so an oversized body is refused before memory is set aside
        // or any of it is read.
        if (framing_ == Framing::kLength && contentLength_ > maxBodySize_) {
          vutil::logPrint(vutil::kLogError, kTag, "http(%p) body of %lld bytes exceeds the limit, client %p\n",
                          static_cast<void*>(this), static_cast<long long>(contentLength_),
                          static_cast<void*>(transport_.get()));
          HandleError(kErrHttpBodyTooLarge);
          return length;
        }
        pendingRedirect_.clear();
        // The next request needs this connection to outlive the response, which a close or a body
        // read until close rules out. The target is worked out now but requested only after the
        // 3xx body has been read.
        if (r != vutil::kOk && isRedirectStatus(statusCode_) && !responseClose_ && framing_ != Framing::kUntilClose) {
          pendingRedirect_ = RedirectTarget();
        }
        body_.clear();
        if (framing_ == Framing::kLength) reserveBody(body_, contentLength_);
        phase_ = Phase::kBody;
        break;
      }

      case Phase::kBody: {
        bool complete = false;
        // Reached in the same call as the head even when no bytes are left, so a 204 completes at
        // once. A Content-Length of 0 does too: want is 0 and the sizes already match.
        if (framing_ == Framing::kNone) {
          complete = true;
        } else if (framing_ == Framing::kLength) {
          const int64_t want = contentLength_ - static_cast<int64_t>(body_.size());
          // Takes no more than the body still needs. With a length of 100, 60 bytes held and 70
          // given, want is 40; the other 30 stay for the next phase.
          const int take = static_cast<int>(std::min<int64_t>(want, length - pos));
          body_.append(data + pos, static_cast<size_t>(take));
          pos += take;
          complete = static_cast<int64_t>(body_.size()) == contentLength_;
        } else if (framing_ == Framing::kUntilClose) {
          if (static_cast<int64_t>(body_.size()) + (length - pos) > maxBodySize_) {
            HandleError(kErrHttpBodyTooLarge);
            return length;
          }
          // There is no end to detect here; HandleError delivers this body when the peer closes
          // the connection.
          body_.append(data + pos, static_cast<size_t>(length - pos));
          return length;
        } else {
          auto step = chunkParser_.Feed(data + pos, length - pos,
                                        [this](const char* d, int n) { return AppendChunkData(d, n); });
          pos += step.consumed;
          if (step.status < 0) {
            vutil::logPrint(vutil::kLogError, kTag, "http parse chunk error, close. httpclient %p, client %p\n",
                            static_cast<void*>(this), static_cast<void*>(transport_.get()));
            HandleError(step.status);
            return length;
          }
          // The zero-size chunk is enough to complete the body. A trailer that has not fully
          // arrived is read later in kTrailer, so it does not delay delivery.
          complete = step.status != HttpChunkParser::kNeedMore;
          if (complete) chunkedDone_ = true;
        }
        if (!complete) return pos;

        const bool trailerLeft = framing_ == Framing::kChunked && chunkParser_.state() != HttpChunkParser::kFinished;
        if (!pendingRedirect_.empty()) {
          // The 3xx was read whole; ask for the new target on this
          // connection. Its body is not the answer.
          const std::string target = std::move(pendingRedirect_);
          pendingRedirect_.clear();
          // SendRequest clears body_, so the body of the 3xx is set aside to be put back if the
          // redirect cannot be sent.
          std::string answer = std::move(body_);
          const int sent = SendRedirect(target);
          if (sent >= 0) {
            // SendRequest expects a head next; a trailer comes before it.
            if (trailerLeft) {
              afterTrailer_ = Phase::kHead;
              phase_ = Phase::kTrailer;
            }
            break;
          }
          vutil::logPrint(vutil::kLogWarning, kTag, "http(%p) redirect not sent: %d\n", static_cast<void*>(this), sent);
          // The 3xx is the answer after all.
          body_ = std::move(answer);
        }
        responseComplete_ = true;
        // These are set before Deliver because the callback may send the next request: SendRequest
        // then finds kTrailer, keeps it and changes afterTrailer_ to kHead. Setting them
        // afterwards would overwrite the new request's state.
        afterTrailer_ = Phase::kIdle;
        phase_ = trailerLeft ? Phase::kTrailer : Phase::kIdle;
        // Read before the callback runs, which could change the answer through Reset or new
        // request headers.
        const bool close = ShouldCloseAfterResponse();  // a subclass may keep it open
        std::string body = std::move(body_);
        body_.clear();
        Deliver(body.data(), static_cast<int>(body.size()));
        if (close) {
          vutil::logPrint(vutil::kLogDebug, kTag, "http(%p) connection close, so close the socket, client %p\n",
                          static_cast<void*>(this), static_cast<void*>(transport_.get()));
          HandleError(0);
          return length;
        }
        // The callback may have sent the next request (or reset the client).
        break;
      }
    }
  }
}

int HTTPClient::OnDataIncremental(const char* data, int length) {
  if (chunked_ && chunkParser_.state() == HttpChunkParser::kTrailer) {
    // The rest of a trailer whose body was delivered already: none of it is
    // body, and a new head (after a new request) comes only after it.
    auto step = chunkParser_.Feed(data, length, nullptr);
    // Goes on only if the trailer has ended and bytes are left; otherwise there is nothing to
    // parse yet.
    if (step.status != HttpChunkParser::kComplete || step.consumed == length) return step.consumed;
    return step.consumed + OnDataIncrementalAfterTrailer(data + step.consumed, length - step.consumed);
  }
  return OnDataIncrementalAfterTrailer(data, length);
}

// Handles a head and then as much of the body as is present. The return value counts from data, so
// consumed carries the head's length into the body's part.
int HTTPClient::OnDataIncrementalAfterTrailer(const char* data, int length) {
  int consumed = 0;
  if (!headDone_) {
    HttpResponseHead head;
    if (!parseHttpResponseHead(data, static_cast<size_t>(length), &head)) return 0;
    const int headLength = head.headLength;
    TakeHead(std::move(head));
    body_.clear();
    framing_ = chunked_ ? Framing::kChunked : contentLength_ >= 0 ? Framing::kLength : Framing::kUntilClose;
    if (FollowRedirect() == vutil::kErrResponseRejected) {
      HandleError(vutil::kErrResponseRejected);
      return length;
    }
    // Here the head goes to onData as raw bytes and only its length is consumed. The body bytes
    // behind it stay with the transport and are presented separately.
    if (transport_->GetReceiveBuffer() || deliverHead.load()) {
      Deliver(data, headLength);
      return headLength;
    }
    consumed = headLength;
  }
  const bool close = ShouldCloseAfterResponse();  // a subclass may keep it open
  // With a receive buffer the body goes through OnBufferedData, so this path takes none of it.
  if (transport_->GetReceiveBuffer()) return 0;

  if (chunked_ && !chunkedDone_) {
    auto step = chunkParser_.Feed(data + consumed, length - consumed,
                                  [this](const char* d, int n) { return AppendChunkData(d, n); });
    if (step.status < 0) {
      vutil::logPrint(vutil::kLogError, kTag, "http parse chunk error, close. httpclient %p, client %p\n",
                      static_cast<void*>(this), static_cast<void*>(transport_.get()));
      HandleError(step.status);
      return length;
    }
    // Nothing is delivered until the zero-size chunk; the data so far waits in chunkBuffer_.
    if (step.status == HttpChunkParser::kNeedMore) return consumed + step.consumed;
    chunkedDone_ = true;
    responseComplete_ = true;
    // Handed over in place: nothing reaches the chunk buffer while the
    // callback runs, and a Reset in it only rewinds the buffer.
    const int size = chunkBuffer_ ? chunkBuffer_->Size() : 0;
    // An empty chunked body still calls onData, with a valid pointer and length 0, so the caller
    // learns that the response is over.
    Deliver(size > 0 ? chunkBuffer_->ReadPointer() : "", size);
    if (chunkBuffer_) chunkBuffer_->Clear();
    if (!close && step.status == HttpChunkParser::kLastChunk) {
      // An unfinished trailer line is read again with the bytes after it.
      return consumed + step.consumed;
    }
  } else if (contentLength_ < 0) {
    // With no length to wait for, each piece is passed on as it arrives.
    Deliver(data + consumed, length - consumed);
    return length;
  } else {
    const int present = length - consumed;
    // body_ holds what earlier calls took. With a length of 1000, a first call with 300 bytes
    // stores them; a second with 700 makes have 1000 and the whole body is delivered in one piece.
    const int64_t have = static_cast<int64_t>(body_.size()) + present;
    if (have < contentLength_ && !equalsNoCase(method_, "PUT")) {
      // The body is still coming: taken now, so that the transport does not
      // copy the growing backlog again on every read.
      if (contentLength_ > maxBodySize_) {
        vutil::logPrint(vutil::kLogError, kTag, "http(%p) body of %lld bytes exceeds the limit, client %p\n",
                        static_cast<void*>(this), static_cast<long long>(contentLength_),
                        static_cast<void*>(transport_.get()));
        HandleError(kErrHttpBodyTooLarge);
        return length;
      }
      // Reserved once, with the first piece, so later appends do not move the body.
      if (body_.empty()) reserveBody(body_, contentLength_);
      body_.append(data + consumed, static_cast<size_t>(present));
      return length;
    }
    responseComplete_ = have >= contentLength_;
    if (body_.empty()) {
      // The whole body came in one go, so it is handed over straight from the transport's memory
      // without a copy.
      Deliver(data + consumed, present);
    } else {
      body_.append(data + consumed, static_cast<size_t>(present));
      std::string body = std::move(body_);
      body_.clear();
      Deliver(body.data(), static_cast<int>(body.size()));
    }
  }
  if (close) {
    vutil::logPrint(vutil::kLogDebug, kTag, "http(%p) connection close, so close the socket, client %p\n",
                    static_cast<void*>(this), static_cast<void*>(transport_.get()));
    HandleError(0);
  }
  return length;
}

// Receives body bytes that already lie in the receive buffer's memory, and makes them part of its
// content with CommitWrite. The head, and everything in kWholeResponse mode, is passed to OnData
// instead.
int HTTPClient::OnBufferedData(const std::shared_ptr<vutil::container::SystemBuffer>& buffer, char* data, int length) {
  if (!transport_) return 0;
  RecursiveMutexLock lock(Mutex());
  if (!headDone_ || mode_ == HttpDeliveryMode::kWholeResponse) return OnData(data, length);
  int consumed = length;
  if (chunked_ && chunkParser_.state() == HttpChunkParser::kTrailer) {
    // The rest of a trailer: none of it is body. What follows it belongs to
    // no response yet and stays with the transport.
    return chunkParser_.Feed(data, length, nullptr).consumed;
  }
  if (chunked_ && !chunkedDone_) {
    // Raw input is limited to the contiguous free space, so the smaller de-chunked output has room
    // when it is committed.
    const int n = std::min(length, buffer->ContiguousFreeSpace());
    auto step = chunkParser_.Feed(data, n, [this](const char* d, int count) { return AppendChunkData(d, count); });
    if (step.status < 0) {
      vutil::logPrint(vutil::kLogError, kTag, "http parse chunk error, close. httpclient %p, client %p\n",
                      static_cast<void*>(this), static_cast<void*>(transport_.get()));
      HandleError(step.status);
      return length;
    }
    if (step.status != HttpChunkParser::kNeedMore) chunkedDone_ = true;
    // The buffer is emptied in each call that produced data, so its size is what this call
    // decoded. Ten raw bytes, a size line of 5, hello and the line end, leave five to move to the
    // front.
    const int produced = chunkBuffer_ ? chunkBuffer_->Size() : 0;
    if (produced > 0) {
      // De-chunked bytes are never more than the raw bytes they came from,
      // so they fit over them in place.
      std::memmove(data, chunkBuffer_->ReadPointer(), static_cast<size_t>(produced));
      chunkBuffer_->Clear();
      if (buffer->CommitWrite(produced)) {
        HandleError(vutil::kErrChunkedBody);
        return length;
      }
    }
    // Counts raw bytes, not the bytes committed. An unfinished size line is left out of it and
    // comes back with the next read.
    consumed = step.consumed;
  } else if (buffer->CommitWrite(length)) {
    HandleError(vutil::kErrChunkedBody);
    return length;
  }
  // The null pointer and zero length only announce progress; the data itself is in the receive
  // buffer.
  Deliver(nullptr, 0);
  return consumed;
}

}  // namespace vnet::aio
