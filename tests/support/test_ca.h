// A certificate authority for TLS tests, made with the openssl command in a
// temporary folder, and a real `openssl s_server` peer on loopback.
//
//   zeltest::TestCa ca;                       // roots and the leaves below
//   ASSERT_TRUE(ca.ok());
//   zeltest::OpensslServer server(ca.good()); // -rev: echoes lines reversed
//   ASSERT_TRUE(server.started());
//
// Trusted root "A" signs: good (SAN and CN api.zelsim.test), sanOnly (SAN
// san.zelsim.test, no CN), wrongName (api.other.test), contained (a name
// that only contains the trusted domain: evil.zelsim.test.attacker.test).
// Root "B", which tests do not trust, signs wrongRoot (api.zelsim.test).
// All keys are P-256, so OpenSSL's default security level accepts them.
//
// Thread safety: construct and destroy on one thread; the accessors are
// const and may be read from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

#include "tests/support/child_process.h"

namespace zeltest {

struct TestLeaf {
  std::string certPath;
  std::string keyPath;
};

class TestCa {
 public:
  TestCa();
  bool ok() const { return ok_; }

  // PEM text of the trusted root A.
  const std::string& rootPem() const { return rootPem_; }
  const std::string& rootPath() const { return rootPath_; }

  const TestLeaf& good() const { return good_; }
  const TestLeaf& sanOnly() const { return sanOnly_; }
  const TestLeaf& wrongName() const { return wrongName_; }
  const TestLeaf& contained() const { return contained_; }
  const TestLeaf& wrongRoot() const { return wrongRoot_; }

  // Another leaf of root A (or B when fromWrongRoot): commonName may be
  // empty (no CN), dnsNames may be empty (no SAN).
  bool Issue(const std::string& stem, const std::string& commonName, const std::vector<std::string>& dnsNames,
             bool fromWrongRoot, TestLeaf* leaf);

 private:
  bool MakeRoot(const std::string& stem, const std::string& name);

  ScopedTempDir dir_;
  bool ok_ = false;
  std::string rootPem_;
  std::string rootPath_;
  TestLeaf good_, sanOnly_, wrongName_, contained_, wrongRoot_;
  int serial_ = 1;
};

// `openssl s_server` on 127.0.0.1 at a free port, serving leaf, stopped
// (killed) when the object goes. mode is "-rev" (each line echoed back
// reversed) or "-www" (a status page for a GET).
class OpensslServer {
 public:
  explicit OpensslServer(const TestLeaf& leaf, const std::string& mode = "-rev");
  ~OpensslServer();
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // Kills the server at once (no TLS close_notify reaches its peers).
  void Kill();

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A TLS echo peer (tests/sim/tls_echo.py) serving a leaf of the test CA on
// a free 127.0.0.1 port: every byte it reads comes back.
class TlsEchoServer {
 public:
  explicit TlsEchoServer(const TestLeaf& leaf);

  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }

 private:
  ChildProcess process_;
  uint16_t port_ = 0;
};

// Runs a program with its arguments (no shell), its output discarded;
// true when it exited with status 0.
bool runProgram(const std::vector<std::string>& argv);

}  // namespace zeltest
