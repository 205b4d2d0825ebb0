/*
 * Runs TCP clients against loopback listeners in the same process and checks what reaches their
 * callbacks: which bytes, which error code, how often, and nothing at all after a close. Callbacks
 * arrive on runner threads and land in a Recorder, so the tests poll it with waitFor or WaitError
 * after a call returns. Listener scripts run on the peer's side, and some hold their socket open
 * until a flag set by the test lets them go. The helpers that read /proc turn the place where a
 * runner sleeps into a condition to wait for, which lets one test stop a callback at a chosen
 * point.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/host_info.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/tests/tcp_test_peers.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using test::closedPort;
using test::echoScript;
using test::LoopbackListener;
using test::Recorder;

// Where each runner thread of this process sleeps in the kernel
// ("__futex_wait" for a lock, an epoll wait when idle).
std::vector<std::string> runnerWaits() {
  std::vector<std::string> waits;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return waits;
  while (dirent* entry = readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    std::string wait;
    std::getline(std::ifstream(dir + "/comm"), name);
    std::getline(std::ifstream(dir + "/wchan"), wait);
    // The prefix also drops the "." and ".." entries and threads that ended during the scan, whose
    // name reads as empty. The kernel keeps 15 characters of a thread name; "AIO-signal-" takes
    // 11, so the prefix is never cut.
    if (name.rfind("AIO-signal-", 0) == 0) waits.push_back(wait);
  }
  closedir(tasks);
  return waits;
}

// One blocked runner is enough, and the lock it waits for is not identified. The caller has to
// make sure that only the expected lock can be contended.
bool aRunnerWaitsForALock() {
  for (const auto& wait : runnerWaits()) {
    if (wait.find("futex") != std::string::npos) return true;
  }
  return false;
}

// A running thread shows no epoll function in wchan and so counts as busy. An empty list counts as
// idle, so this says something only once a runner has been started.
bool everyRunnerIsIdle() {
  for (const auto& wait : runnerWaits()) {
    if (wait.find("epoll") == std::string::npos) return false;
  }
  return true;
}

class TcpClientTest : public ::testing::Test {
 protected:
  // There is no matching teardown: the managers stay up from one test to the next.
  void SetUp() override { createAioManagers(); }

  // Callbacks are set before the caller can connect, so no event is missed. They write into the
  // recorder, so declare it before the client: locals are destroyed in reverse order.
  std::shared_ptr<TCPClient> MakeClient(Recorder& recorder) {
    auto client = TCPClient::Create();
    client->SetCallbacks(recorder.Callbacks());
    return client;
  }
};

TEST_F(TcpClientTest, RefusesBadArgumentsAndClosedUse) {
  Recorder recorder;
  auto client = MakeClient(recorder);
  std::string ip;
  int port = 0;
  EXPECT_EQ(client->GetLocalAddress(ip, port), vutil::kErrNoSocket);
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
  // 65536 is one past the largest port. The scheme is stripped and the host stored even though the
  // port is refused.
  for (int bad : {65536, -1}) {
    EXPECT_EQ(client->Connect("http://api.zeltest.example", bad), vutil::kErrInvalidAddress) << bad;
  }
  {
    RecursiveMutexLock lock(client->Mutex());
    EXPECT_EQ(client->host, "api.zeltest.example");
  }
  EXPECT_EQ(client->Connect("", 80), vutil::kErrInvalidAddress);
  EXPECT_EQ(client->Close(), vutil::kOk);
  // Valid arguments this time: the refusal comes from the earlier Close, which a new Connect does
  // not undo.
  EXPECT_EQ(client->Connect("127.0.0.1", 80), vutil::kErrNoContext);
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
  // All these refusals are return values; none is repeated through the error callback.
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST_F(TcpClientTest, EchoesAndKnowsItsLocalAddress) {
  LoopbackListener server("127.0.0.1", echoScript);
  Recorder recorder;
  auto client = MakeClient(recorder);
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  // Queued before the connection is up, written once it is.
  ASSERT_EQ(client->Send("hello ", 6).value(), 6);
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder.connected.load(); }));
  ASSERT_EQ(client->Send("world", 5).value(), 5);
  // TCP may deliver the two sends in other pieces, so the check is on the collected bytes.
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder.Data() == "hello world"; })) << recorder.Data();
  std::string ip;
  int port = 0;
  EXPECT_EQ(client->GetLocalAddress(ip, port), vutil::kOk);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_GT(port, 0);
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST_F(TcpClientTest, RefusedLiteralFailsWithoutNextAddress) {
  Recorder recorder;
  auto client = MakeClient(recorder);
  // kOk means only that the attempt began; the refusal arrives later as an error callback.
  ASSERT_EQ(client->Connect("127.0.0.1", closedPort()), vutil::kOk);
  ASSERT_TRUE(recorder.WaitError());
  EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrConnectFailed});
  EXPECT_FALSE(recorder.connected);
}

TEST_F(TcpClientTest, MovesOnToTheNextCachedAddress) {
  // All of 127/8 is loopback on Linux; only the third address listens.
  LoopbackListener server("127.0.0.3", echoScript);
  ASSERT_NE(server.port(), 0);
  auto& cache = HostInfo::Instance();
  // HostInfo is shared by the whole process, so the port in the name keeps this entry apart from
  // other tests' entries.
  const std::string host = "retry-" + std::to_string(server.port()) + ".zeltest.example";
  for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) cache.AddAddress(host, ip, 2);
  Recorder recorder;
  auto client = MakeClient(recorder);
  ASSERT_EQ(client->Connect(host, server.port()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder.connected.load(); }));
  EXPECT_TRUE(zeltest::waitFor([&] { return server.accepted() == 1; }));
  EXPECT_TRUE(recorder.Errors().empty());
  std::string address;
  // The cache now answers with the address that worked, not the first one added.
  EXPECT_EQ(cache.GetAddress(host, &address, nullptr), 0);
  EXPECT_EQ(address, "127.0.0.3");

  // Every address refused: the last failure is reported once.
  const std::string dead = "dead-" + std::to_string(server.port()) + ".zeltest.example";
  const uint16_t port = closedPort("127.0.0.1");
  for (const char* ip : {"127.0.0.1", "127.0.0.2"}) cache.AddAddress(dead, ip, 2);
  Recorder failing;
  auto other = MakeClient(failing);
  ASSERT_EQ(other->Connect(dead, port), vutil::kOk);
  ASSERT_TRUE(failing.WaitError());
  // Leaves time for a wrong second report to show up before the errors are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(failing.Errors(), std::vector<int>{vutil::kErrConnectFailed});
}

TEST_F(TcpClientTest, DeliversBufferedBytesBeforeEndOfStream) {
  const std::string body(100, 'b');
  LoopbackListener server("127.0.0.1", [&](int fd) { ::send(fd, body.data(), body.size(), MSG_NOSIGNAL); });
  Recorder recorder;
  // Nothing is taken at first: the bytes must be offered again after the
  // peer's close, and the close reported only once they are consumed.
  recorder.consume = [&](const std::string& offered) {
    return recorder.offers < 3 ? 0 : static_cast<int>(offered.size());
  };
  auto client = MakeClient(recorder);
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  ASSERT_TRUE(recorder.WaitError());
  EXPECT_EQ(recorder.Data(), body);
  EXPECT_GE(recorder.Offers(), 3);
  EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrConnectionClosed});
}

TEST_F(TcpClientTest, UnconsumedBytesWithoutNewArrivalsFail) {
  // The listener's script refers to this flag, so it is declared first and outlives the listener.
  std::atomic<bool> done{false};
  LoopbackListener server("127.0.0.1", [&](int fd) {
    ::send(fd, "0123456789", 10, MSG_NOSIGNAL);
    // Keeps the peer's end open, so that the error cannot come from a close.
    zeltest::waitFor([&] { return done.load(); });
  });
  Recorder recorder;
  recorder.consume = [](const std::string&) { return 0; };
  auto client = MakeClient(recorder);
  // Shortens the 5000 ms limit for this client.
  ASSERT_EQ(client->SetRemainedReadTiming(300), vutil::kOk);
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.WaitError());
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrDataUnconsumed});
  // The clock starts after Connect returned, when the limit may already be running, hence 250 and
  // not 300. Offers at 0, 10, 30 and 60 ms make four well within the limit.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // Offered again and again (10, 20, 30, ... ms apart) meanwhile.
  EXPECT_GE(recorder.Offers(), 4);
}

TEST_F(TcpClientTest, ACloseThatReturnedIsNeverFollowedByACallback) {
  std::atomic<bool> send{false};
  std::atomic<bool> done{false};
  LoopbackListener server("127.0.0.1", [&](int fd) {
    zeltest::waitFor([&] { return send.load(); });
    ::send(fd, "late", 4, MSG_NOSIGNAL);
    zeltest::waitFor([&] { return done.load(); });
  });
  Recorder recorder;
  auto client = MakeClient(recorder);
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder.connected.load(); }));
  // Work left over from connecting must be finished, or the lock wait seen below could belong to
  // it.
  ASSERT_TRUE(zeltest::waitFor(everyRunnerIsIdle));
  {
    // The read callback of the peer's bytes has found the client and waits
    // for its mutex, held here while the client closes.
    RecursiveMutexLock lock(client->Mutex());
    // Set only with the mutex held; otherwise the read callback could run to its end before the
    // close.
    send = true;
    ASSERT_TRUE(zeltest::waitFor(aRunnerWaitsForALock));
    EXPECT_EQ(client->Close(), vutil::kOk);
  }
  // The blocked callback has now taken the mutex and returned, so the empty recorder below is
  // conclusive.
  ASSERT_TRUE(zeltest::waitFor(everyRunnerIsIdle));
  done = true;
  EXPECT_EQ(recorder.Data(), "");
  EXPECT_EQ(recorder.Offers(), 0);
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST_F(TcpClientTest, PeerResetDuringLargeWriteLeavesProcessAlive) {
  LoopbackListener server("127.0.0.1", [](int fd) {
    char chunk[65536];
    size_t total = 0;
    // Reads 256 KiB of the 16 MiB sent, so much of the data is still unsent when the reset comes.
    while (total < 256 * 1024) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    linger hard{1, 0};  // close with a reset while the client still writes
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  Recorder recorder;
  auto client = MakeClient(recorder);
  ASSERT_EQ(client->Connect("127.0.0.1", server.port()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder.connected.load(); }));
  const std::string big(16 * 1024 * 1024, 'x');
  // Send accepts the whole buffer at once, far more than the peer will read; the rest is written
  // later on the runner.
  ASSERT_EQ(client->Send(big.data(), static_cast<int>(big.size())).value(), static_cast<int>(big.size()));
  ASSERT_TRUE(recorder.WaitError());
  const int code = recorder.Errors().front();
  // Timing decides how the client first notices the reset, so either code is accepted.
  EXPECT_TRUE(code == vutil::kErrConnectionClosed || code == vutil::kErrConnectionBroken) << code;
  // Still here: no SIGPIPE ended the process. A second client still works.
  LoopbackListener echo("127.0.0.1", echoScript);
  Recorder second;
  auto again = MakeClient(second);
  ASSERT_EQ(again->Connect("127.0.0.1", echo.port()), vutil::kOk);
  again->Send("ok", 2);
  EXPECT_TRUE(zeltest::waitFor([&] { return second.Data() == "ok"; }));
}

}  // namespace
}  // namespace vnet::aio
