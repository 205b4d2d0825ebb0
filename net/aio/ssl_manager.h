// SSLManager: the TLS trust of the library. One OpenSSL client context per
// trusted name pattern of the configuration record (foundation/
// build_config.h), each with only that pattern's roots; it picks the context
// for a connection and makes its session.
//
// Trust rules: a pattern chooses the context (and so the roots) by label
// suffix of the host, or by a common name equal to the pattern; OpenSSL
// verifies the chain against those roots (depth 7, the library's default
// security level) and the peer's name as X509_check_host does (subject
// alternative names, else the common name). The name checked is the host,
// or for an IP-literal host the common name asked for; an IP literal
// without one matches no context.
//
// Ownership and threads: Instance hands out a shared reference to the
// current manager, built on first use and built again when a test replaces
// the configuration record. A manager is read-only once built, so any
// thread may use it without a lock; sessions keep their context alive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "net/aio/ssl_ctx.h"

struct ssl_st;
struct x509_store_ctx_st;

namespace vnet::aio {

// Initialises OpenSSL's SSL and crypto libraries with their error strings;
// idempotent and thread-safe. The TCP manager's construction runs it.
void initTlsLibrary();

class SSLManager {
 public:
  // The manager for the configuration record in force.
  static std::shared_ptr<const SSLManager> Instance();

  // Builds one context per entry of table, in order (failures are logged).
  explicit SSLManager(const std::vector<vutil::TrustEntry>& table);
  SSLManager(const SSLManager&) = delete;
  SSLManager& operator=(const SSLManager&) = delete;

  // Adds a context for pattern with its roots. False for an empty pattern
  // or domain, no roots, a pattern an existing context already covers, or a
  // context OpenSSL cannot make. Roots that are not a PEM certificate are
  // logged and skipped; the context is kept even when none was taken.
  bool AddContext(const std::string& pattern, const std::vector<std::string>& roots);

  // The first context, in creation order, whose pattern equals commonName
  // (ignoring case), or under whose pattern host falls. IP-literal hosts
  // match only through commonName.
  const SSLCtx* FindContext(const std::string& host, const std::string& commonName) const;

  // A client session for host: the chosen context, the peer name to
  // verify, and the server name indication (not for IP literals). Null
  // when no context matches or OpenSSL fails.
  ssl_st* CreateSession(const std::string& host, const std::string& commonName) const;

  size_t ContextCount() const { return contexts_.size(); }

  // OpenSSL's verify callback of every context: logs, rejects what
  // OpenSSL's checks refused, accepts the rest.
  static int sslVerifyCallback(int preverifyOk, x509_store_ctx_st* store);

 private:
  std::vector<std::unique_ptr<SSLCtx>> contexts_;
};

}  // namespace vnet::aio
