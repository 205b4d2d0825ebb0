// Kernel events and their "ep" texts, tracked records, and the mapping of
// result codes to categories and finish reasons.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/safe_json.h"
#include "net/statistics/data_event.h"
#include "net/statistics/data_kernel_event_generator.h"
#include "net/statistics/ds_interface.h"
#include "net/statistics/log_records.h"

namespace vnet::statistics {
namespace {

constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

class DataEventTest : public ::testing::Test {
 protected:
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  DataKernelEventGenerator generator_;
  DataEventRecord out_{"", "common", "", {}, 0};
};

TEST_F(DataEventTest, IdsCarryKindSixFromTheFirst) {
  EXPECT_EQ(generator_.Begin("a"), 100663296u);
  EXPECT_EQ(generator_.Begin("b"), 100663297u);
}

TEST_F(DataEventTest, EndWritesPhasesParametersAndDurationInKeyOrder) {
  const uint32_t id = generator_.Begin("Kernel.Preview");
  generator_.TrackPhase(id, false, "GetUrl", 120, 0, "", {});
  // An extra value named like a member takes its place.
  generator_.TrackPhase(id, false, "Buffering", 30, -5, "clip1", {{"ec", "x"}, {"zz", "y"}});
  clock_.AdvanceMs(250);
  ASSERT_TRUE(generator_.End(id, -600101, {{"b", "2"}, {"a", "1"}}, -1, &out_));
  EXPECT_EQ(out_.endParams(),
            R"({"ec":-600101,"es":[{"dt":120,"ec":0,"sn":"GetUrl"},)"
            R"({"clip":"clip1","dt":30,"ec":"x","sn":"Buffering","zz":"y"}],"op":{"a":"1","b":"2"},"td":250})");
  EXPECT_EQ(out_.name(), "Kernel.Preview");
  EXPECT_EQ(out_.category(), "core");
  EXPECT_EQ(out_.id(), id);
  EXPECT_EQ(out_.ToJson().dump(),
            R"({"ct":1704067200000,"dty":"core","eid":"Kernel.Preview","ep":{"ec":-600101,"es":[{"dt":120,"ec":0,)"
            R"("sn":"GetUrl"},{"clip":"clip1","dt":30,"ec":"x","sn":"Buffering","zz":"y"}],"op":{"a":"1","b":"2"},)"
            R"("td":250},"usi":")" +
                std::string(kEmptyMd5) + R"("})");
  // Ended events are forgotten.
  EXPECT_FALSE(generator_.End(id, 0, {}, 0, &out_));
}

TEST_F(DataEventTest, BareEventEndsWithCodeAndDurationOnly) {
  const uint32_t id = generator_.Begin("e");
  clock_.AdvanceMs(40);
  ASSERT_TRUE(generator_.End(id, 0, {}, 0, &out_));
  EXPECT_EQ(out_.endParams(), R"({"ec":0,"td":0})");
}

TEST_F(DataEventTest, ReplacingPhases) {
  auto names = [](const DataEventRecord& record) {
    std::vector<std::string> result;
    auto ep = nlohmann::json::parse(record.endParams());
    for (const auto& phase : ep["es"]) result.push_back(phase["sn"].get<std::string>() + "/" + phase["dt"].dump());
    return result;
  };
  // The later of two phases of the name is replaced and what follows is dropped.
  uint32_t id = generator_.Begin("e");
  for (const char* n : {"A", "B", "A", "C"}) generator_.TrackPhase(id, false, n, 1, 0, "", {});
  generator_.TrackPhase(id, true, "A", 9, 0, "", {});
  ASSERT_TRUE(generator_.End(id, 0, {}, 0, &out_));
  EXPECT_EQ(names(out_), (std::vector<std::string>{"A/1", "B/1", "A/9"}));

  // Replace without a match appends.
  id = generator_.Begin("e");
  generator_.TrackPhase(id, true, "Z", 2, 0, "", {});
  ASSERT_TRUE(generator_.End(id, 0, {}, 0, &out_));
  EXPECT_EQ(names(out_), (std::vector<std::string>{"Z/2"}));

  // Replacing the record itself: End then fails and drops the event.
  id = generator_.Begin("Kernel.Audio");
  generator_.TrackPhase(id, false, "A", 1, 0, "", {});
  generator_.TrackPhase(id, true, "Kernel.Audio", 1, 0, "", {});
  EXPECT_EQ(generator_.RunningCount(), 1u);
  EXPECT_FALSE(generator_.End(id, 0, {}, 0, &out_));
  EXPECT_EQ(generator_.RunningCount(), 0u);
}

TEST_F(DataEventTest, CancelledOrUnknownEventsDoNothing) {
  const uint32_t id = generator_.Begin("e");
  generator_.Cancel(id);
  generator_.TrackPhase(id, false, "A", 1, 0, "", {});
  EXPECT_EQ(generator_.RunningCount(), 0u);
  EXPECT_FALSE(generator_.End(id, 0, {}, 0, &out_));
  EXPECT_FALSE(generator_.End(12345, 0, {}, 0, &out_));
  generator_.Cancel(12345);
}

TEST_F(DataEventTest, TrackedRecordJson) {
  auto record = makeDataEventRecord("click", "common", "/home", {{"k", "v\xff"}}, 7);
  EXPECT_EQ(record->ToJson().dump(), R"({"ct":1704067200000,"dty":"common","eid":"click","ep":{"k":"v)"
                                     "\xEF\xBF\xBD"
                                     R"("},"path":"/home","usi":")" +
                                         std::string(kEmptyMd5) + R"("})");
  // Without path and parameters those members are absent.
  auto bare = makeDataEventRecord("x", "common", "", {}, 0);
  EXPECT_EQ(bare->ToJson().dump(),
            R"({"ct":1704067200000,"dty":"common","eid":"x","usi":")" + std::string(kEmptyMd5) + R"("})");
  // Clone copies everything; a phase is no record.
  DataEventRecord copy("", "", "", {}, 0);
  ASSERT_TRUE(record->Clone(&copy));
  EXPECT_TRUE(copy.Equals(record.get()));
  EXPECT_EQ(copy.ToJson(), record->ToJson());
  DataEventPhase phase("click", 0, 0, "", {});
  EXPECT_FALSE(record->Clone(&phase));
  EXPECT_FALSE(record->Equals(&phase));
  EXPECT_FALSE(record->Clone(nullptr));
}

TEST(ErrorClassification, CategoriesAndFinishReasons) {
  struct Case {
    int32_t code;
    int32_t category;
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, "USER_STOP"},
      {5, 0, "USER_STOP"},
      {-5, 0, "UNKNOW_ERROR"},
      {-9999, 0, "UNKNOW_ERROR"},
      {-10000, 1, "CLOUD_ERROR"},
      {-20000, 1, "CLOUD_ERROR"},
      {-39999, 1, "CLOUD_ERROR"},
      {-40000, 2, "DEV_ERROR"},
      {-50000, 2, "DEV_ERROR"},
      {-79999, 2, "DEV_ERROR"},
      {-80000, 3, "CLOUD_ERROR"},
      {-89999, 3, "CLOUD_ERROR"},
      {-90000, 0, "UNKNOW_ERROR"},
      {-110000, 11, "UNKNOW_ERROR"},
      {-200000, 20, "UNKNOW_ERROR"},
      {-301999, 20, "UNKNOW_ERROR"},
      {-600000, 6000, "APP_ERROR"},
      {-600101, 6001, "NET_ERROR"},
      {-600201, 6002, "APP_ERROR"},
      {-601099, 6010, "APP_ERROR"},
      {-601100, 6011, "UNKNOW_ERROR"},
      {-699999, 6999, "UNKNOW_ERROR"},
      {-700000, 0, "UNKNOW_ERROR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyErrorCode(c.code), (vutil::Error{c.code, c.category})) << c.code;
    EXPECT_EQ(finishReasonFor(c.code), c.reason) << c.code;
  }
}

}  // namespace
}  // namespace vnet::statistics
