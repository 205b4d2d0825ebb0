#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "foundation/thread_pool_task.h"
#include "tests/support/test_support.h"

namespace vutil::threads {
namespace {

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The names of the tasks in the order their Run calls began.
class Journal {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class ProbeTask : public ThreadPoolTask {
 public:
  // Asks to run again for its first `reruns` runs.
  ProbeTask(std::string name, Journal* journal, int reruns = 0)
      : name_(std::move(name)), journal_(journal), reruns_(reruns) {}

  int Run() override {
    const int run = ++runs;
    if (journal_ != nullptr) journal_->Add(name_);
    if (onRun) onRun(run);
    return run <= reruns_ ? 1 : 0;
  }
  void Finished() override { ++finished; }

  std::function<void(int run)> onRun;  // set before the push
  std::atomic<int> runs{0};
  std::atomic<int> finished{0};

 private:
  const std::string name_;
  Journal* const journal_;
  const int reruns_;
};

std::shared_ptr<ProbeTask> probe(const std::string& name, Journal* journal = nullptr, int reruns = 0) {
  return std::make_shared<ProbeTask>(name, journal, reruns);
}

// A task that holds its worker until the gate opens.
std::shared_ptr<ProbeTask> blocker(Gate& gate, std::atomic<bool>& started, Journal* journal = nullptr, int reruns = 0) {
  auto task = probe("blocker", journal, reruns);
  task->onRun = [&gate, &started](int run) {
    if (run > 1) return;
    started = true;
    gate.Pass();
  };
  return task;
}

bool finishedOnce(const std::shared_ptr<ProbeTask>& task) {
  return zeltest::waitFor([&] { return task->finished.load() >= 1; });
}

// With one worker, a task that finishes after everything pushed before it
// proves that the pool is past all of them.
void drain(ThreadPool& pool) {
  auto sentinel = probe("sentinel");
  ASSERT_EQ(pool.Push(sentinel), 0);
  ASSERT_TRUE(finishedOnce(sentinel));
}

TEST(ThreadPool, RunsByPriorityThenByArrival) {
  ThreadPool pool(1, 100);
  Journal journal;
  Gate gate;
  std::atomic<bool> started{false};
  ASSERT_EQ(pool.Push(blocker(gate, started, &journal)), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return started.load(); }));

  const struct {
    const char* name;
    int32_t priority;
  } pushes[] = {{"a", 0}, {"b", 5}, {"c", 5}, {"d", 0}, {"e", -3}, {"f", 7}, {"g", 5}, {"h", INT32_MIN}};
  std::vector<std::shared_ptr<ProbeTask>> tasks;
  for (const auto& push : pushes) {
    auto task = probe(push.name, &journal);
    task->SetPriority(push.priority);
    ASSERT_EQ(pool.Push(task), 0);
    tasks.push_back(task);
  }
  gate.Open();
  for (const auto& task : tasks) ASSERT_TRUE(finishedOnce(task));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"blocker", "f", "b", "c", "g", "a", "d", "e", "h"}));
}

TEST(ThreadPool, ARerunGoesBehindTheTasksPushedWhileItRan) {
  ThreadPool pool(1, 100);
  Journal journal;
  auto rerun = probe("rerun", &journal, 1);
  auto x = probe("x", &journal);
  auto y = probe("y", &journal);
  // Pushing from inside Run also shows that Run is called without the
  // pool's lock.
  // The first stamp is read inside the first run: once Push returns, the
  // worker may already have stamped the task anew.
  std::atomic<uint32_t> firstSeq{0};
  rerun->onRun = [&](int run) {
    if (run != 1) return;
    firstSeq = rerun->SeqNum();
    pool.Push(x);
    pool.Push(y);
  };
  ASSERT_EQ(pool.Push(rerun), 0);
  ASSERT_TRUE(finishedOnce(rerun));
  drain(pool);
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"rerun", "x", "y", "rerun"}));
  EXPECT_EQ(rerun->runs.load(), 2);
  EXPECT_EQ(rerun->finished.load(), 1);
  EXPECT_EQ(x->finished.load(), 1);
  EXPECT_EQ(rerun->SeqNum(), y->SeqNum() + 1) << "the rerun is stamped anew";
  EXPECT_NE(rerun->SeqNum(), firstSeq.load());
}

TEST(ThreadPool, ARerunThatFindsTheQueueFullIsFinishedOnce) {
  ThreadPool pool(1, 1);
  Gate gate;
  std::atomic<bool> started{false};
  auto rerun = blocker(gate, started, nullptr, INT_MAX);
  ASSERT_EQ(pool.Push(rerun), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return started.load(); }));
  auto filler = probe("filler");
  ASSERT_EQ(pool.Push(filler), 0);  // the one place is taken now
  gate.Open();
  ASSERT_TRUE(finishedOnce(rerun));
  ASSERT_TRUE(finishedOnce(filler));
  drain(pool);
  EXPECT_EQ(rerun->runs.load(), 1);
  EXPECT_EQ(rerun->finished.load(), 1);
  EXPECT_EQ(filler->runs.load(), 1);
}

TEST(ThreadPool, ACancelledTaskIsFinishedOnceAndNotRunAgain) {
  ThreadPool pool(1, 100);

  // Cancelled while it waits: finished without running.
  Gate gate;
  std::atomic<bool> started{false};
  ASSERT_EQ(pool.Push(blocker(gate, started)), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return started.load(); }));
  auto waiting = probe("waiting");
  ASSERT_EQ(pool.Push(waiting), 0);
  waiting->Cancel();
  gate.Open();

  // Cancelled while it runs: its Run completes, and its request to run
  // again ends in Finished.
  Gate runningGate;
  std::atomic<bool> runningStarted{false};
  auto running = blocker(runningGate, runningStarted, nullptr, INT_MAX);
  ASSERT_EQ(pool.Push(running), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return runningStarted.load(); }));
  running->Cancel();
  runningGate.Open();

  ASSERT_TRUE(finishedOnce(waiting));
  ASSERT_TRUE(finishedOnce(running));
  drain(pool);
  EXPECT_EQ(waiting->runs.load(), 0);
  EXPECT_EQ(waiting->finished.load(), 1);
  EXPECT_EQ(running->runs.load(), 1);
  EXPECT_EQ(running->finished.load(), 1);
  EXPECT_TRUE(running->IsCancelled());
}

TEST(ThreadPool, TheTenThousandAndFirstWaitingTaskIsRefused) {
  constexpr int kMax = 10000;
  ThreadPool pool(1, kMax);
  Journal journal;
  Gate gate;
  std::atomic<bool> started{false};
  ASSERT_EQ(pool.Push(blocker(gate, started)), 0);  // seqNum 0
  ASSERT_TRUE(zeltest::waitFor([&] { return started.load(); }));
  std::vector<std::shared_ptr<ProbeTask>> tasks;
  for (int i = 0; i < kMax; ++i) {
    tasks.push_back(probe(std::to_string(i), &journal));
    ASSERT_EQ(pool.Push(tasks.back()), 0) << i;
  }
  auto refused = probe("refused");
  EXPECT_EQ(pool.Push(refused), ThreadPool::kQueueFull);
  EXPECT_EQ(refused->SeqNum(), static_cast<uint32_t>(kMax + 1)) << "a refused task is still stamped";
  EXPECT_EQ(pool.Push(nullptr), 0) << "null is not refused, even when full";

  gate.Open();
  ASSERT_TRUE(finishedOnce(tasks.back()));
  drain(pool);
  EXPECT_EQ(refused->runs.load(), 0);
  EXPECT_EQ(refused->finished.load(), 0) << "a refused task is left to its caller";
  std::vector<std::string> expected;
  for (int i = 0; i < kMax; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(journal.Names(), expected);
}

TEST(ThreadPool, DegenerateArguments) {
  EXPECT_EQ(ThreadPool(1, 10).Push(nullptr), 0);

  ThreadPool noWorkers(0, 10);  // still gets one worker: its tasks must end
  EXPECT_EQ(noWorkers.ThreadCount(), 1);
  auto task = probe("task");
  ASSERT_EQ(noWorkers.Push(task), 0);
  EXPECT_TRUE(finishedOnce(task));

  for (const int maxTasks : {0, -1}) {
    ThreadPool noRoom(1, maxTasks);
    auto refused = probe("refused");
    EXPECT_EQ(noRoom.Push(refused), ThreadPool::kQueueFull) << maxTasks;
  }
}

TEST(ThreadPool, ArrivalOrderHoldsAcrossTheSequenceNumberWrap) {
  // Two workers and two places. Worker one is held by `held`; worker two by
  // `warmUp`, then by the high-priority `high`, which frees exactly one place
  // once the stamps have wrapped.
  // Declared before the pool, so they outlive the workers that pass them.
  Journal journal;
  Gate heldGate, warmUpGate, highGate;
  std::atomic<bool> heldStarted{false}, warmUpStarted{false}, highStarted{false};
  ThreadPool pool(2, 2);
  ASSERT_EQ(pool.Push(blocker(heldGate, heldStarted)), 0);      // stamp 0
  ASSERT_EQ(pool.Push(blocker(warmUpGate, warmUpStarted)), 0);  // stamp 1
  ASSERT_TRUE(zeltest::waitFor([&] { return heldStarted && warmUpStarted; }));
  auto older = probe("older", &journal);
  ASSERT_EQ(pool.Push(older), 0);  // stamp 2
  auto high = blocker(highGate, highStarted);
  high->SetPriority(1);
  ASSERT_EQ(pool.Push(high), 0);  // stamp 3; the queue is full now

  auto refused = probe("refused");
  uint32_t accepted = 0;
  for (uint32_t i = 4; i < (1u << 24); ++i) {
    if (pool.Push(refused) != ThreadPool::kQueueFull) ++accepted;
  }
  ASSERT_EQ(accepted, 0u);
  warmUpGate.Open();
  ASSERT_TRUE(zeltest::waitFor([&] { return highStarted.load(); }));
  auto newer = probe("newer", &journal);
  ASSERT_EQ(pool.Push(newer), 0);
  EXPECT_EQ(newer->SeqNum(), 0u);
  EXPECT_EQ(older->SeqNum(), 2u);

  heldGate.Open();
  ASSERT_TRUE(finishedOnce(newer));
  highGate.Open();
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"older", "newer"}));
}

TEST(ThreadPool, DestructionFinishesWaitingTasksWithoutRunningThem) {
  auto pool = std::make_unique<ThreadPool>(1, 100);
  Gate gate;
  std::atomic<bool> started{false};
  auto running = blocker(gate, started, nullptr, 1);  // asks for a second run
  ASSERT_EQ(pool->Push(running), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return started.load(); }));
  std::vector<std::shared_ptr<ProbeTask>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(probe("waiting"));
    ASSERT_EQ(pool->Push(waiting.back()), 0);
  }

  // The pool's stop line tells that the destructor has marked it stopping;
  // only then may the running task return.
  std::atomic<bool> stopping{false};
  Log::Instance().SetSinkForTesting([&](std::string_view line) {
    if (line.find("ThreadPool") != std::string_view::npos && line.find("stopping") != std::string_view::npos) {
      stopping = true;
    }
  });
  std::thread destroyer([&] { pool.reset(); });
  const bool sawStop = zeltest::waitFor([&] { return stopping.load(); });
  gate.Open();
  destroyer.join();
  Log::Instance().SetSinkForTesting({});
  ASSERT_TRUE(sawStop);

  EXPECT_EQ(running->runs.load(), 1);
  EXPECT_EQ(running->finished.load(), 1);
  for (const auto& task : waiting) {
    EXPECT_EQ(task->runs.load(), 0);
    EXPECT_EQ(task->finished.load(), 1);
  }
}

TEST(ThreadPool, ManyPushersAndWorkersRunEachTaskAsOftenAsItAsks) {
  constexpr int kPushers = 4;
  constexpr int kEach = 2000;  // 8000 tasks stay below the limit, so no rerun is refused
  std::vector<std::vector<std::shared_ptr<ProbeTask>>> tasks(kPushers);
  {
    ThreadPool pool(8, 10000);
    std::vector<std::thread> pushers;
    for (int p = 0; p < kPushers; ++p) {
      pushers.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          auto task = probe("t", nullptr, i % 4);
          task->SetPriority(i % 3);
          tasks[static_cast<size_t>(p)].push_back(task);
          pool.Push(task);
        }
      });
    }
    for (auto& pusher : pushers) pusher.join();
    for (const auto& part : tasks) {
      for (const auto& task : part) ASSERT_TRUE(finishedOnce(task));
    }
  }
  int wrong = 0;
  for (const auto& part : tasks) {
    for (int i = 0; i < kEach; ++i) {
      const auto& task = part[static_cast<size_t>(i)];
      if (task->runs != i % 4 + 1 || task->finished != 1) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vutil::threads
