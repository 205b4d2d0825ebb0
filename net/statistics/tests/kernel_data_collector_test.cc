// The start-up trace of a play: stage sequences become phases, End reports
// the parameters, and ends in a stage without a name cancel the event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/statistics/ds_interface.h"
#include "net/statistics/kernel_data_collector.h"

namespace vnet::statistics {
namespace {

struct RecordingSink : DataEventSink {
  void AddRecord(const std::shared_ptr<DataEventRecord>& record) override { records.push_back(record); }
  std::vector<std::shared_ptr<DataEventRecord>> records;
};

struct CountingNotifier : DataEventNotifier {
  void Notify() override { ++count; }
  int count = 0;
};

class KernelCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stage starts of 0 mean "unset": begin away from the clock's origin.
    clock_.AdvanceMs(1000);
    DSInterface::GetInstance().SetSink(sink_);
    DSInterface::GetInstance().SetNotifier(notifier_);
  }
  void TearDown() override {
    DSInterface::GetInstance().SetSink(nullptr);
    DSInterface::GetInstance().SetNotifier(nullptr);
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<CountingNotifier> notifier_ = std::make_shared<CountingNotifier>();
  KernelDataCollector collector_;
};

TEST_F(KernelCollectorTest, PreviewStartUpEndsWithPhasesAndParameters) {
  collector_.SetKind(kKindPreview);
  collector_.Start();
  ASSERT_NE(collector_.eventId(), 0u);
  auto& p = collector_.params();
  p.quality = 2;
  p.p2pConnectionVersion = "1.3";
  p.relayConnectionVersion = "9.9";
  p.streamVersion = "2";
  p.deviceModel = "M";
  p.deviceSoftwareVersion = "5.0";
  p.strategyVersion = "s1";
  collector_.SetGetUrlTime(kStageGetUrl, 0);  // t = 1000
  clock_.AdvanceMs(100);
  collector_.SetGetUrlTime(5, -1);  // closes GetUrl after 100 ms
  clock_.AdvanceMs(50);
  collector_.SetGetUrlTime(kStageBuffering, -2);  // stage 5 has no name: nothing recorded
  clock_.AdvanceMs(30);
  collector_.SetGetUrlTime(kStageReady, 7);  // Buffering covers stage 5 as well: 80 ms
  collector_.SetParams({true, 2, 1, 1050, 1120, 1170});
  collector_.End(0);  // in Ready: no phase for Ready

  ASSERT_EQ(sink_->records.size(), 1u);
  EXPECT_EQ(notifier_->count, 1);
  const auto& record = *sink_->records[0];
  EXPECT_EQ(record.name(), "Kernel.Preview");
  EXPECT_EQ(record.category(), "core");
  EXPECT_EQ(record.endParams(),
            R"({"ec":0,"es":[{"dt":100,"ec":-1,"sn":"GetUrl"},{"dt":80,"ec":7,"sn":"Buffering"}],)"
            R"("op":{"connectionType":"p2p","connectionVersion":"1.3","deviceModel":"M",)"
            R"("deviceSoftwareVersion":"5.0","getFirstDataDt":"50","getSessionDt":"70","preRelayFlag":"1",)"
            R"("punchDt":"50","quality":"hd","retryCount":"1","strategyVersion":"s1","streamVersion":"2"},)"
            R"("td":180})");
  // Idle again with the parameters reset, the kind included.
  EXPECT_EQ(collector_.eventId(), 0u);
  EXPECT_EQ(collector_.params().quality, -1);
  collector_.Start();
  EXPECT_EQ(collector_.eventId(), 0u);
}

TEST_F(KernelCollectorTest, EndInAStageWithoutANameCancels) {
  for (int32_t stage : {0, 5}) {
    const size_t running = kernelEventGenerator().RunningCount();
    collector_.SetKind(kKindPlayback);
    collector_.Start();
    ASSERT_NE(collector_.eventId(), 0u);
    EXPECT_EQ(kernelEventGenerator().RunningCount(), running + 1);
    if (stage != 0) {
      collector_.SetGetUrlTime(kStageGetUrl, 0);
      clock_.AdvanceMs(10);
      collector_.SetGetUrlTime(stage, 0);
    }
    collector_.End(-600101);
    EXPECT_EQ(collector_.eventId(), 0u) << stage;
    EXPECT_EQ(kernelEventGenerator().RunningCount(), running) << stage;
  }
  EXPECT_TRUE(sink_->records.empty());
  EXPECT_EQ(notifier_->count, 0);
}

TEST_F(KernelCollectorTest, StartWithoutKindDoesNothingAndStageChangesNeedAnEvent) {
  collector_.Start();
  EXPECT_EQ(collector_.eventId(), 0u);
  collector_.SetGetUrlTime(kStageGetUrl, 0);
  EXPECT_EQ(collector_.params().getUrlTime, 0);
  collector_.End(0);
  EXPECT_TRUE(sink_->records.empty());
}

TEST_F(KernelCollectorTest, EndInANamedStageRecordsItWithTheEndCode) {
  collector_.SetKind(kKindCloudStorage);
  collector_.Start();
  collector_.SetGetUrlTime(kStageCsIndex, 0);
  clock_.AdvanceMs(25);
  collector_.End(-3);
  ASSERT_EQ(sink_->records.size(), 1u);
  // Cloud storage reports no parameters.
  EXPECT_EQ(sink_->records[0]->endParams(), R"({"ec":-3,"es":[{"dt":25,"ec":-3,"sn":"CSIndex"}],"td":25})");
}

TEST(KernelParams, ParameterMaps) {
  struct Case {
    const char* label;
    KernelDataParams params;
    DataParams expected;
  };
  auto base = [](int32_t kind) {
    KernelDataParams p;
    p.kind = kind;
    return p;
  };
  const DataParams none = {
      {"connectionType", "none"}, {"connectionVersion", ""}, {"deviceModel", ""}, {"deviceSoftwareVersion", ""},
      {"getFirstDataDt", "0"},    {"getSessionDt", "0"},     {"punchDt", "0"},    {"retryCount", "0"},
      {"strategyVersion", ""}};
  auto with = [](DataParams map, const DataParams& more) {
    for (const auto& [k, v] : more) map[k] = v;
    return map;
  };
  KernelDataParams quality1 = base(kKindPreview);
  quality1.quality = 1;
  KernelDataParams playback = base(kKindPlayback);
  playback.playbackVersion = "pb2";
  playback.connectionType = 1;
  playback.relayConnectionVersion = "2.0";
  playback.streamVersion = "s";
  KernelDataParams times = base(kKindAudio);
  times.getUrlTime = 1000;
  times.getSessionTime = 1300;  // no punch: measured from GetUrl
  times.firstDataTime = 1250;   // stamped before the session: not a huge number
  const Case cases[] = {
      {"cloud storage", base(kKindCloudStorage), {}},
      {"quality 1", quality1, with(none, {{"quality", "none"}})},
      {"playback over relay", playback,
       with(none, {{"playbackVersion", "pb2"},
                   {"connectionType", "relay"},
                   {"connectionVersion", "2.0"},
                   {"streamVersion", "s"}})},
      {"times", times, with(none, {{"getSessionDt", "300"}, {"getFirstDataDt", "0"}})},
  };
  for (const Case& c : cases) {
    KernelDataCollector collector;
    collector.params() = c.params;
    EXPECT_EQ(collector.BuildParams(), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace vnet::statistics
