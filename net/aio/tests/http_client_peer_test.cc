// The HTTP client over TLS against nginx, started by the test with its own
// configuration in a temporary folder on a free loopback port, with a leaf
// of the test CA. nginx proxies /echo to the simulated platform's HTTP
// server and serves a 20 MiB static file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/aio/host_info.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using test::HttpProbe;

// Runs an nginx child process that ends TLS with a leaf of the test CA, and drives the HTTP client
// against it. The suite set-up builds the shared pieces in the order they depend on each other:
// the CA gives the leaf, the simulated server gives the upstream port, and Nginx is constructed
// from both. Each test then installs a trust table holding the CA's root, connects its own probe
// to nginx's port, and checks what the recorder collected. One test posts twice through the proxy
// on one client; the other fetches the static file of kLargeSize bytes.
constexpr size_t kLargeSize = 20 * 1024 * 1024;

// The zeroed sin_port makes bind pick an unused port, and getsockname reads the choice back. The
// socket is closed again because nginx itself must bind that number.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A completed TCP connect is the whole check. No TLS handshake takes place, so true means only
// that something listens on the port.
bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// nginx in the foreground (no master process), stopped with SIGTERM.
class Nginx {
 public:
  // Nothing is thrown when nginx cannot start; the outcome shows in started(), which SetUp
  // asserts.
  Nginx(const zeltest::TestLeaf& leaf, uint16_t upstreamPort) {
    const auto& dir = dir_.path();
    std::filesystem::create_directories(dir / "www");
    {
      // The inner block ends the stream's life, so the file is flushed in full before nginx can
      // serve it.
      std::ofstream large(dir / "www" / "large.bin", std::ios::binary);
      large << test::patternBytes(kLargeSize);
    }
    port_ = freePort();
    const std::string d = dir.string();
    std::ofstream conf(dir / "nginx.conf");
    // The pid, log and temporary paths lie in the test's own folder, so nginx needs no system
    // directories. With "daemon off" the forked process stays the one that runs nginx, which keeps
    // pid_ right for the destructor.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  keepalive_timeout 30s;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n    server_name api.zelsim.test;\n"
         << "    ssl_certificate " << leaf.certPath << ";\n    ssl_certificate_key " << leaf.keyPath << ";\n"
         << "    root " << d << "/www;\n"
         << "    location /echo {\n      proxy_pass http://127.0.0.1:" << upstreamPort << ";\n"
         << "      proxy_http_version 1.1;\n      proxy_buffering off;\n    }\n  }\n}\n";
    // The child reads the configuration by path, so it must be flushed before the fork.
    conf.close();
    pid_ = ::fork();
    // execlp returns only on failure. _exit then ends the child without running the test program's
    // exit handlers, and the parent notices because the port never accepts.
    if (pid_ == 0) {
      const std::string confPath = d + "/nginx.conf";
      ::execlp("nginx", "nginx", "-p", d.c_str(), "-c", confPath.c_str(), "-e", (d + "/error.log").c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    started_ = pid_ > 0 && zeltest::waitFor([this] { return accepts(port_); }, 10000);
  }
  ~Nginx() {
    // The guard matters after a failed fork: kill with -1 would signal every process this user may
    // signal. waitpid returns once nginx has exited, so dir_, destroyed after this body, outlives
    // it.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return started_; }
  uint16_t port() const { return port_; }

 private:
  zeltest::ScopedTempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool started_ = false;
};

class HttpClientNginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    createAioManagers();
    // Names under .test have no public DNS entry, so the address is registered before a client
    // connects by name.
    HostInfo::Instance().AddAddress("api.zelsim.test", "127.0.0.1", 2);
    ca_ = new zeltest::TestCa();
    sim_ = new zeltest::SimProcess({"http"});
    // If the CA or the server failed, nginx_ stays null and SetUp's assertions name the cause.
    if (ca_->ok() && sim_->ready()) nginx_ = new Nginx(ca_->good(), sim_->Port("http"));
  }
  static void TearDownTestSuite() {
    // nginx goes first because it uses the server's port and the CA's leaf files.
    delete nginx_;
    delete sim_;
    delete ca_;
    nginx_ = nullptr;
    sim_ = nullptr;
    ca_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    ASSERT_NE(nginx_, nullptr);
    ASSERT_TRUE(nginx_->started());
    vutil::BuildConfig config;
    config.trustTable.push_back({"*.zelsim.test", {ca_->rootPem()}});
    // gtest makes a new fixture object for each test, so the override lives exactly as long as one
    // test.
    trust_ = std::make_unique<vutil::ScopedBuildConfigOverride>(config);
  }

  static zeltest::TestCa* ca_;
  static zeltest::SimProcess* sim_;
  static Nginx* nginx_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
};

zeltest::TestCa* HttpClientNginxTest::ca_ = nullptr;
zeltest::SimProcess* HttpClientNginxTest::sim_ = nullptr;
Nginx* HttpClientNginxTest::nginx_ = nullptr;

TEST_F(HttpClientNginxTest, PostsOverTlsAndReadsTheBodyOnOneKeptConnection) {
  HttpProbe probe(kTransportTls);
  ASSERT_EQ(probe.client->Connect("https://api.zelsim.test", nginx_->port()), vutil::kOk);
  const std::string small = "{\"hello\":\"over tls\"}";
  ASSERT_GE(probe.client->SendRequest("POST", "/echo", small.data(), static_cast<int>(small.size())), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1)) << ::testing::PrintToString(probe.recorder->Errors());
  EXPECT_EQ(probe.recorder->Joined(), small);
  EXPECT_EQ(probe.client->GetStatusCode().statusCode, 200);
  EXPECT_TRUE(probe.recorder->connected.load());
  EXPECT_EQ(probe.client->GetRequestHeaders().at("Host"), "api.zelsim.test");

  // The upstream answers without a length; nginx passes it on chunked.
  const std::string big = test::patternBytes(300000);
  probe.client->ClearRequestHeaders();
  probe.client->SetRequestHeader("Connection", "keep-alive");
  ASSERT_GE(probe.client->SendRequest("POST", "/echo?framing=close", big.data(), static_cast<int>(big.size())), 0);
  // The recorder counts over the client's whole life, so the second reply is delivery 2, at index
  // 1.
  ASSERT_TRUE(probe.recorder->WaitDeliveries(2)) << ::testing::PrintToString(probe.recorder->Errors());
  EXPECT_TRUE(probe.client->IsChunked());
  ASSERT_EQ(probe.recorder->Count(), 2u);
  // Comparing inside EXPECT_TRUE prints only the size on failure, not 300000 bytes.
  EXPECT_TRUE(probe.recorder->Deliveries()[1] == big) << probe.recorder->Deliveries()[1].size();
  EXPECT_TRUE(probe.recorder->Errors().empty());
}

TEST_F(HttpClientNginxTest, TwentyMebibyteBodyArrivesWhole) {
  HttpProbe probe(kTransportTls);
  ASSERT_EQ(probe.client->Connect("https://api.zelsim.test", nginx_->port()), vutil::kOk);
  ASSERT_GE(probe.client->SendRequest("GET", "/large.bin", nullptr, 0), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1, 60000)) << ::testing::PrintToString(probe.recorder->Errors());
  EXPECT_TRUE(probe.recorder->Errors().empty()) << ::testing::PrintToString(probe.recorder->Errors());
  ASSERT_EQ(probe.recorder->Count(), 1u);
  const auto got = probe.recorder->Deliveries()[0];
  EXPECT_EQ(got.size(), kLargeSize);
  EXPECT_TRUE(got == test::patternBytes(kLargeSize));
}

}  // namespace
}  // namespace vnet::aio
