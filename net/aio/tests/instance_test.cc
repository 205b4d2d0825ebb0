// The read path and callbacks of the frame, driven directly (no runner).
#include "net/aio/instance.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"

namespace vnet::aio {
namespace {

// A transport input that keeps what the user did not consume, as every
// transport does: OnRead copies without removing, the caller drops the
// consumed count.
struct QueueContext : InstanceContext {
  std::string input;
  int failWith = 0;
  vutil::Result<int> OnRead(char* buffer, int length) override {
    if (failWith != 0) return vutil::Result<int>::Error(failWith);
    int n = static_cast<int>(input.size()) < length ? static_cast<int>(input.size()) : length;
    input.copy(buffer, static_cast<size_t>(n));
    return vutil::Result<int>::Ok(n);
  }
  // The transport's side of one delivery.
  vutil::Result<int> Deliver(Instance& instance) {
    auto r = instance.ReadOnce(*this, static_cast<int>(input.size()));
    if (r.ok()) input.erase(0, static_cast<size_t>(r.value()));
    return r;
  }
};

class TestClient : public Client {
 public:
  int Connect(const std::string&, int) override { return 0; }
  vutil::Result<int> Send(const char*, int length) override { return vutil::Result<int>::Ok(length); }
  int Close() override {
    ++closes;
    return 0;
  }
  int SetRemainedReadTiming(int64_t) override { return vutil::kErrNoNetworkRunner; }
  int SetReadHighWatermark(int) override { return vutil::kErrNoNetworkRunner; }
  int closes = 0;
};

TEST(InstanceReadOnce, UnconsumedBytesStayQueuedAndComeBackWithNewerOnes) {
  TestClient client;
  QueueContext context;
  std::vector<std::string> seen;
  std::vector<int> take = {0, 3, 100};
  size_t call = 0;
  InstanceCallbacks callbacks;
  callbacks.onData = [&](const char* data, int length) {
    EXPECT_EQ(data[length], '\0');  // the zero byte after the data
    seen.emplace_back(data, static_cast<size_t>(length));
    int n = take[call++];
    return n < length ? n : length;
  };
  client.SetCallbacks(callbacks);

  context.input = "hello";
  EXPECT_EQ(context.Deliver(client).value(), 0);  // nothing consumed: all stays
  EXPECT_EQ(context.input, "hello");
  context.input += " world";
  EXPECT_EQ(context.Deliver(client).value(), 3);
  EXPECT_EQ(context.input, "lo world");
  EXPECT_EQ(context.Deliver(client).value(), 8);
  EXPECT_EQ(context.input, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"hello", "hello world", "lo world"}));

  // Without onData nothing is consumed; an empty read reports 0 and calls
  // nothing.
  client.SetCallbacks(InstanceCallbacks{});
  context.input = "abc";
  EXPECT_EQ(context.Deliver(client).value(), 0);
  EXPECT_EQ(context.input, "abc");
  context.input.clear();
  EXPECT_EQ(context.Deliver(client).value(), 0);

  context.failWith = vutil::kErrReceiveFailed;
  context.input = "x";
  auto failed = context.Deliver(client);
  EXPECT_EQ(failed.error(), vutil::kErrReceiveFailed);
}

TEST(InstanceReadOnce, OneDeliveryCarriesAtMostTheScratchLimitLessOne) {
  TestClient client;
  QueueContext context;
  int delivered = 0;
  InstanceCallbacks callbacks;
  callbacks.onData = [&](const char*, int length) {
    delivered = length;
    return length;
  };
  client.SetCallbacks(callbacks);
  context.input.assign(8388607, 'a');
  EXPECT_EQ(context.Deliver(client).value(), 8388607);
  EXPECT_EQ(delivered, 8388607);
  context.input.assign(8388608, 'b');
  delivered = 0;
  EXPECT_EQ(context.Deliver(client).error(), vutil::kErrReceiveFailed);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(context.input.size(), 8388608u);
}

TEST(InstanceReadOnce, ReceiveBufferPath) {
  TestClient client;
  QueueContext context;
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(ring->Allocate(8));
  client.SetReceiveBuffer(ring);

  // Without onBufferedData the bytes are committed, bounded by the ring's
  // contiguous room (7 of 8), not by the transport's count.
  context.input = "0123456789";
  EXPECT_EQ(context.Deliver(client).value(), 7);
  EXPECT_EQ(ring->Size(), 7);
  EXPECT_EQ(context.input, "789");
  // A full ring reads nothing and commits nothing.
  EXPECT_EQ(context.Deliver(client).value(), 0);
  EXPECT_EQ(context.input, "789");

  // onBufferedData decides what to commit and what the transport drops.
  ASSERT_EQ(ring->Consume(7), std::nullopt);
  InstanceCallbacks callbacks;
  callbacks.onBufferedData = [&](std::shared_ptr<vutil::container::SystemBuffer> buffer, char* data, int length) {
    EXPECT_EQ(buffer, ring);
    EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "7");  // contiguous room to the end of storage
    EXPECT_EQ(buffer->CommitWrite(1), std::nullopt);
    return 1;
  };
  client.SetCallbacks(callbacks);
  EXPECT_EQ(context.Deliver(client).value(), 1);
  EXPECT_EQ(context.input, "89");
  EXPECT_EQ(ring->Size(), 1);
}

TEST(InstanceCallbacks, ReportErrorClosesOnlyWhenAskedAndAllowed) {
  TestClient client;
  std::vector<int> errors;
  InstanceCallbacks callbacks;
  callbacks.onError = [&](int code) { errors.push_back(code); };
  client.SetCallbacks(callbacks);
  client.ReportError(-600111, false);
  EXPECT_EQ(client.closes, 0);
  client.ReportError(-600111, true);
  EXPECT_EQ(client.closes, 1);
  client.autoClose = false;
  client.ReportError(-600117, true);
  EXPECT_EQ(client.closes, 1);
  EXPECT_EQ(errors, (std::vector<int>{-600111, -600111, -600117}));
}

// A callback may replace or clear the callbacks it runs from; it finishes
// with the ones it started with.
TEST(InstanceCallbacks, ACallbackMayClearItsOwnCallbacks) {
  TestClient client;
  QueueContext context;
  int calls = 0;
  InstanceCallbacks callbacks;
  std::string captured = "kept alive by the running call";
  callbacks.onData = [&client, &calls, captured](const char*, int length) {
    client.ClearCallbacks(true);
    ++calls;
    EXPECT_EQ(captured, "kept alive by the running call");
    return length;
  };
  callbacks.onConnected = [&client] { client.SetCallbacks(InstanceCallbacks{}); };
  client.SetCallbacks(callbacks);
  context.input = "a";
  EXPECT_EQ(context.Deliver(client).value(), 1);
  context.input = "b";
  EXPECT_EQ(context.Deliver(client).value(), 0);  // cleared: nothing consumed
  EXPECT_EQ(calls, 1);
  client.OnConnected();  // empty now: skipped
}

}  // namespace
}  // namespace vnet::aio
