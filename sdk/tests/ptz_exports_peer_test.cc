// The PTZ motion and preset exports against the simulated platform.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"
#include "sdk/tests/sdk_sim.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::fetchWith;
using test::kCamera;
using test::kRecorder;

// Motions and presets are driven through the C exports and judged twice, by the code of the
// callback and by what the simulated camera holds afterwards. The steps of a test build on one
// another.
class PtzExportsPeerTest : public test::SdkSimTest {
 protected:
  // For exports where only the code matters: the reader is empty and the delivered data is
  // ignored. fetchWith also expects a positive identifier, so a call that is refused at once with
  // -1 fails the test here.
  static int32_t Code(const std::function<int32_t(ZELSDKCallback)>& call) { return fetchWith(call, {}).code; }

  // (id, name, readOnly) of each preset, in the answer's order.
  static std::vector<std::tuple<std::string, std::string, bool>> Presets(const char* qrCode, int32_t* code) {
    // Filled only by a successful callback, with strings copied out of the records while they are
    // still valid. A failure leaves it empty, so callers check the code to tell a failure from a
    // camera without presets.
    std::vector<std::tuple<std::string, std::string, bool>> presets;
    *code = fetchWith([&](ZELSDKCallback cb) { return ZELSDKGetAllPresets(nullptr, cb, qrCode, "", 1); },
                      [&](void* data) {
                        const auto* list = static_cast<const ZELSDKList*>(data);
                        const auto* items = static_cast<const ZELSDKPresetInfo*>(list->items);
                        for (int32_t i = 0; i < list->count; ++i) {
                          presets.emplace_back(items[i].presetId, items[i].name, items[i].readOnly);
                        }
                      })
                .code;
    return presets;
  }
};

TEST_F(PtzExportsPeerTest, PresetsAreListedStoredVisitedAndDeleted) {
  using Preset = std::tuple<std::string, std::string, bool>;
  int32_t code = 99;
  EXPECT_EQ(Presets(kCamera, &code), (std::vector<Preset>{{"1", "Gate", false}, {"2", "Street", true}}));
  EXPECT_EQ(code, 0);

  // The empty preset id asks for a new preset. The platform numbers it itself, and the next
  // listing shows it as "3".
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKOperatePreset(nullptr, cb, kCamera, "", 1, "", 0, "Dock"); }), 0);
  // Override is 5 here, not 1: a value other than zero is enough to overwrite. Preset "1" takes
  // the new name and keeps its place in the list.
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKOperatePreset(nullptr, cb, kCamera, "", 1, "1", 5, "Gate 2"); }),
            0);
  EXPECT_EQ(Presets(kCamera, &code),
            (std::vector<Preset>{{"1", "Gate 2", false}, {"2", "Street", true}, {"3", "Dock", false}}));
  // Not overriding an existing preset is refused, as is overwriting a read-only one.
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKOperatePreset(nullptr, cb, kCamera, "", 1, "1", 0, "X"); }),
            -20107);
  // Preset "2" is read-only in the listing above, so even override 1 does not help.
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKOperatePreset(nullptr, cb, kCamera, "", 1, "2", 1, "X"); }),
            -20107);

  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKExecutePreset(nullptr, cb, kCamera, "", 1, "3"); }), 0);
  // The camera's whole motion object is compared, so the visit must leave the preset's id and no
  // other member.
  EXPECT_EQ(Camera()["ptzMotion"], json({{"preset", "3"}}));
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKDeletePreset(nullptr, cb, kCamera, "", 1, "3"); }), 0);
  // The read-only preset cannot be deleted either. With "3" gone, "1" and "2" are the two that
  // must remain.
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKDeletePreset(nullptr, cb, kCamera, "", 1, "2"); }), -20107);
  EXPECT_EQ(Presets(kCamera, &code).size(), 2u);

  // This emptiness comes from a refusal, not from an empty list, as the code checked next shows.
  EXPECT_TRUE(Presets(kRecorder, &code).empty());
  EXPECT_EQ(code, -20107);  // no PTZ
}

TEST_F(PtzExportsPeerTest, MotionReachesTheDevice) {
  struct Case {
    int direction;
    int speed;
    json motion;
  };
  // A speed of 0 is held as null, while a direction of 0 stays 0, so the second case tells the two
  // zeros apart.
  const Case cases[] = {{3, 5, {{"direction", 3}, {"speed", 5}}}, {0, 0, {{"direction", 0}, {"speed", nullptr}}}};
  for (const Case& c : cases) {
    ASSERT_EQ(
        Code([&](ZELSDKCallback cb) { return ZELSDKPtzMotionCtrl(nullptr, cb, kCamera, "", 1, c.direction, c.speed); }),
        0);
    EXPECT_EQ(Camera()["ptzMotion"], c.motion);
  }
  // The reset replaces the motion left by the loop; the comparison would fail if direction or
  // speed were still there.
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKResetPtzPosition(nullptr, cb, kCamera, "", 1); }), 0);
  EXPECT_EQ(Camera()["ptzMotion"], json({{"reset", true}}));
  // The platform judges the numbers.
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKPtzMotionCtrl(nullptr, cb, kCamera, "", 1, 99, 1); }), -20107);
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKResetPtzPosition(nullptr, cb, kRecorder, "", 1); }), -20107);
}

}  // namespace
}  // namespace vsdk
