#include "net/p2p/stun/stun_message.h"

#include <openssl/rand.h>

#include "foundation/log.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "stun client";

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void write32(uint8_t* p, uint32_t v) {
  write16(p, static_cast<uint16_t>(v >> 16));
  write16(p + 2, static_cast<uint16_t>(v));
}

bool parseAddress(const uint8_t* value, uint16_t length, StunAddress* address) {
  if (length != 8) {
    vutil::logPrint(vutil::kLogError, kTag, "StunClient Message attribute address, size not match, %d != %d", length,
                    8);
    return false;
  }
  if (value[1] != 1) {
    vutil::logPrint(vutil::kLogError, kTag,
                    "StunClient Message attribute address, we only support IPV4 family, %d != IPV4(%d)", value[1], 1);
    return false;
  }
  address->pad = value[0];
  address->family = value[1];
  address->port = read16(value + 2);
  address->ipv4 = read32(value + 4);
  return true;
}

bool parseString(const uint8_t* value, uint16_t length, size_t limit, std::string* text) {
  if (length > limit) {
    vutil::logPrint(vutil::kLogError, kTag,
                    "StunClient Message attribute string length not match or not align on word boundaries or buffer "
                    "not enough, %d",
                    length);
    return false;
  }
  text->assign(reinterpret_cast<const char*>(value), length);
  return true;
}

bool parseAttribute(uint16_t type, const uint8_t* value, uint16_t length, StunMessage* m) {
  constexpr size_t kTextLimit = 256;
  switch (type) {
    case 0x0001:
      return parseAddress(value, length, &m->mapped);
    case 0x0002:
      return parseAddress(value, length, &m->response);
    case 0x0003:
      if (length != 4) {
        vutil::logPrint(vutil::kLogError, kTag,
                        "StunClient Message attribute change request length not match, %d != %d", length, 4);
        return false;
      }
      m->changeRequest = read32(value);
      return true;
    case 0x0004:
      return parseAddress(value, length, &m->source);
    case 0x0005:
      return parseAddress(value, length, &m->changed);
    case 0x0006:
      return parseString(value, length, kTextLimit, &m->username);
    case 0x0007:
      return parseString(value, length, kTextLimit, &m->password);
    case 0x0008:
      return parseString(value, length, 20, &m->messageIntegrity);
    case 0x0009:
      if (length < 4) {
        vutil::logPrint(vutil::kLogError, kTag,
                        "StunClient Message attribute error length not match or not align on word boundaries or "
                        "buffer not enough, %d",
                        length);
        return false;
      }
      m->errorClass = value[2];
      m->errorNumber = static_cast<uint8_t>(value[3] % 100);
      m->errorReason.assign(reinterpret_cast<const char*>(value + 4), length - 4u > 255u ? 255u : length - 4u);
      return true;
    case 0x000A:
      if (length > 16 || length % 4 != 0) {
        vutil::logPrint(vutil::kLogError, kTag,
                        "StunClient Message attribute unknow length not match or not align on word boundaries or "
                        "buffer not enough, %d",
                        length);
        return false;
      }
      m->unknownCount = length / 2;
      for (int i = 0; i < m->unknownCount; ++i) m->unknownTypes[static_cast<size_t>(i)] = read16(value + 2 * i);
      return true;
    case 0x000B:
      return parseAddress(value, length, &m->reflectedFrom);
    case 0x0020:
    case 0x8020:
      return parseAddress(value, length, &m->xorMapped);
    case 0x8021:
      m->xorOnly = true;
      return true;
    case 0x8022:
      return parseString(value, length, kTextLimit, &m->serverName);
    case 0x8050:
      return parseAddress(value, length, &m->secondary);
    default:
      // Newer servers add attributes an RFC 3489 client does not know
      // (SOFTWARE, FINGERPRINT, OTHER-ADDRESS...): they carry nothing it needs.
      return true;
  }
}

}  // namespace

bool parseStunMessage(const uint8_t* data, size_t length, StunMessage* message) {
  if (data == nullptr || message == nullptr || length < static_cast<size_t>(kStunHeaderSize)) {
    vutil::logPrint(vutil::kLogError, kTag, "StunClient Message error, parse failed, %d", static_cast<int>(length));
    return false;
  }
  message->type = read16(data);
  message->length = read16(data + 2);
  std::copy(data + 4, data + 20, message->transactionId.begin());
  if (static_cast<size_t>(message->length) + kStunHeaderSize != length) {
    vutil::logPrint(vutil::kLogError, kTag, "StunClient Message length does not match the real length, [%d] != [%d]",
                    message->length + kStunHeaderSize, static_cast<int>(length));
    return false;
  }
  size_t pos = kStunHeaderSize;
  while (pos < length) {
    const size_t rest = length - pos;
    if (rest < 4) {
      vutil::logPrint(vutil::kLogError, kTag, "StunClient Message can not get the whole attribute head");
      return false;
    }
    const uint16_t type = read16(data + pos);
    const uint16_t attrLength = read16(data + pos + 2);
    if (attrLength > rest - 4) {
      vutil::logPrint(vutil::kLogError, kTag, "StunClient Message attribute length and payload length does not match");
      return false;
    }
    if (!parseAttribute(type, data + pos + 4, attrLength, message)) {
      vutil::logPrint(vutil::kLogError, kTag, "StunClient Message attribute %d failed", type);
      return false;
    }
    // Values are padded to a multiple of 4; a last one may end unpadded.
    const size_t padded = (static_cast<size_t>(attrLength) + 3) & ~static_cast<size_t>(3);
    pos += 4 + (padded <= rest - 4 ? padded : attrLength);
  }
  return true;
}

int encodeStunMessage(const StunMessage& message, uint8_t* out, size_t capacity) {
  if (out == nullptr || capacity < static_cast<size_t>(kStunRequestSize)) return -1;
  write16(out, message.type);
  write16(out + 2, 8);
  std::copy(message.transactionId.begin(), message.transactionId.end(), out + 4);
  write16(out + 20, 0x0003);
  write16(out + 22, 4);
  write32(out + 24, message.changeRequest);
  return kStunRequestSize;
}

int buildStunRequest(int testType, StunMessage* message, uint8_t* out, size_t capacity) {
  uint32_t flags = 0;
  switch (testType) {
    case 1:
      flags = 0;
      break;
    case 2:
      flags = 6;
      break;
    case 3:
      flags = 2;
      break;
    default:
      vutil::logPrint(vutil::kLogError, kTag, "StunClient error, no such test");
      return -1;
  }
  if (message == nullptr) return -1;
  *message = StunMessage();
  message->type = kStunBindingRequest;
  message->changeRequest = flags;
  if (RAND_bytes(message->transactionId.data(), static_cast<int>(message->transactionId.size())) != 1) return -1;
  return encodeStunMessage(*message, out, capacity);
}

bool stunMappedAddress(const StunMessage& message, uint32_t* ipv4, uint16_t* port) {
  if (message.mapped.family == 1) {
    *ipv4 = message.mapped.ipv4;
    *port = message.mapped.port;
    return true;
  }
  if (message.xorMapped.family == 1) {
    *ipv4 = message.xorMapped.ipv4 ^ kStunMagicCookie;
    *port = static_cast<uint16_t>(message.xorMapped.port ^ (kStunMagicCookie >> 16));
    return true;
  }
  return false;
}

}  // namespace vnet::p2p
