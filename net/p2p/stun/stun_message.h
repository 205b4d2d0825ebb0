// The classic STUN codec (RFC 3489 style: a 16-byte transaction identifier,
// no magic cookie, CHANGE-REQUEST in every request), shared by the STUN
// client and the NAT type detector. IPv4 only.
//
// Decoding follows newer servers as well: attributes are padded to 4 bytes,
// unknown attributes are skipped, and XOR-MAPPED-ADDRESS (0x0020 and the
// older 0x8020) is kept as received, for use when MAPPED-ADDRESS is missing.
// RFC 3489 answers, whose attributes are all multiples of 4, decode as
// before.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vnet::p2p {

inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunBindingResponse = 0x0101;
inline constexpr uint16_t kStunBindingErrorResponse = 0x0111;
inline constexpr int kStunHeaderSize = 20;
inline constexpr int kStunRequestSize = 28;
inline constexpr uint32_t kStunMagicCookie = 0x2112A442;

using StunTransactionId = std::array<uint8_t, 16>;

// An address attribute's value; port and address in host order once
// decoded. family 0: the attribute was not present.
struct StunAddress {
  uint8_t pad = 0;
  uint8_t family = 0;
  uint16_t port = 0;
  uint32_t ipv4 = 0;
};

struct StunMessage {
  uint16_t type = 0;
  uint16_t length = 0;
  StunTransactionId transactionId{};
  uint32_t changeRequest = 0;
  bool xorOnly = false;
  std::string username;
  std::string password;
  std::string serverName;
  std::string messageIntegrity;
  StunAddress mapped;
  StunAddress response;
  StunAddress source;
  StunAddress changed;
  StunAddress reflectedFrom;
  StunAddress xorMapped;  // as received, not un-XORed
  StunAddress secondary;
  int32_t unknownCount = 0;
  std::array<uint16_t, 8> unknownTypes{};
  uint8_t errorClass = 0;
  uint8_t errorNumber = 0;
  std::string errorReason;  // at most 255 bytes
};

// Decodes a datagram into *message: false when it is shorter than the
// header, its length field disagrees with its size, or an attribute is
// malformed (attributes decoded before it stay set).
bool parseStunMessage(const uint8_t* data, size_t length, StunMessage* message);

// Writes the header and a CHANGE-REQUEST attribute: the total length (28),
// or -1 when capacity is smaller.
int encodeStunMessage(const StunMessage& message, uint8_t* out, size_t capacity);

// A Binding Request of test type 1 (flags 0), 2 (change IP and port, 6) or 3
// (change port, 2) with a fresh transaction identifier from a
// cryptographic generator, kept in *message: its length, or -1 for another
// test type or too small a buffer.
int buildStunRequest(int testType, StunMessage* message, uint8_t* out, size_t capacity);

// The mapped address of a decoded answer: MAPPED-ADDRESS, else the
// un-XORed XOR-MAPPED-ADDRESS; false when it has neither.
bool stunMappedAddress(const StunMessage& message, uint32_t* ipv4, uint16_t* port);

}  // namespace vnet::p2p
