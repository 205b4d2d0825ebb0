// What an engine leaves behind when it goes: nothing of its queued work,
// its render registrations, or a channel for late task results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/tests/engine_doubles.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using test::FakeRenderManager;
using test::Journal;

TEST(EngineLifetime, QueuedMessagesAreDroppedUnrunAndReleaseTheirCaptures) {
  auto engine = Engine::Create(nullptr);
  auto captured = std::make_shared<std::string>("argument");
  std::weak_ptr<std::string> watch = captured;
  bool ran = false;
  auto message = std::make_shared<Engine::PlayerMsg>();
  message->id = 5;
  message->handler = [&ran, captured] {
    ran = true;
    return -3;
  };
  // The engine is never stepped here, so the message can only leave the queue by the engine's
  // destruction. The later checks depend on that.
  ASSERT_TRUE(engine->PostMessage(std::move(message)));
  ASSERT_TRUE(engine->SetRenderHandles(1, {{0, 8}}));
  // Leaves the handler's by-value copy as the last strong reference, so the weak pointer tells
  // whether the message itself still exists.
  captured.reset();
  EXPECT_FALSE(watch.expired());  // the queue holds it
  engine.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

TEST(EngineLifetime, DestroyingInstancesRemovesTheirRenderRegistrations) {
  Journal journal;
  FakeRenderManager render(journal);
  ScopedEngineRenderManager scope(render);
  auto engine = Engine::Create(nullptr);
  ASSERT_TRUE(engine->SetRenderHandles(1, {{0, 8}, {1, 9}}));
  engine->Step();
  engine.reset();
  std::vector<std::string> calls = journal.Take();
  // Sorted because the test fixes which handles are unregistered, not in what order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"unregister 8", "unregister 9"}));
}

TEST(EngineLifetime, ATaskResultRunsOnTheNextStepWhileTheEngineLivesAndIsDroppedAfter) {
  auto engine = Engine::Create(nullptr);
  // A worker holds the queue only weakly, so it cannot keep it alive; once the engine has gone, a
  // post finds nothing to add to and returns false.
  std::weak_ptr<Engine::TaskCallbackQueue> queue = engine->TaskCallbacks();
  int ran = 0;
  auto make = [&ran](std::shared_ptr<std::string> payload) {
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [&ran, payload](std::shared_ptr<vutil::container::Message>) { ++ran; };
    return message;
  };

  std::thread worker([&] { EXPECT_TRUE(postTaskCallback(queue, make(nullptr))); });
  // Joining first proves that posting alone runs nothing: ran stays 0 until Step calls the
  // callback on this thread.
  worker.join();
  EXPECT_EQ(ran, 0);
  engine->Step();
  EXPECT_EQ(ran, 1);

  // A task still on its worker when the engine goes hands its result to
  // nobody; the result and what it holds are freed on the worker.
  std::promise<void> engineGone;
  auto late = std::make_shared<std::string>("frame");
  std::weak_ptr<std::string> watch = late;
  // The lambda owns its own copy of late and is mutable so that it can move it into the message; a
  // refused message then frees the string before the join.
  std::thread slowWorker([&, late]() mutable {
    engineGone.get_future().wait();
    EXPECT_FALSE(postTaskCallback(queue, make(std::move(late))));
  });
  late.reset();
  engine.reset();
  // Set only after the engine is destroyed, which forces the worker's post to come too late.
  engineGone.set_value();
  slowWorker.join();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ran, 1);
}

TEST(EngineLifetime, AnEmptyTaskCallbackIsDroppedWithALine) {
  zeltest::LogCapture log;
  auto engine = Engine::Create(nullptr);
  // A message without a callback is still accepted by the queue; Step is what finds it empty and
  // logs.
  ASSERT_TRUE(postTaskCallback(engine->TaskCallbacks(), vutil::container::makeCallbackMessage()));
  engine->Step();
  EXPECT_EQ(log.Count("Unknown task callback"), 1);
  EXPECT_TRUE(engine->CanSleep());
}

}  // namespace
}  // namespace vmedia::player
