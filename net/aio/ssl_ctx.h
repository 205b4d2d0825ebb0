// SSLCtx: one trusted name pattern with its OpenSSL client context, which
// holds only the pattern's own root certificates (never the system's).
//
// Owned by its SSLManager; the OpenSSL context is reference-counted by
// OpenSSL, so sessions made from it outlive the SSLCtx safely. Read-only
// after construction: any thread may use it.
#pragma once

#include <string>
#include <vector>

struct ssl_ctx_st;

namespace vnet::aio {

struct SSLCtx {
  SSLCtx() = default;
  ~SSLCtx();
  SSLCtx(const SSLCtx&) = delete;
  SSLCtx& operator=(const SSLCtx&) = delete;

  ssl_ctx_st* ctx = nullptr;
  // "*." + domain, "*" + domain, or a plain host name.
  std::string pattern;
  // The PEM texts given for the pattern, in order (refused ones included).
  std::vector<std::string> roots;
};

// Whether host falls under pattern, by label suffix and ignoring case:
// "*.d" matches hosts under d ("a.d", "b.a.d", never "d" itself or
// "xd"); "*d" also matches d; any other pattern matches only itself. A name
// that merely contains d elsewhere never matches.
bool sslPatternMatches(const std::string& pattern, const std::string& host);

}  // namespace vnet::aio
