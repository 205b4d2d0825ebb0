// The signalling bodies of the three hole-punching versions and the readers
// of the device's answers. Version 1.0 names its members in camel case,
// versions 1.1 and 2.0 in snake case and add the punch-cooperation flags;
// otherwise the documents have one form: {"method":"do","p2p":{NAME:{...}}},
// compact, members in ascending byte order of their names.
//
// Builders write *out only on success. A body that cannot be valid JSON
// text (a share information that is not JSON, a text that is not valid
// UTF-8) is not built: kErrP2PReplyNotJson, which fails the stage that
// wanted to send it. kErrP2PMissingObject without an input record.
//
// Readers never throw and check each member's type before taking it: the
// result starts as kErrP2PNoResponse; a reply that is not JSON or lacks a
// numeric "error_code" is kErrP2PReplyNotJson; a negative "error_code" is
// returned as it is, a positive one (which would read as a step code) is
// kErrP2PReplyNotJson; a missing or mistyped "result", "sid", ready flag or
// (when ready) address member leaves kErrP2PNoResponse, with the members
// read before it kept. The ready flag is any number (non-zero: ready).
//
// Thread safety: pure functions over the caller's records.
#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/signalling/signalling.h"
#include "net/p2p/stun/stun_protocol.h"

namespace vnet::p2p {

enum class StunBodyStyle {
  kCamelCase,  // version 1.0
  kSnakeCase,  // versions 1.1 and 2.0
};

// The request for the peer's addresses (stage 106); on success the punch
// record's signal mark becomes 4.
int32_t buildStunRequestP2P(StunBodyStyle style, const P2PParams* params, const P2PServerInfo* serverInfo,
                            StunProtocolVar* var, std::string* out);
// The readiness poll (stage 107).
int32_t buildStunIsP2PReady(StunBodyStyle style, const StunProtocolVar* var, std::string* out);
// The punch readiness passthrough (stage 114); 1.0 always carries the own
// punch packet count, 1.1 and 2.0 only when the params exchange it.
int32_t buildStunIsPunchReady(StunBodyStyle style, const P2PParams* params, const StunProtocolVar* var,
                              std::string* out);

// The answer to the request and to the readiness poll (they have one form).
int32_t readStunRequestP2PAnswer(StunBodyStyle style, const std::string& reply, StunProtocolVar* var);
// The answer to the punch readiness passthrough.
int32_t readStunIsPunchReadyAnswer(StunBodyStyle style, const P2PParams* params, const std::string& reply,
                                   StunProtocolVar* var);

// The six signalling hooks of a punch version in one style, over Base (a
// StunProtocol). The version text is written into the block by the
// version's constructor.
template <typename Base, StunBodyStyle kStyle>
class StunSignalling : public Base {
 protected:
  using Base::Base;

  std::string BuildRequestP2P() override {
    std::string out;
    const auto var = this->StunVar();
    if (buildStunRequestP2P(kStyle, this->params_.get(), this->serverInfo_.get(), var.get(), &out) != 0) return {};
    return out;
  }
  StepCode ReadRequestP2PAnswer(const std::string& body) override {
    return codeOf(readStunRequestP2PAnswer(kStyle, body, this->StunVar().get()));
  }
  std::string BuildIsP2PReady() override {
    std::string out;
    if (buildStunIsP2PReady(kStyle, this->StunVar().get(), &out) != 0) return {};
    return out;
  }
  // The readiness answer has the form of the request's.
  StepCode ReadIsP2PReadyAnswer(const std::string& body) override { return ReadRequestP2PAnswer(body); }
  std::string BuildIsPunchReady() override {
    std::string out;
    if (buildStunIsPunchReady(kStyle, this->params_.get(), this->StunVar().get(), &out) != 0) return {};
    return out;
  }
  StepCode ReadIsPunchReadyAnswer(const std::string& body) override {
    return codeOf(readStunIsPunchReadyAnswer(kStyle, this->params_.get(), body, this->StunVar().get()));
  }

 private:
  static StepCode codeOf(int32_t code) { return code == 0 ? StepCode() : StepCode(code); }
};

// A new block carrying the version text.
inline std::shared_ptr<StunProtocolVar> stunVarOfVersion(const char* version) {
  auto var = std::make_shared<StunProtocolVar>();
  var->version = version;
  return var;
}

}  // namespace vnet::p2p
