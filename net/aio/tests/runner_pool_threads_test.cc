// Placement, retirement, stop and restart of the runner pool, with real
// runner threads and the steady clock driven by hand.
#include "net/aio/runner_pool.h"

#include <event2/event.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "platform/signals.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

class RunnerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyAioManagers();  // an empty pool for every test
    createAioManagers();
  }
  void TearDown() override {
    pool().SetStartHookForTesting(nullptr);
    pool().SetLoopHookForTesting(nullptr);
    destroyAioManagers();
    createAioManagers();
  }
  static RunnerPool& pool() { return RunnerPool::Instance(); }

  // Places n instances of runnerSpec and returns their indexes.
  static std::vector<uint64_t> Place(const RunnerSpec& runnerSpec, int n) {
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(pool().Assign(runnerSpec));
      pool().JoinRetired();
    }
    return out;
  }
  static std::shared_ptr<Runner> RunnerAt(const std::string& kind, int64_t index) {
    auto r = pool().GetRunner(kind, index);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : nullptr;
  }
};

// Runs fn on the runner's loop thread and waits for it.
template <typename Fn>
void runOn(Runner& runner, Fn fn) {
  auto base = runner.EventBase();
  ASSERT_TRUE(base);
  std::promise<void> done;
  struct Call {
    Fn* fn;
    std::promise<void>* done;
  } call{&fn, &done};
  ASSERT_EQ(event_base_once(
                base.get(), -1, EV_TIMEOUT,
                [](evutil_socket_t, short, void* arg) {
                  auto* c = static_cast<Call*>(arg);
                  (*c->fn)();
                  c->done->set_value();
                },
                &call, nullptr),
            0);
  done.get_future().wait();
}

TEST_F(RunnerPoolTest, SixtyFourPerRunnerThenANewRunnerWithTheNextName) {
  auto runnerSpec = makeSignalRunnerSpec();
  EXPECT_EQ(runnerSpec.kind, "signal");
  EXPECT_EQ(runnerSpec.maxInstancesPerRunner, 64u);
  auto indexes = Place(runnerSpec, 65);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(indexes[static_cast<size_t>(i)], 0u) << i;
  EXPECT_EQ(indexes[64], 1u);

  auto snapshot = pool().SnapshotForTesting("signal");
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].name, "AIO-signal-0");
  EXPECT_EQ(snapshot[0].instanceCount, 64u);
  EXPECT_EQ(snapshot[1].name, "AIO-signal-1");
  EXPECT_EQ(snapshot[1].instanceCount, 1u);

  // The threads carry those names, and run the runner's events.
  for (int64_t i = 0; i < 2; ++i) {
    auto runner = RunnerAt("signal", i);
    ASSERT_TRUE(runner);
    std::string name;
    std::thread::id id;
    runOn(*runner, [&] {
      name = zeltest::currentThreadName();
      id = std::this_thread::get_id();
    });
    EXPECT_EQ(name, "AIO-signal-" + std::to_string(i));
    EXPECT_EQ(id, runner->ThreadId());
    EXPECT_NE(id, std::this_thread::get_id());
  }

  // Room on runner 0 again: the next placement goes there, although runner 1
  // is emptier.
  RunnerAt("signal", 0)->ReleaseInstance();
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);

  // Kinds never share runners; the stream kind holds 200.
  auto stream = makeStreamRunnerSpec();
  EXPECT_EQ(stream.kind, "stream");
  EXPECT_EQ(stream.maxInstancesPerRunner, 200u);
  EXPECT_EQ(pool().Assign(stream), 0u);
  EXPECT_EQ(pool().SnapshotForTesting("stream").at(0).name, "AIO-stream-0");
}

// An empty runner behind a runner with room: more than 12000 ms idle marks it
// at the next placement, the placement after joins it, and it comes back
// under the same name when it is needed again.
TEST_F(RunnerPoolTest, IdleRunnerIsMarkedThenJoinedThenRestartedUnderItsName) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use(clock);
  clock.AdvanceMs(1000);
  RunnerSpec runnerSpec{"idle", 2};
  Place(runnerSpec, 3);  // runner 0 full, runner 1 holds one
  auto runner1 = RunnerAt("idle", 1);
  auto runner0 = RunnerAt("idle", 0);
  ASSERT_TRUE(runner1 && runner0);
  runner1->ReleaseInstance();  // runner 1 empty from now
  runner0->ReleaseInstance();  // runner 0 has room: placements land there

  clock.AdvanceMs(12000);  // exactly 12000: not enough
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);
  pool().JoinRetired();
  EXPECT_EQ(pool().SnapshotForTesting("idle")[1].state, kRunnerRunning);

  runner0->ReleaseInstance();
  clock.AdvanceMs(1);  // 12001
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);
  pool().JoinRetired();
  auto marked = pool().SnapshotForTesting("idle")[1];
  EXPECT_EQ(marked.state, kRunnerStopRequested);
  EXPECT_TRUE(marked.hasThread);  // still looping until the next placement
  EXPECT_EQ(pool().GetRunner("idle", 1).error(), vutil::kErrRunnerNotFound);

  runner0->ReleaseInstance();
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);  // joins runner 1 on the way
  pool().JoinRetired();
  auto joined = pool().SnapshotForTesting("idle")[1];
  EXPECT_EQ(joined.state, kRunnerNotRunning);
  EXPECT_FALSE(joined.hasThread);
  EXPECT_FALSE(joined.hasEventBase);

  // Runner 0 is full now: runner 1 starts again under its old name.
  EXPECT_EQ(pool().Assign(runnerSpec), 1u);
  auto restarted = RunnerAt("idle", 1);
  ASSERT_TRUE(restarted);
  std::string name;
  runOn(*restarted, [&] { name = zeltest::currentThreadName(); });
  EXPECT_EQ(name, "AIO-idle-1");

  // Runner 0, the first with room, is never marked however long it idles.
  runner0->ReleaseInstance();
  runner0->ReleaseInstance();
  clock.AdvanceMs(60000);
  Place(runnerSpec, 1);
  EXPECT_EQ(pool().SnapshotForTesting("idle")[0].state, kRunnerRunning);
}

TEST_F(RunnerPoolTest, StoppedPoolRefusesUntilRestarted) {
  auto runnerSpec = makeSignalRunnerSpec();
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);
  EXPECT_EQ(pool().GetRunner("signal", 1).error(), vutil::kErrRunnerNotFound);  // past the end
  EXPECT_EQ(pool().GetRunner("nokind", 0).error(), vutil::kErrRunnerNotFound);

  destroyAioManagers();
  EXPECT_TRUE(pool().IsStopped());
  uint64_t index = pool().Assign(runnerSpec);
  EXPECT_EQ(index, kStoppedIndex);
  EXPECT_EQ(pool().GetRunner("signal", static_cast<int64_t>(index)).error(), vutil::kErrPoolStopped);
  EXPECT_EQ(pool().GetRunner("signal", 0).error(), vutil::kErrRunnerNotFound);  // joined and gone
  EXPECT_TRUE(pool().SnapshotForTesting("signal").empty());

  createAioManagers();
  EXPECT_FALSE(pool().IsStopped());
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);
  auto runner = RunnerAt("signal", 0);
  ASSERT_TRUE(runner);
  std::string name;
  runOn(*runner, [&] { name = zeltest::currentThreadName(); });
  EXPECT_EQ(name, "AIO-signal-0");
}

TEST_F(RunnerPoolTest, ARunnerThatCannotStartIsRefusedAndNotCounted) {
  std::atomic<int> refusals{1};
  pool().SetStartHookForTesting([&](const std::string& name) {
    EXPECT_EQ(name, "AIO-signal-0");
    return refusals.fetch_sub(1) > 0 ? -1 : 0;
  });
  auto runnerSpec = makeSignalRunnerSpec();
  uint64_t failed = pool().Assign(runnerSpec);
  EXPECT_EQ(failed, kStartFailedIndex);
  EXPECT_EQ(pool().GetRunner("signal", static_cast<int64_t>(failed)).error(), vutil::kErrNoNetworkRunner);
  auto snapshot = pool().SnapshotForTesting("signal");
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].instanceCount, 0u);
  EXPECT_EQ(snapshot[0].state, kRunnerNotRunning);
  EXPECT_FALSE(snapshot[0].hasThread);
  EXPECT_EQ(pool().GetRunner("signal", 0).error(), vutil::kErrRunnerNotFound);

  // The next placement tries again and succeeds.
  EXPECT_EQ(pool().Assign(runnerSpec), 0u);
  EXPECT_EQ(pool().SnapshotForTesting("signal")[0].instanceCount, 1u);
  EXPECT_TRUE(pool().GetRunner("signal", 0).ok());
}

// A loop that fails at once is retried only after the back-off: with the
// clock standing still the thread waits instead of spinning.
TEST_F(RunnerPoolTest, AFailingLoopBacksOffInsteadOfSpinning) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use(clock);
  std::atomic<int> passes{0};
  pool().SetLoopHookForTesting([&](event_base*) {
    passes.fetch_add(1);
    return -1;
  });
  ASSERT_EQ(pool().Assign(makeSignalRunnerSpec()), 0u);
  ASSERT_TRUE(zeltest::waitFor([&] { return passes.load() == 1 && clock.WaiterCount() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(passes.load(), 1);
  clock.AdvanceMs(kLoopFailureBackoffMs);
  EXPECT_TRUE(zeltest::waitFor([&] { return passes.load() == 2; }));
  // Stopping wakes the backing-off thread; the join below must not hang.
  destroyAioManagers();
  EXPECT_TRUE(pool().SnapshotForTesting("signal").empty());
}

// libevent and OpenSSL write without MSG_NOSIGNAL; on a runner thread such a
// write to a closed peer fails with EPIPE instead of ending the process. The
// host's own threads and its SIGPIPE disposition stay as they were.
TEST_F(RunnerPoolTest, RunnerThreadsBlockSigpipeWithoutTouchingTheHost) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  ASSERT_EQ(pool().Assign(makeSignalRunnerSpec()), 0u);
  auto runner = RunnerAt("signal", 0);
  ASSERT_TRUE(runner);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  bool blocked = false;
  ssize_t written = 0;
  int error = 0;
  runOn(*runner, [&] {
    blocked = vutil::platform::isSigpipeBlockedOnThisThread();
    written = write(fds[0], "x", 1);
    error = errno;
  });
  close(fds[0]);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
  EXPECT_FALSE(vutil::platform::isSigpipeBlockedOnThisThread());
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace vnet::aio
