// Display settings go straight to the render manager of the window they
// name, from the player as well as the engine; empty records change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/player.h"
#include "media/player/tests/engine_doubles.h"

namespace vmedia::player {
namespace {

using test::Journal;
using test::RecordingListener;

// Notes the display calls the base test double does not record.
class DisplayRenderManager : public test::FakeRenderManager {
 public:
  explicit DisplayRenderManager(Journal& journal) : FakeRenderManager(journal), journal_(journal) {}
  void setScaleMode(int64_t handle, int mode, double ratio) override {
    journal_.Add("scale " + std::to_string(handle) + " " + std::to_string(mode) + " " +
                 std::to_string(static_cast<int>(ratio * 100)) + "%");
  }
  void onPaint(int64_t handle) override { journal_.Add("paint " + std::to_string(handle)); }
  void onSize(int64_t handle) override { journal_.Add("size " + std::to_string(handle)); }
  void setDisplayInfo(int64_t handle, std::shared_ptr<render::DisplayInfo> info) override {
    journal_.Add("info " + std::to_string(handle) + " type " + std::to_string(info ? info->type : -1));
  }
  void setDisplayParam(int64_t handle, std::shared_ptr<render::DisplayParam> param) override {
    journal_.Add("param " + std::to_string(handle) + " mode " + std::to_string(param ? param->displayMode : -1));
  }
  void prepareDisplay(void* window) override {
    journal_.Add("prepare " + std::to_string(reinterpret_cast<intptr_t>(window)));
  }

 private:
  Journal& journal_;
};

std::shared_ptr<render::FishEyeDisplayInfo> fishEye() {
  auto info = std::make_shared<render::FishEyeDisplayInfo>();
  info->type = 1;
  return info;
}

TEST(EngineDisplay, EachSettingReachesTheRenderManagerForItsWindow) {
  Journal journal;
  DisplayRenderManager render(journal);
  ScopedEngineRenderManager scope(render);
  RecordingListener listener(journal);
  auto engine = Engine::Create(&listener);
  render::DisplayParam param;
  param.displayMode = 4;
  struct Row {
    const char* name;
    std::function<bool()> call;
    bool result;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"lens description", [&] { return engine->SetDisplayInfo(fishEye(), 7, 2); }, true, {"info 7 type 1"}},
      {"display mode",
       [&] { return engine->SetDisplayParam(std::make_shared<render::DisplayParam>(param), 7, 2); },
       true,
       {"param 7 mode 4"}},
      {"scale", [&] { return engine->SetScaleMode(3, 1.5, 8, 0); }, true, {"scale 8 3 150%"}},
      {"repaint", [&] { return engine->RepaintWindow(9); }, true, {"paint 9"}},
      {"resize", [&] { return engine->ResizeWindow(9); }, true, {"size 9"}},
      {"no lens description", [&] { return engine->SetDisplayInfo(nullptr, 7, 2); }, false, {}},
      {"no display mode", [&] { return engine->SetDisplayParam(nullptr, 7, 2); }, false, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(), row.result) << row.name;
    EXPECT_EQ(journal.Take(), row.calls) << row.name;
  }
}

TEST(EngineDisplay, ThePlayerPassesItsDisplayCallsThroughWithoutAMessage) {
  Journal journal;
  DisplayRenderManager render(journal);
  ScopedEngineRenderManager scope(render);
  // Never stepped: a posted message would not run, so every call below
  // shows at once only because none is posted.
  auto player = std::make_shared<Player>(false);
  render::DisplayParam param;
  param.displayMode = 6;
  EXPECT_TRUE(player->RefreshWindow(5, 0));
  EXPECT_TRUE(player->ResizeWindow(5, 0));
  EXPECT_TRUE(player->SetDisplayMode(param, 5, 1));
  EXPECT_TRUE(player->SetFishEyeDisplayMode(fishEye(), 5, 1));
  EXPECT_FALSE(player->SetFishEyeDisplayMode(nullptr, 5, 1));
  EXPECT_TRUE(player->SetScaleMode(2, 0.5, 5, 0));
  EXPECT_EQ(journal.Take(),
            (std::vector<std::string>{"paint 5", "size 5", "param 5 mode 6", "info 5 type 1", "scale 5 2 50%"}));
}

// The windows of a start reach the render manager as they arrive, before
// any media does, so that their displays' set-up runs beside the network
// road; render handles are no windows and prepare nothing.
TEST(EngineDisplay, AStartsWindowsPrepareTheirDisplaysBeforeAnyMedia) {
  Journal journal;
  DisplayRenderManager render(journal);
  ScopedEngineRenderManager scope(render);
  RecordingListener listener(journal);
  auto engine = Engine::Create(&listener);
  ASSERT_TRUE(engine->SetRenderHandles(4, {{1, 11}}));
  ASSERT_TRUE(engine->SetChannelParams(4, {{1, 100}}));
  engine->Step();
  EXPECT_EQ(journal.Take(), std::vector<std::string>{"prepare 100"});
}

}  // namespace
}  // namespace vmedia::player
