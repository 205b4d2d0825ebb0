// Pipe statistics against the simulated statistics server: the started log
// service uploads each device's P2P activity once it is finished, so the
// server's request log shows one activity per device key with its punch
// events (copied from the STUN protocol's log information) and its finish,
// sent when the device's last STUN pipe left the list, eviction included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/build_config.h"
#include "net/p2p/tests/pipes_fixture.h"
#include "net/statistics/log_service.h"
#include "tests/support/sim_process.h"

namespace vnet::npm::testing {
namespace {

using nlohmann::json;

// The simulated platform's CA, made at configure time in the build folder
// two levels above this test program (net/npm/).
std::string simCaDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return (exe.parent_path().parent_path().parent_path() / "sim-ca").string();
}

// A STUN protocol that records its punch as a real one does.
class RecordingStun : public zeltest::FakeStunProtocol {
 public:
  RecordingStun(std::shared_ptr<zeltest::FakeProtocolScript> script, int serial) : FakeStunProtocol(std::move(script)) {
    auto info = std::make_shared<P2PStunLogInfo>();
    info->sessionId = "session-" + std::to_string(serial);
    info->impVersion = 3;
    info->devImpVersion = 2;
    info->role = 1;
    info->tryCount = serial;
    info->appNatType = 5;
    info->devNatType = 3;
    info->punchSupported = 1;
    info->punchSucceeded = 1;
    info->stunServerIp = 0x7F000001;
    info->ackSourceIp = 0x0A000002;
    info->ackSourcePort = 4000 + serial;
    info->appPunchPackets = 7;
    info->devPunchPackets = 9;
    logInfo_ = std::move(info);
  }
};

class RecordingStunFactory : public zeltest::FakeProtocolFactory {
 public:
  std::shared_ptr<vnet::p2p::StunProtocol> CreateStunProtocol(int32_t /*code*/) override {
    auto script = std::make_shared<zeltest::FakeProtocolScript>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      scripts_.push_back(script);
    }
    return std::make_shared<RecordingStun>(std::move(script), ++serial_);
  }
  // The scripts of the STUN protocols made so far, in order.
  std::vector<std::shared_ptr<zeltest::FakeProtocolScript>> Scripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts_;
  }

 private:
  std::atomic<int> serial_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<zeltest::FakeProtocolScript>> scripts_;
};

class PipeStatsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = (dir_.path() / "stats.jsonl").string();
    sim_ = std::make_unique<zeltest::SimProcess>(
        std::vector<std::string>{"stats", "--ca-dir=" + simCaDir(), "--log=" + logPath_});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    vutil::BuildConfig config = vutil::buildConfig();
    config.statistics = {"localhost", sim_->Port("stats")};
    override_ = std::make_unique<vutil::ScopedBuildConfigOverride>(config);
    service_.SetToken("tok");
    ASSERT_EQ(service_.Start(), 0);
  }
  void TearDown() override {
    world_.reset();
    service_.Stop();
    override_.reset();
    sim_.reset();
  }

  // Every upload the server received, in order: the device, its activity
  // and the events it carried.
  struct Upload {
    std::string device;
    json activity;
    std::vector<std::string> events;
  };
  std::vector<Upload> Uploads() {
    std::vector<Upload> found;
    std::map<std::string, std::string> deviceOf;  // activity id -> device, from its first upload
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      json entry = json::parse(line, nullptr, false);
      if (!entry.is_object() || entry["target"] != "/stat") continue;
      json body = json::parse(entry["body"].get<std::string>(), nullptr, false);
      const json& activity = body["data"]["activityInfo"];
      const std::string id = activity["activityID"].get<std::string>();
      if (activity.contains("devices")) deviceOf[id] = activity["devices"][0]["devID"].get<std::string>();
      Upload upload{deviceOf[id], activity, {}};
      for (const auto& event : activity["events"]) upload.events.push_back(event["type"].get<std::string>());
      found.push_back(std::move(upload));
    }
    return found;
  }
  std::string Dump() {
    std::string text;
    for (const auto& u : Uploads()) {
      text += u.device + ":";
      for (const auto& e : u.events) text += " " + e;
      text += ";";
    }
    return text;
  }
  zeltest::ScopedTempDir dir_;
  std::string logPath_;
  std::unique_ptr<zeltest::SimProcess> sim_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> override_;
  vnet::statistics::LogService service_;
  Requester requester_;
  std::unique_ptr<PipeWorld> world_;
};

// Device A, asked for by someone who is not its owner, gets a background
// STUN pipe, which punches; a request then takes it over, so a spare is
// built, which punches too. Device B's pipe evicts A's idle spare (A keeps
// its used pipe). A releases its pipe (kept for reuse); device C's pipe then
// evicts the least recently used one, B's, which was B's last. Stopping the
// manager deletes A's and C's. `between` runs after each step.
void runScenario(PipeWorld& world, Requester& requester, const std::function<void(int step)>& between) {
  auto stunConnected = [&](size_t count) {
    return world.OnManager([&] {
      size_t connected = 0;
      for (size_t i = 0; i < world.Pipes().size(); ++i) {
        connected += world.Pipes().at(i)->connectedKinds() == kKindStunPunch ? 1 : 0;
      }
      return connected >= count;
    });
  };
  world.Request(PipeWorld::Dev(2, "1.1", "1.3", 2, "dev-a"), requester, 0, 1);
  ASSERT_TRUE(zeltest::waitFor([&] { return stunConnected(1); }));
  world.manager->UpdateStunAvailable("dev-a", "", {0}, true, false);
  const int32_t taken = world.Request(PipeWorld::Dev(2, "1.1", "1.3", 2, "dev-a"), requester, 0, 1);
  ASSERT_TRUE(zeltest::waitFor([&] { return stunConnected(2); }));
  EXPECT_EQ(world.Kinds(), (std::vector<int32_t>{1, 1}));
  world.Request(PipeWorld::Dev(2, "1.1", "1.3", 2, "dev-b"), requester);
  ASSERT_TRUE(zeltest::waitFor([&] { return stunConnected(2) && world.Kinds().size() == 2; }));
  world.Settle();
  between(1);
  world.manager->StopPipe(taken, 31);
  world.Settle();
  world.Request(PipeWorld::Dev(2, "1.1", "1.3", 2, "dev-c"), requester);
  ASSERT_TRUE(zeltest::waitFor([&] { return stunConnected(2); }));
  world.Settle();
  between(2);
  world.StopManager();
  between(3);
}

std::vector<std::string> typesOf(const RecordingActivityLog::Activity& activity) {
  std::vector<std::string> types;
  for (const auto& event : activity.events) types.push_back(event->type);
  return types;
}

// The manager's side, exactly: which activities, in which order, with which
// events.
TEST(PipeStatsTest, OneActivityPerDeviceKeyAndAFinishWhenItsLastStunPipeLeaves) {
  Requester requester;
  auto stuns = std::make_shared<RecordingStunFactory>();
  PipeWorld world(5, 2, nullptr, stuns);
  world.Start();
  runScenario(world, requester, [&](int step) {
    const auto activities = world.activities.Snapshot();
    if (step == 1) {
      ASSERT_EQ(activities.size(), 2u);  // A once, though it had two pipes; B
      EXPECT_EQ(typesOf(activities[0]), (std::vector<std::string>{"punch", "punch"}));
      // The evicted spare's protocol was stopped with it; the others run.
      const auto scripts = stuns->Scripts();
      ASSERT_EQ(scripts.size(), 3u);
      EXPECT_TRUE(scripts[1]->WaitUntil([&] {
        for (const auto& call : scripts[1]->calls) {
          if (call == "stop") return true;
        }
        return false;
      }));
      EXPECT_EQ(scripts[0]->CallCount("stop"), 0);
      EXPECT_EQ(scripts[2]->CallCount("stop"), 0);
    } else if (step == 2) {
      ASSERT_EQ(activities.size(), 3u);
      EXPECT_EQ(typesOf(activities[1]), (std::vector<std::string>{"punch", "finish"}));  // B, evicted
      EXPECT_EQ(typesOf(activities[0]).size(), 2u);                                      // A lives on
    }
  });
  const auto activities = world.activities.Snapshot();
  ASSERT_EQ(activities.size(), 3u);
  EXPECT_EQ(activities[0].userType, "role");
  EXPECT_EQ(activities[1].userType, "owner");
  EXPECT_EQ(activities[0].activityType, "p2p");
  EXPECT_EQ(activities[0].deviceId, "dev-a");
  EXPECT_EQ(typesOf(activities[0]), (std::vector<std::string>{"punch", "punch", "finish"}));
  EXPECT_EQ(typesOf(activities[2]), (std::vector<std::string>{"punch", "finish"}));
  auto punch = std::dynamic_pointer_cast<vnet::statistics::EventPunch>(activities[0].events[0]);
  ASSERT_TRUE(punch);
  EXPECT_EQ(punch->sessionId, "session-1");
  EXPECT_EQ(punch->ackSourcePort, 4001);
}

// The same against the simulated server. The service uploads a P2P
// activity's punches as they come; a finish is not uploaded for a P2P
// activity (the service admits it only for the other kinds) but ends it.
TEST_F(PipeStatsPeerTest, PunchesReachTheServerAndFinishesEndTheActivities) {
  world_ = std::make_unique<PipeWorld>(5, 2, &service_, std::make_shared<RecordingStunFactory>());
  world_->Start();
  auto eventsOf = [&](const std::string& device) {
    std::vector<std::string> events;
    for (const auto& upload : Uploads()) {
      if (upload.device == device) events.insert(events.end(), upload.events.begin(), upload.events.end());
    }
    return events;
  };
  const std::vector<std::string> onePunch{"punch"};
  const std::vector<std::string> twoPunches{"punch", "punch"};
  runScenario(*world_, requester_, [&](int step) {
    if (step == 1) {
      ASSERT_TRUE(zeltest::waitFor([&] { return eventsOf("dev-a") == twoPunches && eventsOf("dev-b") == onePunch; }))
          << Dump();
      EXPECT_TRUE(zeltest::waitFor([&] { return service_.ActivityCount() == 2; }));
    } else if (step == 2) {
      ASSERT_TRUE(zeltest::waitFor([&] { return eventsOf("dev-c") == onePunch; })) << Dump();
      EXPECT_TRUE(zeltest::waitFor([&] { return service_.ActivityCount() == 2; }));  // A and C: B ended
    } else if (step == 3) {
      EXPECT_TRUE(zeltest::waitFor([&] { return service_.ActivityCount() == 0; }));
    }
  });
  const auto uploads = Uploads();
  ASSERT_FALSE(uploads.empty());
  const json& first = uploads[0].activity;
  EXPECT_EQ(first["userType"], "role");
  EXPECT_EQ(first["activityType"], "p2p");
  const json& punch = first["events"][0];
  EXPECT_EQ(punch["sessionID"], "session-1");
  EXPECT_EQ(punch["impVersion"], 3);
  EXPECT_EQ(punch["devImpVersion"], 2);
  EXPECT_EQ(punch["tryCount"], 1);
  EXPECT_EQ(punch["appNATType"], 5);
  EXPECT_EQ(punch["devNATType"], 3);
  EXPECT_EQ(punch["stunServerIP"], "127.0.0.1");
  EXPECT_EQ(punch["ackSrcIP"], "10.0.0.2");
  EXPECT_EQ(punch["ackSrcPort"], 4001);
  EXPECT_EQ(punch["appPunchPacketNum"], 7);
  EXPECT_EQ(punch["devPunchPacketNum"], 9);
  EXPECT_EQ(punch["punchSuccess"], 1);
  for (const auto& upload : uploads) {
    for (const auto& type : upload.events) EXPECT_NE(type, "finish");
  }
  std::cout << "server log: " << Dump() << "\n";
}

}  // namespace
}  // namespace vnet::npm::testing
