// The library's one configuration record: what is fixed at build time (the
// TLS trust table, the four cloud endpoints, the access-key pair of
// signing scheme 1, the statistics endpoint and key). Its values come
// from the header that cmake/ZelConfig.cmake generates from the build's
// cache variables; there is no configuration file and no other way in.
//
// Tests replace the record for their own scope with
// ScopedBuildConfigOverride (or setBuildConfigForTesting). That seam is
// internal: the shipped library exports only its C interface.
//
// Thread safety: every function may be called from any thread. buildConfig
// hands out a snapshot, so a record in use never changes under its reader;
// readers that cache what they built from it compare buildConfigGeneration
// to see a replacement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vutil {

// One trusted name pattern and the PEM texts of its root certificates.
// pattern: "*." + domain (hosts under the domain), "*" + domain (the domain
// and hosts under it), or a plain host name (that host only).
struct TrustEntry {
  std::string pattern;
  std::vector<std::string> rootPems;
};

// One cloud endpoint: a bare host name (the services put "https://" in
// front) and its port. An empty host means the build gives none.
struct CloudEndpoint {
  std::string host;
  int32_t port = 0;

  friend bool operator==(const CloudEndpoint&, const CloudEndpoint&) = default;
};

struct BuildConfig {
  // In the order the TLS contexts are built; the first matching pattern
  // chooses a connection's roots.
  std::vector<TrustEntry> trustTable;

  // The four endpoints the gateway context gives its services.
  CloudEndpoint cloudApi;           // "service.zelAPICloud"
  CloudEndpoint productCloud;       // "service.zelCloud" (device passthrough)
  CloudEndpoint deviceCloud;        // "service.cloud"
  CloudEndpoint productBasicCloud;  // "service.zelBasicCloud"

  // The access-key pair of signing scheme 1 (basic cloud service): GUID
  // texts, or both empty when the build gives none.
  std::string scheme1AccessKey;
  std::string scheme1SecretKey;

  // The statistics log server the log service uploads to (HTTPS).
  CloudEndpoint statistics;
  // The data statistics' application key: 32 lower-case hex digits, or
  // empty when the build gives none. Never logged.
  std::string statisticsAppKey;
  // The texts LAN devices scramble their password with before Digest: a
  // 15-byte key, a filler byte and a 255-byte table, all empty when the
  // build gives none (Digest answers are then refused). Never logged.
  std::string digestScrambleKey;
  std::string digestScrambleFiller;  // one byte, or empty
  std::string digestScrambleTable;
  // The QUIC key exchange's modulus M, generator G and the private values
  // of the client (P) and of the server (Q), as decimal texts; empty when
  // the build gives none (a QUIC connect then fails). They must match the
  // device firmware. Never logged.
  std::string quicX962M;
  std::string quicX962G;
  std::string quicX962P;
  std::string quicX962Q;
  // The secret that stands for the password when a device's stream key
  // exchange names the user "none": 3 capital letters and 12 digits.
  // Devices of that mode derive their stream key from it, so it must match
  // theirs. Never logged.
  std::string streamKeySecret;
};

// The record in force: the built-in one, or a test's replacement.
BuildConfig buildConfig();
// Changes whenever the record in force is replaced.
uint64_t buildConfigGeneration();

// The record as the build made it, whatever a test installed.
BuildConfig builtInBuildConfig();

// ---- tests only ----

// Installs config as the record in force.
void setBuildConfigForTesting(const BuildConfig& config);
// Puts the built-in record back.
void resetBuildConfigForTesting();

// Installs a record for its scope and restores the previous one after.
class ScopedBuildConfigOverride {
 public:
  explicit ScopedBuildConfigOverride(const BuildConfig& config);
  ~ScopedBuildConfigOverride();
  ScopedBuildConfigOverride(const ScopedBuildConfigOverride&) = delete;
  ScopedBuildConfigOverride& operator=(const ScopedBuildConfigOverride&) = delete;

 private:
  BuildConfig previous_;
};

}  // namespace vutil
