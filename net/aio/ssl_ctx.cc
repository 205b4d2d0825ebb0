/*
 * Frees the OpenSSL context held for a name pattern and decides whether a host name falls under a
 * pattern, ignoring case.
 */
#include "net/aio/ssl_ctx.h"

#include <openssl/ssl.h>
#include <strings.h>

namespace vnet::aio {

SSLCtx::~SSLCtx() {
  if (ctx != nullptr) SSL_CTX_free(ctx);
}

namespace {

bool endsWithIgnoringCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         strncasecmp(text.c_str() + (text.size() - tail.size()), tail.c_str(), tail.size()) == 0;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

bool sslPatternMatches(const std::string& pattern, const std::string& host) {
  if (host.empty() || pattern.empty()) return false;
  if (pattern.rfind("*.", 0) == 0) {
    const std::string tail = pattern.substr(1);  // ".d"
    // The tail keeps its dot: for "*.d", "a.d" passes (3 > 2), "xd" fails on the suffix and ".d"
    // on the length.
    return tail.size() > 1 && host.size() > tail.size() && endsWithIgnoringCase(host, tail);
  }
  if (pattern[0] == '*') {
    const std::string domain = pattern.substr(1);
    if (domain.empty()) return false;
    // The + 1 counts the dot, so for "*d" the host ".d" fails (2 > 2 is false).
    return equalsIgnoringCase(host, domain) ||
           (host.size() > domain.size() + 1 && endsWithIgnoringCase(host, "." + domain));
  }
  return equalsIgnoringCase(host, pattern);
}

}  // namespace vnet::aio
