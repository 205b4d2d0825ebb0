// The frame end to end over loopback: a minimal raw-socket transport placed
// on real runners, its callbacks, and the network layer's stop and restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/tests/raw_transport.h"
#include "net/aio/tests/tcp_test_peers.h"
#include "net/aio/transport.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using test::RawClient;
using test::RawManager;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyAioManagers();
    createAioManagers();
  }
  void TearDown() override {
    destroyAioManagers();
    createAioManagers();
  }
};

// Whether the instance mutex is held at this moment by some thread: probed
// from a thread of its own, since the mutex is recursive.
bool heldElsewhere(Instance& instance) {
  bool locked = false;
  std::thread([&] {
    if (instance.Mutex().TryLock()) {
      instance.Mutex().Unlock();
    } else {
      locked = true;
    }
  }).join();
  return locked;
}

struct Observed {
  std::mutex mutex;
  std::vector<std::string> events;
  std::string data;
  bool allOnRunner = true;
  bool allUnderMutex = true;
  void Note(const std::string& what, Instance& instance, std::thread::id runner) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(what);
    if (std::this_thread::get_id() != runner) allOnRunner = false;
    if (!heldElsewhere(instance)) allUnderMutex = false;
  }
  bool Has(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& e : events) {
      if (e == what) return true;
    }
    return false;
  }
};

TEST_F(TransportTest, FiveCallbacksRunOnTheRunnerThreadUnderTheInstanceMutex) {
  test::KernelListener listener;
  auto client = RawClient::Create();
  auto runner = RunnerPool::Instance().GetRunner("signal", client->Context()->runnerIndex.load());
  ASSERT_TRUE(runner.ok());
  std::thread::id runnerThread = runner.value()->ThreadId();
  Observed seen;
  Instance& self = *client;

  InstanceCallbacks callbacks;
  callbacks.onConnected = [&] { seen.Note("connected", self, runnerThread); };
  callbacks.onWritable = [&] { seen.Note("writable", self, runnerThread); };
  callbacks.onData = [&](const char* data, int length) {
    seen.Note("data", self, runnerThread);
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.data.append(data, static_cast<size_t>(length));
    return length;
  };
  callbacks.onError = [&](int code) { seen.Note("error " + std::to_string(code), self, runnerThread); };
  client->SetCallbacks(callbacks);

  ASSERT_EQ(client->Connect("127.0.0.1", listener.port()), 0);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(client->Send("ping", 4).ok());
  ASSERT_EQ(::write(peer, "pong", 4), 4);
  ASSERT_TRUE(zeltest::waitFor([&] { return seen.Has("connected") && seen.Has("writable") && seen.Has("data"); }));

  // The receive-buffer path: bytes land in the ring, onBufferedData decides.
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(ring->Allocate(64));
  client->SetReceiveBuffer(ring);
  callbacks.onBufferedData = [&](std::shared_ptr<vutil::container::SystemBuffer> buffer, char*, int length) {
    buffer->CommitWrite(length);
    seen.Note("buffered", self, runnerThread);  // after the commit the test checks
    return length;
  };
  client->SetCallbacks(callbacks);
  ASSERT_EQ(::write(peer, "ring", 4), 4);
  ASSERT_TRUE(zeltest::waitFor([&] { return seen.Has("buffered"); }));
  EXPECT_EQ(ring->Size(), 4);

  ::close(peer);  // end of stream: reported, and the client closes itself
  ASSERT_TRUE(zeltest::waitFor([&] { return seen.Has("error -600111"); }));
  EXPECT_TRUE(seen.allOnRunner);
  EXPECT_TRUE(seen.allUnderMutex);
  EXPECT_EQ(seen.data, "pong");
  EXPECT_EQ(RawManager::Instance().FindContext(client.get()), nullptr);
  EXPECT_EQ(client->Connect("127.0.0.1", listener.port()), vutil::kErrNoContext);
}

// After the network layer is destroyed and created again, new clients work
// again on runners with the same names; clients from before have lost their
// runner, and clients made while it was down were never placed.
TEST_F(TransportTest, ConnectionsWorkAgainAfterDestroyAndCreate) {
  test::KernelListener listener;
  auto before = RawClient::Create();
  EXPECT_EQ(before->Context()->runnerIndex.load(), 0);

  destroyAioManagers();
  auto during = RawClient::Create();
  EXPECT_EQ(during->Connect("127.0.0.1", listener.port()), vutil::kErrPoolStopped);
  EXPECT_EQ(before->Connect("127.0.0.1", listener.port()), vutil::kErrRunnerNotFound);

  createAioManagers();
  EXPECT_EQ(before->Connect("127.0.0.1", listener.port()), vutil::kErrRunnerNotFound);
  EXPECT_EQ(during->Connect("127.0.0.1", listener.port()), vutil::kErrPoolStopped);

  auto after = RawClient::Create();
  std::promise<std::string> got;
  std::once_flag once;
  InstanceCallbacks callbacks;
  callbacks.onData = [&](const char* data, int length) {
    std::call_once(once, [&] { got.set_value(std::string(data, static_cast<size_t>(length))); });
    return length;
  };
  after->SetCallbacks(callbacks);
  ASSERT_EQ(after->Connect("127.0.0.1", listener.port()), 0);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "again", 5), 5);
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "again");
  EXPECT_EQ(RunnerPool::Instance().SnapshotForTesting("signal").at(0).name, "AIO-signal-0");
  // Only the live client is counted on the new runner; closing the old ones
  // must not take its place away.
  before->Close();
  during->Close();
  EXPECT_EQ(RunnerPool::Instance().SnapshotForTesting("signal").at(0).instanceCount, 1u);
  ::close(peer);
}

// Closing and creating clients moves the counts; the registry keeps the
// first context of an instance.
TEST_F(TransportTest, RegisterAndUnregisterKeepTheCounts) {
  auto a = RawClient::Create();
  auto b = RawClient::Create();
  EXPECT_EQ(RunnerPool::Instance().SnapshotForTesting("signal").at(0).instanceCount, 2u);
  auto first = RawManager::Instance().FindContext(a.get());
  RawManager::Instance().Register(a, std::make_shared<test::RawContext>(), makeSignalRunnerSpec());
  EXPECT_EQ(RawManager::Instance().FindContext(a.get()), first);
  EXPECT_EQ(RunnerPool::Instance().SnapshotForTesting("signal").at(0).instanceCount, 2u);
  RawManager::Instance().Register(a, nullptr, makeSignalRunnerSpec());  // logged, ignored

  EXPECT_EQ(a->Close(), 0);
  EXPECT_EQ(first->state.load(), ContextState::kReleased);
  EXPECT_EQ(a->Close(), 0);  // not registered any more: still success
  EXPECT_EQ(RunnerPool::Instance().SnapshotForTesting("signal").at(0).instanceCount, 1u);
  b.reset();  // the destructor unregisters too
  EXPECT_EQ(RunnerPool::Instance().SnapshotForTesting("signal").at(0).instanceCount, 0u);
}

// A retiring runner may be inside a callback that waits for the registry
// mutex. The placement that retires it joins it only once the registry is
// released, so both finish.
TEST_F(TransportTest, RetiringARunnerBusyOnTheRegistryDoesNotDeadlock) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use(clock);
  clock.AdvanceMs(1);
  RunnerSpec runnerSpec{"retire", 1};
  auto a = RawClient::Create(runnerSpec);  // runner 0
  auto b = RawClient::Create(runnerSpec);  // runner 1
  auto runner1 = RunnerPool::Instance().GetRunner("retire", 1);
  ASSERT_TRUE(runner1.ok());
  auto base1 = runner1.value()->EventBase();
  b.reset();  // runner 1 idle
  a.reset();  // runner 0 has room
  clock.AdvanceMs(12001);
  auto c = RawClient::Create(runnerSpec);  // marks runner 1
  ASSERT_EQ(RunnerPool::Instance().SnapshotForTesting("retire")[1].state, kRunnerStopRequested);
  c.reset();

  // Runner 1 keeps taking the registry mutex until its retirement is under
  // way; a join under that mutex could never end.
  std::atomic<bool> started{false};
  ASSERT_EQ(event_base_once(
                base1.get(), -1, EV_TIMEOUT,
                [](evutil_socket_t, short, void* arg) {
                  static_cast<std::atomic<bool>*>(arg)->store(true);
                  while (RunnerPool::Instance().SnapshotForTesting("retire")[1].state != kRunnerNotRunning) {
                    RawManager::Instance().FindContext(nullptr);
                  }
                },
                &started, nullptr),
            0);
  ASSERT_TRUE(zeltest::waitFor([&] { return started.load(); }));
  auto placed = std::async(std::launch::async, [&] { return RawClient::Create(runnerSpec); });
  if (placed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "placement deadlocked with the retiring runner";
    std::_Exit(1);
  }
  auto d = placed.get();
  auto snapshot = RunnerPool::Instance().SnapshotForTesting("retire");
  EXPECT_EQ(snapshot[1].state, kRunnerNotRunning);
  EXPECT_FALSE(snapshot[1].hasThread);
  EXPECT_EQ(snapshot[0].instanceCount, 1u);
}

}  // namespace
}  // namespace vnet::aio
