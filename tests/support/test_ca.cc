/*
 * Makes throwaway certificates by running the openssl command, and starts TLS servers that present
 * them. The authority creates both roots first, because each leaf is signed with a root's files,
 * found by name in the same temporary folder. A leaf is handed on as a pair of paths, so that
 * folder has to exist while a server starts from them. Both server classes learn their port from
 * the text the child prints, and leave it at zero when none arrives in time.
 */
#include "tests/support/test_ca.h"

#include <poll.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zeltest {

namespace {

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged.
// The closing null is how the spawned program's argument list ends.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// A file that cannot be opened gives an empty string: TestCa takes that as failure, while
// OpensslServer just reads again.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool runProgram(const std::vector<std::string>& argv) {
  // A copy, because posix_spawnp wants writable char pointers and argv is const.
  std::vector<std::string> args = argv;
  auto raw = argvOf(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A signal handled in the test process can interrupt the wait; without the retry, status would
  // be read before the child had ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal counts as failed too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TestCa::TestCa() {
  const std::string d = dir_.path().string();
  rootPath_ = d + "/rootA.pem";
  // The chain stops at the first failure, and the leaves after it keep empty paths. Both roots
  // come first since Issue needs their .pem and .key files.
  ok_ = MakeRoot("rootA", "ZEL Test Root A") && MakeRoot("rootB", "ZEL Test Root B") &&
        Issue("good", "api.zelsim.test", {"api.zelsim.test"}, false, &good_) &&
        Issue("sanonly", "", {"san.zelsim.test"}, false, &sanOnly_) &&
        Issue("wrongname", "api.other.test", {"api.other.test"}, false, &wrongName_) &&
        Issue("contained", "evil.zelsim.test.attacker.test", {"evil.zelsim.test.attacker.test"}, false, &contained_) &&
        Issue("wrongroot", "api.zelsim.test", {"api.zelsim.test"}, true, &wrongRoot_);
  if (ok_) rootPem_ = readFile(rootPath_);
  ok_ = ok_ && !rootPem_.empty();
}

bool TestCa::MakeRoot(const std::string& stem, const std::string& name) {
  const std::string d = dir_.path().string();
  // The key stays unencrypted (-nodes), so signing with it later never asks for a passphrase.
  return runProgram({"openssl",
                     "req",
                     "-x509",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:P-256",
                     "-nodes",
                     "-keyout",
                     d + "/" + stem + ".key",
                     "-out",
                     d + "/" + stem + ".pem",
                     "-days",
                     "30",
                     "-sha256",
                     "-subj",
                     "/O=ZEL Test/CN=" + name,
                     "-addext",
                     "basicConstraints=critical,CA:TRUE",
                     "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"});
}

// The files are named after stem, so using a stem again overwrites the earlier leaf's files. On
// failure *leaf is left as it was.
bool TestCa::Issue(const std::string& stem, const std::string& commonName, const std::vector<std::string>& dnsNames,
                   bool fromWrongRoot, TestLeaf* leaf) {
  const std::string d = dir_.path().string();
  const std::string root = d + (fromWrongRoot ? "/rootB" : "/rootA");
  const std::string key = d + "/" + stem + ".key";
  const std::string csr = d + "/" + stem + ".csr";
  const std::string cert = d + "/" + stem + ".pem";
  const std::string ext = d + "/" + stem + ".ext";
  {
    // The inner block closes the stream, which flushes the extensions to disk before openssl reads
    // them.
    std::ofstream out(ext);
    out << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    if (!dnsNames.empty()) {
      out << "subjectAltName=";
      // Two names a.test and b.test give "subjectAltName=DNS:a.test,DNS:b.test".
      for (size_t i = 0; i < dnsNames.size(); ++i) out << (i ? "," : "") << "DNS:" << dnsNames[i];
      out << "\n";
    }
  }
  const std::string subject = commonName.empty() ? "/O=ZEL Test" : "/O=ZEL Test/CN=" + commonName;
  if (!runProgram({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", key, "-out", csr, "-subj", subject})) {
    return false;
  }
  // One counter serves both roots and goes up before use, so the first leaf gets serial 2, the
  // next 3, and no two share a number.
  if (!runProgram({"openssl", "x509", "-req", "-in", csr, "-CA", root + ".pem", "-CAkey", root + ".key", "-set_serial",
                   std::to_string(++serial_), "-days", "30", "-sha256", "-out", cert, "-extfile", ext})) {
    return false;
  }
  leaf->certPath = cert;
  leaf->keyPath = key;
  return true;
}

OpensslServer::OpensslServer(const TestLeaf& leaf, const std::string& mode) {
  // Its output goes to a file: a pipe nobody reads would fill, or kill the
  // server with SIGPIPE once closed.
  const std::string log = leaf.certPath + ".server-" + std::to_string(getpid()) + "-" +
                          std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log";
  std::vector<std::string> args = {"openssl",     "s_server", "-accept",    "127.0.0.1:0", "-cert",
                                   leaf.certPath, "-key",     leaf.keyPath, mode};
  auto raw = argvOf(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties a leftover log of the same name, whose old ACCEPT line would otherwise be
  // taken for this server's port.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // Makes Kill a no-op, as there is no child to signal or reap.
    pid_ = -1;
    return;
  }
  // s_server prints "ACCEPT 127.0.0.1:PORT" once it listens.
  constexpr const char* kMark = "ACCEPT 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // When time runs out port_ stays 0, but the child may still be running; pid_ is kept so that the
  // destructor ends it.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(log);
    auto at = text.find(kMark);
    // Waiting for the newline avoids parsing a half-written port, such as 45 from 45678.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = static_cast<uint16_t>(std::atoi(text.c_str() + at + std::strlen(kMark)));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reaping the child leaves no zombie, and resetting pid_ lets the destructor call this again
// without harm. port_ is kept, so started() remains true after a kill.
void OpensslServer::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

OpensslServer::~OpensslServer() { Kill(); }

TlsEchoServer::TlsEchoServer(const TestLeaf& leaf)
    : process_({"/usr/bin/python3", std::string(ZEL_SOURCE_DIR) + "/tests/sim/tls_echo.py", "--cert", leaf.certPath,
                "--key", leaf.keyPath}) {
  if (!process_.running()) return;
  // The script prints "port N" once it listens; bounded by real time.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Short waits of 100 ms let the loop check its deadline even if the script prints nothing.
    pollfd watch{process_.outputFd(), POLLIN, 0};
    if (poll(&watch, 1, 100) <= 0) continue;
    char c = 0;
    // End of output here means the script ended before announcing a port, so port_ stays 0.
    if (read(process_.outputFd(), &c, 1) != 1) return;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    // Only the first full line is considered. In "port 45678" the digits begin at index 5; a line
    // with another start leaves port_ at 0.
    if (line.rfind("port ", 0) == 0) port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
    return;
  }
}

}  // namespace zeltest
