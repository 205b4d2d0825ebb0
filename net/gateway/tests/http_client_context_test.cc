#include "net/gateway/http_client_context.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "net/aio/manager.h"
#include "tests/support/test_support.h"

namespace vnet::gateway {
namespace {

using Context = std::shared_ptr<HTTPClientContext>;

class ClientContextPoolTest : public ::testing::Test {
 protected:
  // Ends the exchange of context with keep-alive, leaving it idle.
  void ReleaseKept(const Context& context) {
    context->keepAlive = true;
    pool_.Release(context, false);
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  HTTPClientContextManager pool_{50};
};

TEST_F(ClientContextPoolTest, TheFiftyFirstAcquireWaitsUntilAnExchangeEnds) {
  std::vector<Context> held;
  for (int i = 0; i < 50; ++i) held.push_back(pool_.Acquire("https://a", 443));
  EXPECT_EQ(pool_.Acquire("https://a", 443), nullptr);
  EXPECT_EQ(pool_.Acquire("https://b", 443), nullptr);

  pool_.Release(held[7], true);
  EXPECT_EQ(pool_.count(), 49u);
  EXPECT_EQ(pool_.freeCount(), 1u);
  const Context next = pool_.Acquire("https://b", 443);
  EXPECT_EQ(next, held[7]);  // the reset context from free, now under key b
  EXPECT_EQ(next->host, "https://b");
  EXPECT_EQ(pool_.count(), 50u);
  EXPECT_EQ(pool_.keyCount(), 2u);
}

TEST_F(ClientContextPoolTest, IdleContextsAreReusedUntilTheyExpire) {
  struct Case {
    int64_t idleMs;
    bool reused;
  };
  for (const Case c : {Case{58000, true}, Case{58001, false}}) {
    SCOPED_TRACE(c.idleMs);
    HTTPClientContextManager pool(50);
    const Context first = pool.Acquire("https://a", 443);
    first->keepAlive = true;
    pool.Release(first, false);
    EXPECT_FALSE(first->busy);
    clock_.AdvanceMs(c.idleMs);
    zeltest::LogCapture logs;
    const Context again = pool.Acquire("https://a", 443);
    EXPECT_EQ(again == first, c.reused);
    EXPECT_EQ(logs.Count("has been expired"), c.reused ? 0 : 1);
    EXPECT_TRUE(first->busy);  // in flight again, or expired
    EXPECT_EQ(pool.count(), c.reused ? 1u : 2u);
  }
}

TEST_F(ClientContextPoolTest, AtTheLimitAnIdleContextOfAnotherKeyIsTaken) {
  std::vector<Context> held;
  for (int i = 0; i < 50; ++i) held.push_back(pool_.Acquire("https://a", 443));
  ReleaseKept(held[3]);
  const Context moved = pool_.Acquire("https://b", 8443);
  EXPECT_EQ(moved, held[3]);
  EXPECT_EQ(moved->host, "https://b");
  EXPECT_EQ(moved->port, 8443);
  EXPECT_FALSE(moved->keepAlive);
  EXPECT_EQ(pool_.count(), 50u);
  EXPECT_EQ(pool_.keyCount(), 2u);
}

TEST_F(ClientContextPoolTest, ALateOrRepeatedReleaseChangesNothing) {
  const Context context = pool_.Acquire("https://a", 443);
  const uint64_t firstLease = context->Snapshot().lease;
  ReleaseKept(context);
  // The idle context is handed out again; a release of its first exchange
  // (a transport error after that exchange's response) must not end it.
  ASSERT_EQ(pool_.Acquire("https://a", 443), context);
  pool_.Release(context, true, firstLease);
  EXPECT_TRUE(context->busy);
  EXPECT_EQ(context->host, "https://a");
  EXPECT_EQ(pool_.count(), 1u);

  pool_.Release(context, true, context->Snapshot().lease);
  EXPECT_EQ(pool_.count(), 0u);
  EXPECT_EQ(pool_.keyCount(), 0u);
  zeltest::LogCapture logs;
  pool_.Release(context, true);  // twice
  EXPECT_EQ(logs.Count("{HS}clientContext has been recycled"), 1);
  EXPECT_EQ(pool_.count(), 0u);
  EXPECT_EQ(pool_.freeCount(), 1u);
}

TEST_F(ClientContextPoolTest, RecycleMovesOnlyIdleContextsToFree) {
  const Context busy = pool_.Acquire("https://a", 443);
  const Context idle = pool_.Acquire("https://a", 443);
  const Context expired = pool_.Acquire("https://b", 443);
  const Context idleAlone = pool_.Acquire("https://c", 443);
  ReleaseKept(expired);
  clock_.AdvanceMs(60000);
  EXPECT_EQ(pool_.FindIdle({expired}), nullptr);  // marks it expired
  ReleaseKept(idle);
  ReleaseKept(idleAlone);

  pool_.RecycleAllClients();
  EXPECT_EQ(pool_.count(), 2u);  // busy and expired stay
  EXPECT_EQ(pool_.freeCount(), 2u);
  EXPECT_EQ(pool_.keyCount(), 2u);  // key c went with its only context
  EXPECT_EQ(idle->host, "");
  EXPECT_EQ(expired->host, "https://b");
}

TEST(ClientContext, OnlyALeadingHttpsSchemeSelectsTls) {
  vnet::aio::createAioManagers();
  struct Case {
    const char* host;
    vnet::aio::TransportType type;
  };
  for (const Case c :
       {Case{"https://a.test", vnet::aio::kTransportTls}, Case{"a.test", vnet::aio::kTransportTcp},
        Case{"x.https://a.test", vnet::aio::kTransportTcp}, Case{"http://a.test", vnet::aio::kTransportTcp}}) {
    SCOPED_TRACE(c.host);
    HTTPClientContext context;
    context.host = c.host;
    context.CreateClient();
    ASSERT_TRUE(context.client());
    EXPECT_EQ(context.client()->transportType(), c.type);
  }
}

}  // namespace
}  // namespace vnet::gateway
