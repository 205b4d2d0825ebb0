/*
 * Checks that a registry holds one bundle per handle, a second registration taking the place of
 * the first, and that a callback may change the registry in the middle of its own notification.
 */
#include "media/render/callback_registry.h"

#include <gtest/gtest.h>

#include <functional>

namespace vmedia::render {
namespace {

struct Bundle {
  std::function<void(int64_t)> fn;
};

TEST(CallbackRegistry, SecondRegistrationReplacesAndUnknownUnregisterChangesNothing) {
  CallbackRegistry<Bundle> registry;
  int first = 0, second = 0;
  EXPECT_EQ(registry.Register(7, {[&](int64_t) { ++first; }}), 1u);
  EXPECT_EQ(registry.Register(7, {[&](int64_t) { ++second; }}), 1u);
  EXPECT_EQ(registry.Unregister(99), 1u);
  registry.Notify(7, [](const Bundle& b) { b.fn(7); });
  registry.Notify(8, [](const Bundle& b) { b.fn(8); });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(CallbackRegistry, CallbackMayUnregisterItsOwnHandle) {
  CallbackRegistry<Bundle> registry;
  int calls = 0;
  registry.Register(3, {[&](int64_t h) {
                      ++calls;
                      registry.Unregister(h);
                    }});
  // The first round removes handle 3 from inside the callback, so the second finds nothing to call
  // and the count stays at 1.
  registry.Notify(3, [](const Bundle& b) { b.fn(3); });
  registry.Notify(3, [](const Bundle& b) { b.fn(3); });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(registry.Size(), 0u);
}

}  // namespace
}  // namespace vmedia::render
