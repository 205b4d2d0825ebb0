// Bytes a requester writes into a connected service's send buffer reach
// the protocol at once: the write wakes the manager, which would otherwise
// sleep for the hour its idle context asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "net/p2p/tests/p2p_manager_fixture.h"

namespace vnet::p2p {
namespace {

TEST(P2PWakeTest, AWriteFromAnotherThreadReachesSendWithNoTimerDue) {
  test::ManagerWithFakes harness;
  auto script = harness.factory->Next();
  std::mutex mutex;
  std::string sendThread;
  script->onSend = [&](int32_t) {
    std::lock_guard<std::mutex> lock(mutex);
    sendThread = zeltest::p2pThreadName();
  };
  ASSERT_TRUE(harness.Start());
  auto connected = harness.Connect(test::userParams(), test::relayParams());
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const vnet::npm::P2PResultBack result = connected.get();
  ASSERT_EQ(result.errorCode, 0);
  ASSERT_TRUE(result.sendBuffer);

  std::thread writer([&] { EXPECT_FALSE(result.sendBuffer->Write("cmd", 3).has_value()); });
  writer.join();
  EXPECT_TRUE(script->WaitUntil([&] { return script->sent == "cmd"; }, 10000)) << script->sent;
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(sendThread, "pipeManager");
}

}  // namespace
}  // namespace vnet::p2p
