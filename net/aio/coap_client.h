// CoAPClient: one confirmable CoAP POST to a device on the local network,
// and the device's answer, or the reason for its absence, handed to one
// response handler. The device-configuration service creates one client per
// request.
//
//   auto client = CoAPClient::Create();
//   if (auto error = client->Init("192.168.1.20", 5683)) ...;  // a code below
//   client->SetTimeout(5000);
//   client->SetCipher(aes);                  // optional: whole-datagram AES
//   client->SetResponseHandler(handler);     // after Init, which clears it
//   int32_t n = client->Send(body, length);  // length, or a code below
//
// Each exchange runs on a worker thread of its own ("AIO-coap"), which drives
// libcoap until an answer with our token has been handled or the time budget
// (read from vutil::steadyClockMs) is spent. libcoap repeats the request on
// its own schedule within that budget and acknowledges confirmable answers.
// The datagrams pass through a CoapCipherShim, so that they can be
// enciphered as a whole and so that only the device's address and port can
// answer. The token is 8 bytes from RAND_bytes.
//
// Outcome, given to the handler once, on the worker thread:
//   (0, payload, n)                    an answer with a 2.xx (or other non-error) code
//   (kErrCoapErrorAnswer, payload, n)  a 4.xx or 5.xx answer
//   (kErrCoapReset, null, 0)           the device reset the request, e.g. one
//                                      too large for it (see coapResetsRequest)
//   (kErrTimedOut, null, 0)            no answer with our token in time
//   (kErrTransportSetup, null, 0)      the stack's run failed
//   (kErrSendFailed, null, 0)          the request could not be sent (or enciphered)
// Init and Send report their own errors to the caller instead, and the handler
// is not called then: kErrWouldBlock while an exchange runs, kErrInvalidAddress for a host that
// is not an IP literal or a port out of range, kErrTransportSetup when the context,
// session, sockets, message, token or payload could not be made, kErrNoTransport for
// Send without a successful Init or with a null body of non-zero length.
//
// Threads: Create, Init, the setters and Send run on the caller's thread;
// Init and Send refuse while an exchange runs (the busy flag is atomic).
// Send takes a snapshot of the handler, the time budget and a copy of the
// cipher, so setters called meanwhile touch only the next exchange.
//
// Ownership: shared; the worker holds a strong reference until its exchange
// has ended, so the client may be dropped by its caller at any time. Every
// worker is joined: JoinExchanges waits for all that run, and the process
// does so once more before static destruction ends.
#pragma once

#include <coap3/coap.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/aes.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/aio/coap_answer_check.h"
#include "net/aio/coap_cipher_shim.h"

namespace vnet::aio {

inline constexpr int32_t kCoapDefaultTimeoutMs = 5000;
inline constexpr unsigned kCoapSessionMtu = 10240;

class CoAPClient : public std::enable_shared_from_this<CoAPClient> {
 public:
  using ResponseHandler = std::function<void(int32_t error, const char* data, int32_t length)>;

  static std::shared_ptr<CoAPClient> Create();
  ~CoAPClient();
  CoAPClient(const CoAPClient&) = delete;
  CoAPClient& operator=(const CoAPClient&) = delete;

  // Sets up the context, session and shim for one exchange; clears the
  // response handler. Host names are not resolved.
  std::optional<int32_t> Init(const std::string& host, int32_t port);
  void SetTimeout(int32_t ms);
  // Sets or clears (null) the datagram cipher. Always no error.
  std::optional<int32_t> SetCipher(std::shared_ptr<vutil::AesParam> cipher);
  void SetResponseHandler(ResponseHandler handler);
  // Starts the exchange; the payload length when accepted, else a code.
  // A length of 0 sends no payload marker.
  int32_t Send(const char* data, int32_t length);

  // Waits for every running exchange of the process to end. Not to be called
  // from a response handler.
  static void JoinExchanges();

 private:
  struct Exchange {
    ResponseHandler handler;
    int32_t timeoutMs = kCoapDefaultTimeoutMs;
  };

  CoAPClient();
  void RunExchange(coap_pdu_t* pdu, Exchange exchange);
  void TakeOversize(const uint8_t* data, size_t length);
  void Complete(int32_t error, const uint8_t* data, size_t length);
  // Frees the libcoap state and closes the shim. Only while not busy, or on
  // the worker.
  void Teardown();
  static coap_response_t OnAnswer(coap_session_t* session, const coap_pdu_t* sent, const coap_pdu_t* received,
                                  const coap_mid_t messageId);

  // Exchange state: written by Init while idle and by the worker while busy;
  // the busy flag hands it over.
  coap_context_t* context_ = nullptr;
  coap_session_t* session_ = nullptr;
  CoapCipherShim shim_;
  CoapAnswerCheck answerCheck_;
  uint8_t token_[kCoapTokenLength] = {};
  uint16_t requestMessageId_ = 0;
  bool finished_ = false;
  int32_t completedError_ = 0;       // what the handled answer completed with
  ResponseHandler exchangeHandler_;  // the running exchange's, worker only

  std::atomic<bool> busy_{false};

  vutil::Mutex mutex_;
  ResponseHandler responseHandler_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<vutil::AesParam> cipher_ ZEL_GUARDED_BY(mutex_);
  int32_t timeoutMs_ ZEL_GUARDED_BY(mutex_) = kCoapDefaultTimeoutMs;
};

}  // namespace vnet::aio
