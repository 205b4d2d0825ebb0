// The started log service against the simulated statistics server: what
// arrives at "/stat" and "/querySwitch", with which headers, how often, and
// the retry of a refused upload once its interval has passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "net/statistics/log_service.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::statistics {
namespace {

using nlohmann::json;

// The simulated platform's CA, made at configure time in the build folder
// two levels above this test program (net/statistics/).
std::string simCaDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return (exe.parent_path().parent_path().parent_path() / "sim-ca").string();
}

std::map<std::string, std::string> headersOf(const json& entry) {
  std::map<std::string, std::string> headers;
  for (const auto& pair : entry["headers"]) headers[pair[0].get<std::string>()] = pair[1].get<std::string>();
  return headers;
}

class LogServicePeerTest : public ::testing::Test {
 protected:
  void StartSim(std::vector<std::string> options) {
    logPath_ = (dir_.path() / "stats.jsonl").string();
    std::vector<std::string> args = {"stats", "--ca-dir=" + simCaDir(), "--log=" + logPath_};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = std::make_unique<zeltest::SimProcess>(args);
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    vutil::BuildConfig config = vutil::buildConfig();
    config.statistics = {"localhost", sim_->Port("stats")};
    override_ = std::make_unique<vutil::ScopedBuildConfigOverride>(config);
  }
  // A manual clock for the test, kept until the service thread that reads
  // it has been joined.
  vutil::ManualClock& UseManualClock() {
    clock_ = std::make_unique<vutil::ManualClock>();
    clockOverride_ = std::make_unique<vutil::ScopedClockOverride>(*clock_);
    return *clock_;
  }
  void TearDown() override {
    service_.Stop();
    clockOverride_.reset();
    clock_.reset();
    override_.reset();
    sim_.reset();
  }

  // Every request the server logged to the path so far.
  std::vector<json> Requests(const std::string& target) {
    std::vector<json> found;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry["target"] == target) found.push_back(entry);
    }
    return found;
  }
  bool WaitRequests(const std::string& target, size_t n) {
    return zeltest::waitFor([&] { return Requests(target).size() >= n; });
  }

  int64_t Register(const std::string& type) {
    int64_t id = 0;
    EXPECT_EQ(service_.RegisterActivity("owner", type, {"dev-1", "fw-2", "model-3", true}, &id), 0);
    return id;
  }

  zeltest::ScopedTempDir dir_;
  std::string logPath_;
  std::unique_ptr<zeltest::SimProcess> sim_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> override_;
  std::unique_ptr<vutil::ManualClock> clock_;
  std::unique_ptr<vutil::ScopedClockOverride> clockOverride_;
  LogService service_;
};

TEST_F(LogServicePeerTest, ActivityAndItsEventsArriveOnceWithTheirHeaders) {
  StartSim({});
  service_.SetClientInfo({"app-1", "pc", "12", "b7", "demo", ""});
  service_.SetNetworkType("ethernet");
  service_.SetToken("tok");
  ASSERT_EQ(service_.Start(), 0);
  EXPECT_EQ(service_.Start(), -1);
  const int64_t id = Register("preview");
  auto first = std::make_shared<EventFirstPlayTime>();
  auto relay = std::make_shared<EventRelay>();
  auto finish = std::make_shared<EventFinish>();
  finish->reason = "USER_STOP";
  for (const auto& event : std::vector<std::shared_ptr<Event>>{first, relay, finish}) {
    ASSERT_EQ(service_.SendEvent(id, event), 0);
  }
  // Finished and uploaded: the activity is gone.
  ASSERT_TRUE(zeltest::waitFor([&] { return service_.ActivityCount() == 0 && Requests("/stat").size() >= 1; }));
  ASSERT_TRUE(zeltest::waitFor([&] {
    size_t events = 0;
    for (const auto& r : Requests("/stat"))
      events += json::parse(r["body"].get<std::string>())["data"]["activityInfo"]["events"].size();
    return events >= 3;
  }));

  // The switch query came first, with its own Host header.
  const auto queries = Requests("/querySwitch");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["body"], R"({"data":null})");
  EXPECT_EQ(headersOf(queries[0])["Host"], "localhost:" + std::to_string(sim_->Port("stats")));
  EXPECT_LT(queries[0]["seq"].get<int>(), Requests("/stat")[0]["seq"].get<int>());

  // Each event exactly once, in order; only the first body describes the activity.
  std::vector<std::string> types;
  const auto uploads = Requests("/stat");
  for (size_t i = 0; i < uploads.size(); ++i) {
    const auto& upload = uploads[i];
    auto headers = headersOf(upload);
    EXPECT_EQ(upload["method"], "POST");
    EXPECT_EQ(headers["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(headers["User-Agent"], "VELTRIX_APP");
    EXPECT_EQ(headers["Connection"], "keep-alive");
    EXPECT_EQ(headers["X-Token"], "tok;tokenType=vmsToken");
    EXPECT_EQ(upload["status"], 200);
    const json body = json::parse(upload["body"].get<std::string>());
    EXPECT_EQ(body["data"]["activityInfo"]["activityID"], std::to_string(id));
    EXPECT_EQ(body["data"]["clientInfo"]["appID"], "app-1");
    EXPECT_EQ(body["data"]["activityInfo"].contains("devices"), i == 0) << i;
    EXPECT_EQ(body["data"]["clientInfo"].contains("model"), i == 0) << i;
    if (i == 0) {
      EXPECT_EQ(body["data"]["activityInfo"]["networkType"], "ethernet local");
    }
    for (const auto& e : body["data"]["activityInfo"]["events"]) types.push_back(e["type"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"firstPlayTime", "relay", "finish"}));
}

TEST_F(LogServicePeerTest, SwitchAnswerDecidesWhatIsAdmittedAndP2PFinishRemovesTheActivity) {
  StartSim({"--switches=firstPlayTime=0"});
  ASSERT_EQ(service_.Start(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return !service_.Switches().firstPlayTime; }));
  const int64_t preview = Register("preview");
  const int64_t p2p = Register("p2p");
  ASSERT_TRUE(zeltest::waitFor([&] { return service_.ActivityCount() == 2; }));
  service_.SendEvent(preview, std::make_shared<EventFirstPlayTime>());
  service_.SendEvent(preview, std::make_shared<EventRelay>());
  // A P2P activity: its finish is never uploaded but ends it.
  service_.SendEvent(p2p, std::make_shared<EventFinish>());
  ASSERT_TRUE(WaitRequests("/stat", 1));
  ASSERT_TRUE(zeltest::waitFor([&] { return service_.ActivityCount() == 1; }));
  const auto uploads = Requests("/stat");
  ASSERT_EQ(uploads.size(), 1u);
  const json events = json::parse(uploads[0]["body"].get<std::string>())["data"]["activityInfo"]["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "relay");
}

TEST_F(LogServicePeerTest, RefusedUploadIsRetriedOnceItsIntervalHasPassed) {
  StartSim({"--fail-stat=1"});
  vutil::ManualClock& clock = UseManualClock();
  clock.AdvanceMs(100);
  ASSERT_EQ(service_.Start(), 0);
  ASSERT_TRUE(WaitRequests("/querySwitch", 1));
  const int64_t id = Register("playback");
  service_.SendEvent(id, std::make_shared<EventFirstPlayTime>());
  ASSERT_TRUE(zeltest::waitFor([&] { return service_.LastRetry().kind != 0; }));
  EXPECT_EQ(service_.LastRetry(), (RetryRecord{1, 1000, 100}));
  ASSERT_EQ(Requests("/stat").size(), 1u);
  EXPECT_EQ(Requests("/stat")[0]["answer"]["error_code"], -20000);

  // Not before the interval is over.
  clock.AdvanceMs(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Requests("/stat").size(), 1u);
  clock.AdvanceMs(1);
  ASSERT_TRUE(WaitRequests("/stat", 2));
  const auto uploads = Requests("/stat");
  EXPECT_EQ(uploads[1]["body"], uploads[0]["body"]);  // the same first upload again
  EXPECT_EQ(uploads[1]["answer"]["error_code"], 0);
  // Accepted: nothing more is sent for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  clock.AdvanceMs(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Requests("/stat").size(), 2u);
}

TEST_F(LogServicePeerTest, ThreeRefusedTriesDropTheEventsButNotTheActivity) {
  StartSim({"--fail-stat=3"});
  vutil::ManualClock& clock = UseManualClock();
  clock.AdvanceMs(100);
  ASSERT_EQ(service_.Start(), 0);
  ASSERT_TRUE(WaitRequests("/querySwitch", 1));
  const int64_t id = Register("playback");
  service_.SendEvent(id, std::make_shared<EventFirstPlayTime>());
  for (size_t tries = 1; tries <= 3; ++tries) {
    ASSERT_TRUE(WaitRequests("/stat", tries));
    ASSERT_TRUE(zeltest::waitFor([&] { return service_.LastRetry().failedAtMs == clock.SteadyMs(); }));
    clock.AdvanceMs(1000);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Requests("/stat").size(), 3u);
  // The activity lives on; its next event goes alone and without the description.
  service_.SendEvent(id, std::make_shared<EventRelay>());
  ASSERT_TRUE(WaitRequests("/stat", 4));
  const json body = json::parse(Requests("/stat")[3]["body"].get<std::string>());
  EXPECT_FALSE(body["data"]["activityInfo"].contains("devices"));
  ASSERT_EQ(body["data"]["activityInfo"]["events"].size(), 1u);
  EXPECT_EQ(body["data"]["activityInfo"]["events"][0]["type"], "relay");
  EXPECT_EQ(Requests("/stat")[3]["answer"]["error_code"], 0);
}

}  // namespace
}  // namespace vnet::statistics
