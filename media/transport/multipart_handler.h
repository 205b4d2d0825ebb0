// MultipartHandler: the framing of a multipart device stream (device
// protocol code 3). Every session of the connection travels as parts of one
// byte stream, both ways; media parts may be AES-128-CBC encrypted with the
// stream key of stream_key_exchange.h, which is derived once per connection
// (again after Reset) from the listener's credentials.
//
// Receiving: JSON parts go to OnCommandData, text/http-header parts are
// skipped, media parts go to OnSessionParserData (plain) or are decrypted
// whole into the plain buffer and handed over through OnSessionData. A part
// that fails to decrypt is dropped silently up to 10 times in a row; the
// next failure is reported (kErrStreamCipher). With the acknowledge flag
// (preview sessions) every finished media part is answered with a 188-byte
// part-end marker through SendToSession.
//
// Key material (key, IV, password, Key-Exchange text) is wiped on Reset and
// destruction and never logged. Once a connection used an "admin" key, a
// later key exchange naming "none" is refused: that would hand the stream to
// the key everybody can derive.
//
// Threads and ownership: as NetDeviceDataHandler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "foundation/aes.h"
#include "media/transport/multipart_parser.h"
#include "media/transport/net_device_data_handler.h"

struct evp_cipher_ctx_st;

namespace vmedia::transport {

class MultipartHandler : public NetDeviceDataHandler {
 public:
  static constexpr int kChunk = 1024;
  static constexpr int kDecryptErrorBudget = 10;
  static constexpr int kPlainBufferSize = 512000;

  // sendBoundary: the boundary of the parts this side writes (the owner
  // passes "--client-stream-boundary--"); the receive boundary comes later
  // through SetBoundary.
  MultipartHandler(std::string sendBoundary, StatusListener* listener, bool acknowledge);
  ~MultipartHandler() override;

  void SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  void SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  // Takes up to kChunk bytes from the source as one part; the caller
  // consumes the count returned. -3 for an empty source or too little room.
  vutil::Result<int32_t> SendMedia(const PartHeader& header,
                                   const std::shared_ptr<vutil::container::SystemBuffer>& source) override;
  vutil::Result<int32_t> SendRaw(const PartHeader& header, const uint8_t* bytes, int32_t length) override;
  // Never encrypted.
  vutil::Result<int32_t> SendCommand(const PartHeader& header, const std::string& text) override;
  int SendControl(int32_t sessionId, const StatusRecord& record, bool flag) override;
  void SendEnd() override;
  int ProcessRecv() override;
  void Reset() override;
  void SetBoundary(const std::string& boundary) override;

  // Builds the stream key when there is none: 0, or -1 (the reason is
  // logged; the caller reports kErrStreamCipher).
  int ApplyKeyExchange();
  const MultipartParser& parser() const { return parser_; }

 private:
  struct KeyWipe {
    void operator()(vutil::AesParam* key) const noexcept;
  };
  struct ContextFree {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };
  // Starts the decryption of a part under the stream key: false on failure.
  bool StartDecryption();
  void StopDecryption(bool wipe);

  // Header, body and CR LF of one part: the chunk's length, -1 or -3.
  vutil::Result<int32_t> SendPart(const PartHeader& header, const uint8_t* bytes, int32_t chunk);
  // The part header with this Content-Length in header_; its length or -1.
  int WriteHeader(const PartHeader& header, int32_t contentLength, bool encrypted);
  // 0 to go on, -3 to wait, -1 after an error was reported.
  int DecryptPart(int32_t sessionId);
  int DecryptFailed(int32_t sessionId);
  int FlushPlain();
  // The enough-data rule of a refused delivery: true when the owner was told
  // and the delivery may be tried again.
  bool TakeEnoughData(int waiting);
  void AcknowledgePart(int32_t sessionId);
  void WipeCredentials();
  static vutil::Result<int32_t> DecryptSink(void* context, const uint8_t* bytes, int32_t length);

  std::shared_ptr<vutil::container::SystemBuffer> recv_;
  std::shared_ptr<vutil::container::SystemBuffer> send_;
  StatusListener* listener_;
  std::unordered_set<int32_t> contentTypes_{8};
  bool enoughData_ = false;

  bool acknowledge_;
  bool decryptPending_ = false;
  bool decryptFailed_ = false;
  int32_t errorBudget_ = kDecryptErrorBudget;
  MultipartParser parser_;
  std::unique_ptr<vutil::AesParam, KeyWipe> key_;
  // One cipher context for the connection, re-keyed per part (CBC restarts
  // with every part): making a context per part costs more than decrypting
  // a small part.
  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context_;
  bool contextKeyed_ = false;  // the cipher is set; later parts only re-key
  int contextPadding_ = -1;    // the padding last set on the context (-1 none)
  bool decrypting_ = false;    // a part's decryption is under way
  std::shared_ptr<vutil::container::SystemBuffer> plain_;
  char header_[1024] = {};
  std::string sendBoundary_;
  std::string user_;
  std::string password_;
  std::string keyExchange_;
  // Kept across Reset: the connection once derived an "admin" key.
  bool hadAdminKey_ = false;
  // The decrypted part being flushed.
  int32_t plainSession_ = -1;
  int64_t plainSequence_ = -1;
};

}  // namespace vmedia::transport
