/*
 * Checks what instances share and what each has for itself, with the two service hooks replaced by
 * doubles that record their calls. Creating an instance passes its client description to the sink
 * and to the pipe manager, and destroying the last live one calls Destroy on the master control
 * once. The fixture installs the doubles before a test creates instances, and each test must
 * destroy all of its own, because the live count spans the whole process. The last test runs
 * creation and destruction on several threads while another keeps posting requests to the pipe
 * manager.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/npm/network_pipe_manager.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/sdk_hooks.h"
#include "sdk/sdk_instance.h"
#include "tests/support/test_support.h"

namespace vsdk {
namespace {

// Keeps the calls in the order they came. Instances may be created on several threads at once, so
// both the writer here and a test reading calls take the mutex.
class RecordingSink : public NetDeviceClientInfoSink {
 public:
  void SetClientInfo(const std::string& osType, const std::string& terminalId) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.emplace_back(osType, terminalId);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
};

class CountingMaster : public MediaMasterThreadControl {
 public:
  // Only counts; the counter is atomic because an instance can be destroyed on any thread.
  void Destroy() override { destroys.fetch_add(1); }
  std::atomic<int> destroys{0};
};

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An instance left over from an earlier test would keep the count above zero, and the destroy
    // counts expected below would never be reached.
    ASSERT_EQ(liveInstanceCount(), 0);
    setNetDeviceClientInfoSink(sink_);
    setMediaMasterThreadControl(master_);
  }
  // The hooks are set through free functions and outlast the fixture, so the doubles are taken out
  // here.
  void TearDown() override {
    setNetDeviceClientInfoSink(nullptr);
    setMediaMasterThreadControl(nullptr);
  }
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<CountingMaster> master_ = std::make_shared<CountingMaster>();
};

TEST_F(InstanceTest, EachInstanceHasItsOwnGuidAndTheNewestReachesTheSharedServices) {
  ZELSDKInstance* first = ZELSDKCreateInstance();
  ZELSDKInstance* second = ZELSDKCreateInstance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::regex guid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  const std::string firstId = first->clientInfo->terminalId;
  const std::string secondId = second->clientInfo->terminalId;
  EXPECT_TRUE(std::regex_match(firstId, guid)) << firstId;
  EXPECT_TRUE(std::regex_match(secondId, guid)) << secondId;
  EXPECT_NE(firstId, secondId);

  // The pipe manager applies the newest description on its own thread.
  auto& pipeManager = vnet::npm::NetworkPipeManager::GetInstance();
  EXPECT_EQ(pipeManager.state(), vnet::npm::NetworkPipeManager::kRunning);
  ASSERT_TRUE(zeltest::waitFor([&] { return pipeManager.ClientInfo().terminalId == secondId; }));
  const vnet::npm::P2PClientInfo p2p = pipeManager.ClientInfo();
  EXPECT_EQ(p2p.appId, "ZELCloudSDK_Windows");
  EXPECT_EQ(p2p.locale, "zh-CN");
  // Waited for separately: the client info having arrived does not show that the user parameters
  // have.
  ASSERT_TRUE(zeltest::waitFor([&] { return pipeManager.UserParams().serviceKey == "service.zelAPICloud"; }));
  EXPECT_NE(pipeManager.UserParams().gateway, nullptr);
  {
    // The block releases the lock before the destroys below call into the library again.
    std::lock_guard<std::mutex> lock(sink_->mutex);
    ASSERT_EQ(sink_->calls.size(), 2u);
    EXPECT_EQ(sink_->calls[0], std::make_pair(std::string("Windows"), firstId));
    EXPECT_EQ(sink_->calls[1], std::make_pair(std::string("Windows"), secondId));
  }

  // Only the last destroy stops what the instances share.
  EXPECT_EQ(ZELSDKDestroyInstance(first), 0);
  EXPECT_EQ(master_->destroys.load(), 0);
  EXPECT_EQ(liveInstanceCount(), 1);
  EXPECT_EQ(ZELSDKDestroyInstance(second), 0);
  EXPECT_EQ(master_->destroys.load(), 1);
  EXPECT_EQ(liveInstanceCount(), 0);
  // Destroying null succeeds and counts as no destroy, so the master's count stays at 1.
  EXPECT_EQ(ZELSDKDestroyInstance(nullptr), 0);
  EXPECT_EQ(master_->destroys.load(), 1);
}

TEST_F(InstanceTest, KeysNeedBothTextsAndAnInstance) {
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  struct Case {
    ZELSDKInstance* instance;
    const char* ak;
    const char* sk;
    int32_t result;
  };
  // Only the first row is complete; the others each lack a key text, as empty or null, or the
  // instance, and must give -1.
  const Case cases[] = {
      {instance, "ak", "sk", 0}, {instance, "", "sk", -1},      {instance, "ak", "", -1},
      {instance, "", "", -1},    {instance, nullptr, "sk", -1}, {nullptr, "ak", "sk", -1},
  };
  for (const Case& c : cases) {
    // Null texts are replaced in the message because streaming a null char pointer is undefined.
    EXPECT_EQ(ZELSDKSetAKSK(c.instance, c.ak, c.sk), c.result)
        << (c.ak ? c.ak : "(null)") << "/" << (c.sk ? c.sk : "(null)");
  }
  ZELSDKDestroyInstance(instance);
}

TEST_F(InstanceTest, CreatingInstancesWhileThePipeManagerWorksIsClean) {
  ZELSDKInstance* anchor = ZELSDKCreateInstance();  // keeps the shared parts up
  auto& pipeManager = vnet::npm::NetworkPipeManager::GetInstance();
  std::atomic<bool> done{false};
  // Shared with the callbacks: the manager may answer after the test moved on.
  auto answered = std::make_shared<std::atomic<int>>(0);
  // A plain int is enough: only the requester writes it, and the test reads it after joining that
  // thread.
  int posted = 0;
  std::thread requester([&] {
    while (!done.load()) {
      auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
      args->callbacks.onResult = [answered](const vnet::npm::PipeResult&) { answered->fetch_add(1); };
      auto device = std::make_shared<vnet::npm::NPMDevParam>();
      device->tryType = vnet::npm::kKindRelay;
      // Counts accepted requests only, since the final check expects exactly one answer for each.
      if (pipeManager.Request(args, device).ok()) ++posted;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> creators;
  for (int t = 0; t < 3; ++t) {
    creators.emplace_back([] {
      for (int i = 0; i < 5; ++i) {
        ZELSDKInstance* instance = ZELSDKCreateInstance();
        ZELSDKSetAKSK(instance, "ak", "sk");
        ZELSDKDestroyInstance(instance);
      }
    });
  }
  // The creators are joined before done is set, so requests keep coming during all 15 create and
  // destroy rounds.
  for (auto& creator : creators) creator.join();
  done.store(true);
  requester.join();
  // With nothing posted, the next check would hold trivially as 0 == 0.
  EXPECT_GT(posted, 0);
  EXPECT_TRUE(zeltest::waitFor([&] { return answered->load() == posted; }));
  // The anchor is the one instance left, so none of the 15 destroys was the last and the master
  // was not yet called.
  EXPECT_EQ(liveInstanceCount(), 1);
  EXPECT_EQ(master_->destroys.load(), 0);
  ZELSDKDestroyInstance(anchor);
  EXPECT_EQ(master_->destroys.load(), 1);
}

}  // namespace
}  // namespace vsdk
