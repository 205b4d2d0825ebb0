/*
 * Runs one CoAP POST at a time, each on a worker thread of its own. Init builds the libcoap
 * context, the shim and a session aimed at the shim; Send builds the request, copies the settings
 * and starts the worker; RunExchange then moves datagrams until an answer, a reset, an error or
 * the deadline ends the exchange. The outcome reaches the response handler through Complete, on
 * the worker. The worker tears the session down at the end, so each Send needs an Init before it.
 * busy_ marks who owns the libcoap objects: while it is set, Init and Send refuse.
 */
#include "net/aio/coap_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "platform/thread_name.h"

namespace vnet::aio {

namespace {

constexpr char kTag[] = "AIO";
// How long the worker sleeps at most between two looks at the budget, the
// shim and libcoap's retransmission timer.
constexpr int kPollSliceMs = 10;

// Every exchange's worker, so that none outlives the library: a worker that
// ends reports itself, and the next start (or JoinExchanges, or the static
// destructor at unload) joins it.
class ExchangeRegistry {
 public:
  static ExchangeRegistry& Instance() {
    static ExchangeRegistry registry;
    return registry;
  }

  ~ExchangeRegistry() { JoinAll(); }

  // False when no thread could be started.
  bool Start(std::function<void()> body) {
    std::vector<std::thread> finished;
    bool started = true;
    {
      vutil::MutexLock lock(mutex_);
      finished = TakeFinished();
      const uint64_t id = nextId_++;
      try {
        // Started while mutex_ is held, so even a body that returns at once cannot report its id
        // before the thread is in threads_.
        threads_.emplace(id, std::thread([this, id, body = std::move(body)]() {
                           body();
                           vutil::MutexLock doneLock(mutex_);
                           done_.push_back(id);
                         }));
      } catch (const std::exception&) {
        started = false;
      }
    }
    // Joined after the lock is released, so that other workers can report themselves meanwhile.
    JoinOutsideLock(finished);
    return started;
  }

  // Repeats until it finds the map empty, because a handler running on a worker being joined may
  // start another exchange. The lock is not held during the joins: a running worker needs it to
  // report itself, and both would wait forever. Called from a handler, it detaches that handler's
  // own thread.
  void JoinAll() {
    for (;;) {
      std::vector<std::thread> all;
      {
        vutil::MutexLock lock(mutex_);
        for (auto& entry : threads_) all.push_back(std::move(entry.second));
        threads_.clear();
        done_.clear();
      }
      if (all.empty()) return;
      JoinOutsideLock(all);
    }
  }

 private:
  std::vector<std::thread> TakeFinished() ZEL_REQUIRES(mutex_) {
    std::vector<std::thread> finished;
    for (uint64_t id : done_) {
      auto it = threads_.find(id);
      // A worker that JoinAll took out of the map while it was still running reports its id
      // afterwards, and no entry is left for it.
      if (it == threads_.end()) continue;
      finished.push_back(std::move(it->second));
      threads_.erase(it);
    }
    done_.clear();
    return finished;
  }

  static void JoinOutsideLock(std::vector<std::thread>& threads) {
    for (auto& thread : threads) {
      if (!thread.joinable()) continue;
      // A worker whose handler started the next exchange cannot join itself;
      // it is about to end, so letting it go is all that is left.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  vutil::Mutex mutex_;
  std::map<uint64_t, std::thread> threads_ ZEL_GUARDED_BY(mutex_);
  std::vector<uint64_t> done_ ZEL_GUARDED_BY(mutex_);
  uint64_t nextId_ ZEL_GUARDED_BY(mutex_) = 0;
};

coap_address_t toCoapAddress(const sockaddr* address, socklen_t length) {
  coap_address_t result;
  coap_address_init(&result);
  // The copy is bounded by the destination, whatever length the caller gives.
  std::memcpy(&result.addr, address, std::min<size_t>(length, sizeof(result.addr)));
  result.size = length;
  return result;
}

}  // namespace

std::shared_ptr<CoAPClient> CoAPClient::Create() {
  static std::once_flag startup;
  std::call_once(startup, [] { coap_startup(); });
  // The exchange registry must outlive every client, so it is built first.
  ExchangeRegistry::Instance();
  // Clients have to be owned by a shared_ptr, since Send calls shared_from_this to keep the client
  // alive for its worker.
  return std::shared_ptr<CoAPClient>(new CoAPClient());
}

CoAPClient::CoAPClient() = default;

CoAPClient::~CoAPClient() { Teardown(); }

void CoAPClient::JoinExchanges() { ExchangeRegistry::Instance().JoinAll(); }

// Runs from Init, at the end of each exchange and from the destructor, and copes with members that
// are already empty. The session is released before the context it belongs to. The timeout and the
// cipher survive, but the response handler does not, so it has to be set after Init and before
// each Send.
void CoAPClient::Teardown() {
  if (session_) coap_session_release(session_);
  session_ = nullptr;
  if (context_) coap_free_context(context_);
  context_ = nullptr;
  shim_.Close();
  std::memset(token_, 0, sizeof(token_));
  answerCheck_.Clear();
  exchangeHandler_ = nullptr;
  vutil::MutexLock lock(mutex_);
  responseHandler_ = nullptr;
}

// Returns nullopt on success and an error code otherwise. The address is checked before Teardown,
// so an invalid one leaves an earlier setup as it was.
std::optional<int32_t> CoAPClient::Init(const std::string& host, int32_t port) {
  if (busy_.load(std::memory_order_acquire)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "CoAP(%p)Reject to init client while sending request.\n", this);
    return vutil::kErrWouldBlock;
  }
  int32_t family = 0;
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (!vutil::isValidIp(host, &family) || port < 0 || !vutil::isValidPort(static_cast<uint32_t>(port))) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)Invalid IP[%s] or port[%d]\n", this, host.c_str(), port);
    return vutil::kErrInvalidAddress;
  }
  Teardown();

  sockaddr_storage peer = {};
  socklen_t peerLength = 0;
  if (family == vutil::kAddressFamilyIPv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
    peerLength = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
    peerLength = sizeof(sockaddr_in);
  }

  context_ = coap_new_context(nullptr);
  if (!context_) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)coap_new_context failure\n", this);
    return vutil::kErrTransportSetup;
  }
  if (!shim_.Open(reinterpret_cast<const sockaddr*>(&peer), peerLength)) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)cipher shim sockets failure\n", this);
    Teardown();
    return vutil::kErrTransportSetup;
  }
  // The session is pointed at the shim's loopback address, not at the device. The order is fixed:
  // Open yields that address, creating the session yields its local address, and AttachSession
  // needs the latter.
  const coap_address_t stackSide = toCoapAddress(shim_.stackAddress(), shim_.stackAddressLength());
  session_ = coap_new_client_session(context_, nullptr, &stackSide, COAP_PROTO_UDP);
  const coap_address_t* local = session_ ? coap_session_get_addr_local(session_) : nullptr;
  if (!session_ || !local || !shim_.AttachSession(&local->addr.sa, local->size)) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)coap_new_client_session failure\n", this);
    Teardown();
    return vutil::kErrTransportSetup;
  }
  // Send sizes its PDU with coap_session_max_pdu_size, which follows from this MTU.
  coap_session_set_mtu(session_, kCoapSessionMtu);
  // OnAnswer is static and finds its client again through this pointer.
  coap_set_app_data(context_, this);
  coap_register_response_handler(context_, &CoAPClient::OnAnswer);
  return std::nullopt;
}

void CoAPClient::SetTimeout(int32_t ms) {
  vutil::MutexLock lock(mutex_);
  timeoutMs_ = ms;
}

std::optional<int32_t> CoAPClient::SetCipher(std::shared_ptr<vutil::AesParam> cipher) {
  vutil::MutexLock lock(mutex_);
  // Only the pointer is stored; Send copies the key material it points to, so a later change
  // affects the next exchange, not a running one.
  cipher_ = std::move(cipher);
  return std::nullopt;
}

void CoAPClient::SetResponseHandler(ResponseHandler handler) {
  vutil::MutexLock lock(mutex_);
  responseHandler_ = std::move(handler);
}

// Returns length as soon as the worker has started, which says nothing about delivery; the result
// comes through the response handler. A negative or error return means no worker was started and
// the handler is not called.
int32_t CoAPClient::Send(const char* data, int32_t length) {
  bool idle = false;
  // The exchange makes a single thread the owner: of two concurrent calls one wins and the other
  // gets kErrWouldBlock. The flag is released by refuse below or at the end of RunExchange.
  if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    vutil::logPrint(vutil::kLogWarning, kTag, "CoAP(%p)Reject to send new request while sending another one.\n", this);
    return vutil::kErrWouldBlock;
  }
  auto refuse = [this](int32_t code) {
    busy_.store(false, std::memory_order_release);
    return code;
  };
  if (!session_ || length < 0 || (length > 0 && data == nullptr)) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)Send without a set-up exchange or body.\n", this);
    return refuse(vutil::kErrNoTransport);
  }

  requestMessageId_ = coap_new_message_id(session_);
  coap_pdu_t* pdu =
      coap_pdu_init(COAP_MESSAGE_CON, COAP_REQUEST_CODE_POST, requestMessageId_, coap_session_max_pdu_size(session_));
  if (!pdu) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)coap_pdu_init failure.\n", this);
    return refuse(vutil::kErrTransportSetup);
  }
  // The token goes in before the body, as libcoap requires. Until coap_send takes the PDU it is
  // ours, so each failure from here on deletes it.
  if (RAND_bytes(token_, sizeof(token_)) != 1 || !coap_add_token(pdu, sizeof(token_), token_)) {
    coap_delete_pdu(pdu);
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)coap_add_token failure.\n", this);
    return refuse(vutil::kErrTransportSetup);
  }
  // Fails when the body does not fit the PDU size set above; an empty body is left out altogether.
  if (length > 0 && !coap_add_data(pdu, static_cast<size_t>(length), reinterpret_cast<const uint8_t*>(data))) {
    coap_delete_pdu(pdu);
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)coap_add_data failure.\n", this);
    return refuse(vutil::kErrTransportSetup);
  }

  Exchange exchange;
  {
    // Copied under the lock, so that setters called during the exchange change only the next one.
    vutil::MutexLock lock(mutex_);
    exchange.handler = responseHandler_;
    exchange.timeoutMs = timeoutMs_;
    shim_.SetCipher(cipher_ ? std::optional<vutil::AesParam>(*cipher_) : std::nullopt);
  }
  answerCheck_.Reset(token_);
  finished_ = false;

  // The worker's closure holds this reference, so the caller may drop its own while the exchange
  // runs.
  auto self = shared_from_this();
  const bool started = ExchangeRegistry::Instance().Start(
      [self, pdu, exchange = std::move(exchange)]() mutable { self->RunExchange(pdu, std::move(exchange)); });
  if (!started) {
    coap_delete_pdu(pdu);
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)worker thread failure.\n", this);
    return refuse(vutil::kErrTransportSetup);
  }
  return length;
}

void CoAPClient::RunExchange(coap_pdu_t* pdu, Exchange exchange) {
  vutil::platform::setCurrentThreadName("AIO-coap");
  exchangeHandler_ = std::move(exchange.handler);

  // Stands unless something below replaces it, so leaving the loop at the deadline reports a
  // timeout.
  int32_t error = vutil::kErrTimedOut;
  if (coap_send(session_, pdu) == COAP_INVALID_MID) {  // libcoap owns the PDU either way
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)coap_send failure.\n", this);
    error = vutil::kErrSendFailed;
  } else {
    const int64_t deadline = vutil::steadyClockMs() + exchange.timeoutMs;
    const CoapCipherShim::OversizeHandler oversize = [this](const uint8_t* data, size_t length) {
      TakeOversize(data, length);
    };
    // libcoap drops a reset that names no message of its own without a word,
    // so the client looks for resets itself, before libcoap sees them.
    const CoapCipherShim::WatchHandler watch = [this](const uint8_t* clear, size_t length) {
      if (!finished_ && coapResetsRequest(clear, length, requestMessageId_)) {
        Complete(vutil::kErrCoapReset, nullptr, 0);
      }
    };
    // libcoap's own descriptor and the shim's two sockets, so a datagram on any of them ends the
    // sleep early.
    pollfd fds[3] = {
        {coap_context_get_coap_fd(context_), POLLIN, 0}, {shim_.stackFd(), POLLIN, 0}, {shim_.deviceFd(), POLLIN, 0}};
    while (!finished_) {
      const int64_t remaining = deadline - vutil::steadyClockMs();
      // With a timeout of 0 or less the loop ends here before the first Pump, so the request never
      // leaves the shim.
      if (remaining < 1) break;
      // Pumped before sleeping, since coap_send has only put the request into the stack socket.
      // The callbacks may complete the exchange, hence the second look at finished_.
      if (shim_.Pump(oversize, watch) != CoapCipherShim::PumpResult::kOk) {
        error = vutil::kErrSendFailed;
        break;
      }
      if (finished_) break;
      ::poll(fds, 3, static_cast<int>(std::min<int64_t>(remaining, kPollSliceMs)));
      // Called after each sleep, even when no socket woke it, because libcoap's retransmissions
      // are driven from here. An answer reaches OnAnswer inside this call. With 2500 ms left the
      // sleep is at most 10 ms, with 4 ms left at most 4.
      if (coap_io_process(context_, COAP_IO_NO_WAIT) < 0) {
        error = vutil::kErrTransportSetup;
        break;
      }
    }
  }
  if (finished_) {
    // libcoap acknowledged a confirmable answer after its handler returned;
    // without this last pass the acknowledgement would die in the shim and the
    // device would keep repeating its answer.
    shim_.Pump(CoapCipherShim::OversizeHandler());
    error = completedError_;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "CoAP(%p)coap_run_once complete[finish:%d,error:%d].\n", this,
                  finished_ ? 1 : 0, error);
  // Together with the finished_ checks in the watch, TakeOversize and OnAnswer, this makes
  // Complete run once per exchange.
  if (!finished_) Complete(error, nullptr, 0);
  Teardown();
  // Cleared only after Teardown, since from here on another thread may call Init and rebuild the
  // same members. A handler runs before this point, so Init or Send on the same client from inside
  // it gets kErrWouldBlock.
  busy_.store(false, std::memory_order_release);
}

// The data belongs to the message being processed, so a handler that wants to keep it has to copy
// it. An exception must not leave this function: out of a thread it would end the process, and on
// the way it could pass through libcoap's C code.
void CoAPClient::Complete(int32_t error, const uint8_t* data, size_t length) {
  finished_ = true;
  completedError_ = error;
  if (!exchangeHandler_) return;
  try {
    exchangeHandler_(error, reinterpret_cast<const char*>(data), static_cast<int32_t>(length));
  } catch (const std::exception& e) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)response handler threw: %s\n", this, e.what());
  } catch (...) {
    vutil::logPrint(vutil::kLogError, kTag, "CoAP(%p)response handler threw\n", this);
  }
}

void CoAPClient::TakeOversize(const uint8_t* data, size_t length) {
  if (finished_) return;
  // data is still as the device sent it, so TakeDatagram applies the cipher itself.
  const CoapDatagramResult result = answerCheck_.TakeDatagram(shim_.cipher(), data, length);
  if (result.needsAck) {
    // libcoap never saw this message, so the acknowledgement (or, for a
    // stranger's token, the reset) is ours to send.
    const uint8_t type = result.verdict == CoapVerdict::kForeign ? 0x70 : 0x60;
    // An empty message of four bytes: for id 0x1234 the acknowledgement is 60 00 12 34 and the
    // reset 70 00 12 34. SendToDevice enciphers it like any other datagram.
    const uint8_t reply[4] = {type, 0x00, static_cast<uint8_t>(result.messageId >> 8),
                              static_cast<uint8_t>(result.messageId & 0xFF)};
    shim_.SendToDevice(reply, sizeof(reply));
  }
  if (result.verdict == CoapVerdict::kTaken) {
    Complete(result.error, result.payload.data(), result.payload.size());
  }
}

// Called by libcoap from coap_io_process, so it runs on the worker. The return value decides the
// reply to a confirmable message: OK acknowledges it, FAIL resets it.
coap_response_t CoAPClient::OnAnswer(coap_session_t* session, const coap_pdu_t* /*sent*/, const coap_pdu_t* received,
                                     const coap_mid_t /*messageId*/) {
  auto* client = static_cast<CoAPClient*>(coap_get_app_data(coap_session_get_context(session)));
  // A message that comes after completion is still acknowledged but no longer judged.
  if (!client || client->finished_) return COAP_RESPONSE_OK;
  CoapAnswer answer;
  switch (client->answerCheck_.Take(received, &answer)) {
    case CoapVerdict::kTaken:
      client->Complete(answer.error, answer.data, answer.length);
      return COAP_RESPONSE_OK;
    case CoapVerdict::kForeign:
      return COAP_RESPONSE_FAIL;  // a confirmable stranger gets a reset
    default:
      return COAP_RESPONSE_OK;  // a repeat: acknowledged again, handled once
  }
}

}  // namespace vnet::aio
