#include "net/aio/ssl_manager.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <mutex>
#include <string>

#include "foundation/log.h"
#include "foundation/mutex.h"
#include "foundation/net_address.h"
#include "foundation/thread_annotations.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "AIO";
constexpr int kVerifyDepth = 7;
constexpr size_t kMaxRoots = 7;

// The part of a pattern that names hosts: "*.d" -> "d", "*d" -> "d".
std::string patternDomain(const std::string& pattern) {
  if (pattern.rfind("*.", 0) == 0) return pattern.substr(2);
  if (!pattern.empty() && pattern[0] == '*') return pattern.substr(1);
  return pattern;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Sets the names the peer's certificate must carry for name (a host, or a
// pattern given as common name). A leading "." asks OpenSSL for any host
// under the domain.
bool setPeerNames(SSL* ssl, const std::string& name) {
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (name.rfind("*.", 0) == 0) return SSL_set1_host(ssl, name.substr(1).c_str()) == 1;
  if (!name.empty() && name[0] == '*') {
    const std::string domain = name.substr(1);
    return SSL_set1_host(ssl, domain.c_str()) == 1 && SSL_add1_host(ssl, ("." + domain).c_str()) == 1;
  }
  return SSL_set1_host(ssl, name.c_str()) == 1;
}

// A certificate's text as a log line may carry it: printable ASCII only,
// cut at a length no real name needs.
std::string loggable(const unsigned char* text, int length) {
  constexpr int kMaxLogged = 200;
  std::string out;
  for (int i = 0; i < length && i < kMaxLogged; ++i) {
    out.push_back(text[i] >= 0x20 && text[i] < 0x7f ? static_cast<char>(text[i]) : '?');
  }
  return out;
}

// The DNS names among cert's subject alternative names, comma-separated;
// empty when it has none. X509_check_host matches a host name against
// these whenever there is one, and against the common name only without.
std::string dnsAltNames(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string out;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_DNS) continue;
    if (!out.empty()) out += ",";
    out += loggable(ASN1_STRING_get0_data(name->d.dNSName), ASN1_STRING_length(name->d.dNSName));
  }
  GENERAL_NAMES_free(names);
  return out;
}

struct ManagerSlot {
  vutil::Mutex mutex;
  std::shared_ptr<const SSLManager> manager ZEL_GUARDED_BY(mutex);
  uint64_t generation ZEL_GUARDED_BY(mutex) = 0;
};

ManagerSlot& slot() {
  static ManagerSlot* s = new ManagerSlot();
  return *s;
}

}  // namespace

void initTlsLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No clean-up at exit: it would run before the runner threads (which
    // hold OpenSSL's per-thread state) are joined, and strand that state.
    // Each thread's state goes when the thread ends.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

std::shared_ptr<const SSLManager> SSLManager::Instance() {
  auto& s = slot();
  const uint64_t generation = vutil::buildConfigGeneration();
  {
    vutil::MutexLock lock(s.mutex);
    if (s.manager && s.generation == generation) return s.manager;
  }
  initTlsLibrary();
  // Built outside the slot's lock; two racing builders make equal managers.
  auto built = std::make_shared<const SSLManager>(vutil::buildConfig().trustTable);
  vutil::MutexLock lock(s.mutex);
  if (!s.manager || s.generation != generation) {
    s.manager = built;
    s.generation = generation;
  }
  return s.manager;
}

SSLManager::SSLManager(const std::vector<vutil::TrustEntry>& table) {
  initTlsLibrary();
  for (const auto& entry : table) {
    if (!AddContext(entry.pattern, entry.rootPems)) {
      vutil::logPrint(vutil::kLogError, kTag, "sslmanager %p add cert error: name: %s\n",
                      static_cast<const void*>(this), entry.pattern.c_str());
    }
  }
}

bool SSLManager::AddContext(const std::string& pattern, const std::vector<std::string>& roots) {
  const std::string domain = patternDomain(pattern);
  // A bare "*" (or "*.") would trust every name.
  if (pattern.empty() || domain.empty() || roots.empty()) return false;
  for (const auto& existing : contexts_) {
    if (equalsIgnoringCase(existing->pattern, pattern) || sslPatternMatches(existing->pattern, domain)) {
      vutil::logPrint(vutil::kLogError, kTag, "Domain has been added to SSLCtx! sslmanager %p\n",
                      static_cast<const void*>(this));
      return false;
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return false;
  auto entry = std::make_unique<SSLCtx>();
  entry->ctx = ctx;
  entry->pattern = pattern;
  // No system trust store: only the pattern's own roots. Protocol versions,
  // ciphers and the security level stay OpenSSL's defaults.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &SSLManager::sslVerifyCallback);
  SSL_CTX_set_verify_depth(ctx, kVerifyDepth);
  SSL_CTX_set_app_data(ctx, const_cast<SSLManager*>(this));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& pem : roots) {
    bool added = false;
    if (!pem.empty()) {
      entry->roots.push_back(pem);
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
      added = cert != nullptr && X509_STORE_add_cert(store, cert) == 1;
      X509_free(cert);
      BIO_free(bio);
    }
    if (!added) {
      ERR_clear_error();
      vutil::logPrint(vutil::kLogWarning, kTag, "saveRootCA error! sslmanager %p\n", static_cast<const void*>(this));
    }
  }
  if (entry->roots.size() > kMaxRoots) {
    vutil::logPrint(vutil::kLogWarning, kTag, "RootCA is full! sslmanager %p\n", static_cast<const void*>(this));
  }
  contexts_.push_back(std::move(entry));
  return true;
}

const SSLCtx* SSLManager::FindContext(const std::string& host, const std::string& commonName) const {
  const bool literal = vutil::isValidIp(host);
  for (const auto& context : contexts_) {
    if (!commonName.empty() && equalsIgnoringCase(commonName, context->pattern)) return context.get();
    if (!literal && sslPatternMatches(context->pattern, host)) return context.get();
  }
  return nullptr;
}

ssl_st* SSLManager::CreateSession(const std::string& host, const std::string& commonName) const {
  const SSLCtx* context = FindContext(host, commonName);
  if (context == nullptr) return nullptr;
  SSL* ssl = SSL_new(context->ctx);
  if (ssl == nullptr) return nullptr;
  const bool literal = vutil::isValidIp(host);
  // An IP literal is checked against the common name asked for; a host name
  // against itself, so that a pattern never stands in for the real name.
  const std::string peerName = literal ? commonName : host;
  bool ok = !peerName.empty() && setPeerNames(ssl, peerName);
  if (ok && !literal) ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  if (!ok) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  return ssl;
}

int SSLManager::sslVerifyCallback(int preverifyOk, x509_store_ctx_st* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const void* manager = ssl != nullptr ? SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)) : nullptr;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  const int error = X509_STORE_CTX_get_error(store);
  const int depth = X509_STORE_CTX_get_error_depth(store);
  char subject[512] = "";
  char issuer[512] = "";
  if (cert != nullptr) {
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
  }
  vutil::logPrint(vutil::kLogVerbose, kTag, "sslmanager %p PreverifyOk:%d, iDepth: %d, name: %s, issuer: %s\n", manager,
                  preverifyOk, depth, subject, issuer);
  if (preverifyOk != 0) return 1;
  if (error == X509_V_ERR_HOSTNAME_MISMATCH) {
    const std::string altNames = cert != nullptr ? dnsAltNames(cert) : std::string();
    if (!altNames.empty()) {
      vutil::logPrint(vutil::kLogError, kTag,
                      "sslmanager %p verify error: host name mismatch, subject alternative name check failed: %s\n",
                      manager, altNames.c_str());
    } else {
      char commonName[256] = "";
      int length = -1;
      if (cert != nullptr) {
        length = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, commonName, sizeof commonName);
      }
      const std::string shown =
          length > 0 ? loggable(reinterpret_cast<const unsigned char*>(commonName), length) : std::string();
      vutil::logPrint(vutil::kLogError, kTag,
                      "sslmanager %p verify error: host name mismatch, common name check failed: %s\n", manager,
                      shown.c_str());
    }
  } else {
    vutil::logPrint(vutil::kLogError, kTag, "sslmanager %p verify error:num=%d:%s\n", manager, error,
                    X509_verify_cert_error_string(error));
  }
  return 0;
}

}  // namespace vnet::aio
