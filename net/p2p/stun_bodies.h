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
// numeric "error_code" is kErrP2PReplyNotJson; a non-zero "error_code" is
// returned as it is; a missing or mistyped "result", "sid", ready flag or
// (when ready) address member leaves kErrP2PNoResponse, with the members
// read before it kept. The ready flag is any number (non-zero: ready).
//
// Thread safety: pure functions over the caller's records.
#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/signalling.h"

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

}  // namespace vnet::p2p
