// The engine's audio processor message on a play program: each operation
// switches one processor of the program's chain and re-routes the render's
// audio as the chain comes and goes; configuration reaches the chain of the
// program the target names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_aec.h"
#include "media/audio/audio_ns.h"
#include "media/audio/tests/processor_test_util.h"
#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using Entries = std::vector<std::string>;

class EngineAudioProcessTest : public EngineFixture {
 protected:
  void SetUp() override {
    PlayInstance(1, 1, {{0, 11}});
    program_ = AddProgram(1, 0);
    ASSERT_NE(program_, nullptr);
    ASSERT_TRUE(program_->audioFrames);
    renders_.recordControls = true;
    Take();
  }
  ProcessContext* Context() { return engine_->FindProcessContext({1, 0}); }
  std::shared_ptr<avprocess::Processor> InChain(int32_t type) {
    ProcessContext* context = Context();
    if (context == nullptr || !context->ManagerOf(ProcessContext::kAudio)) return nullptr;
    return context->ManagerOf(ProcessContext::kAudio)->GetProcessor(type);
  }
  std::vector<std::string> Updates() {
    std::vector<std::string> updates;
    for (const auto& line : Take()) {
      if (line.rfind("update", 0) == 0) updates.push_back(line);
    }
    return updates;
  }

  const MediaID target_{1, 0, 11};
  MediaProgram* program_ = nullptr;
};

TEST_F(EngineAudioProcessTest, SwitchingProcessorsReroutesTheRenderAudio) {
  struct Step {
    const char* what;
    std::function<bool(Engine&)> post;
    std::vector<int32_t> inChain;  // audio types in the chain afterwards
    bool renderOnChain;
    Entries updates;
  };
  const MediaID target = target_;
  const std::vector<Step> steps = {
      {"NS on", [&](Engine& e) { return e.EnableNS(true, target); }, {1}, true, {"update 11 av"}},
      {"AGC on joins the running chain", [&](Engine& e) { return e.EnableAGC(true, target); }, {1, 5}, true, {}},
      {"VC off, never on", [&](Engine& e) { return e.EnableVC(false, target); }, {1, 5}, true, {}},
      {"NS off, AGC stays", [&](Engine& e) { return e.EnableNS(false, target); }, {5}, true, {}},
      {"AGC off restores the render",
       [&](Engine& e) { return e.EnableAGC(false, target); },
       {},
       false,
       {"update 11 av"}},
      // The emptied chain still counts as running; the render must move
      // back onto its output all the same.
      {"NS on again", [&](Engine& e) { return e.EnableNS(true, target); }, {1}, true, {"update 11 av"}},
      {"NS off again", [&](Engine& e) { return e.EnableNS(false, target); }, {}, false, {"update 11 av"}},
      {"HS by another program id of the handle",
       [&](Engine& e) {
         return e.EnableHS(true, {1, 7, 11});
       },
       {6},
       true,
       {"update 11 av"}},
      {"HS off", [&](Engine& e) { return e.EnableHS(false, target); }, {}, false, {"update 11 av"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.post(*engine_));
    engine_->Step();
    for (int32_t type = 0; type < 7; ++type) {
      const bool expected = std::find(step.inChain.begin(), step.inChain.end(), type) != step.inChain.end();
      EXPECT_EQ(InChain(type) != nullptr, expected) << type;
    }
    ASSERT_NE(Context(), nullptr);
    const auto output = Context()->GetOutputQueue(ProcessContext::kAudio, false);
    EXPECT_EQ(program_->renderAudioFrames, step.renderOnChain ? output : program_->audioFrames);
    EXPECT_EQ(Updates(), step.updates);
  }
}

TEST_F(EngineAudioProcessTest, EchoCancellationHasItsReferenceBeforeItJoins) {
  auto reference = std::make_shared<FrameQueue>(10);
  ASSERT_TRUE(engine_->EnableAEC(true, reference, target_));
  engine_->Step();
  auto first = std::dynamic_pointer_cast<avprocess::AudioAEC>(InChain(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ReferenceQueue(), reference);
  // A second enable hands over a new canceller; the chain keeps one per
  // type, so the first stays.
  ASSERT_TRUE(engine_->EnableAEC(true, std::make_shared<FrameQueue>(10), target_));
  engine_->Step();
  EXPECT_EQ(InChain(0), first);
}

TEST_F(EngineAudioProcessTest, ConfigurationGoesToTheProgramTheTargetNames) {
  ASSERT_TRUE(engine_->EnableNS(true, target_));
  engine_->Step();
  auto ns = std::dynamic_pointer_cast<avprocess::AudioNS>(InChain(1));
  ASSERT_TRUE(ns);
  struct Case {
    MediaID target;
    AudioProcessorConfig config;
    int32_t policy;
  };
  const Case cases[] = {
      {{1, 0, 11}, {1, 2, 0, 0}, 2},
      // By program id when the target has no render handle.
      {{1, 0, 0}, {1, 3, 0, 0}, 3},
      // A handle no program holds: the key {1, -2} has no context.
      {{1, 0, 99}, {1, 1, 0, 0}, 3},
      // Another instance: no context either.
      {{2, 0, 11}, {1, 1, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(engine_->ConfigAudioProcessor(c.config, c.target));
    engine_->Step();
    EXPECT_EQ(ns->NsControl(), c.policy);
  }
  EXPECT_EQ(engine_->FindProcessContext({1, -2}), nullptr);
}

TEST_F(EngineAudioProcessTest, AnAbortingInstanceKeepsTheMessageUntilItIsGone) {
  Instance(1)->aborting = true;
  ASSERT_TRUE(engine_->EnableNS(true, target_));
  engine_->Step();
  EXPECT_EQ(InChain(1), nullptr);
  Instance(1)->aborting = false;
  engine_->Step();
  EXPECT_NE(InChain(1), nullptr);
}

// Frames the chain already put out came off the decoded queue: the render
// plays them before it goes back there, or a switch drops them.
TEST_F(EngineAudioProcessTest, TurningTheLastProcessorOffPlaysWhatTheChainPutOutFirst) {
  ASSERT_TRUE(engine_->EnableNS(true, target_));
  engine_->Step();
  const auto output = Context()->GetOutputQueue(ProcessContext::kAudio, false);
  ASSERT_TRUE(output);
  const std::vector<int16_t> pcm(1024, 300);
  ASSERT_TRUE(avprocess::test::pushPcm(*program_->audioFrames, pcm.data(), 1024, 16000));
  engine_->Step();
  ASSERT_GT(output->Size(), 0);
  Updates();

  ASSERT_TRUE(engine_->EnableNS(false, target_));
  engine_->Step();
  EXPECT_EQ(program_->renderAudioFrames, output);
  EXPECT_EQ(Updates(), Entries{});

  std::vector<int16_t> played;
  avprocess::test::drain(*output, &played);
  EXPECT_FALSE(played.empty());
  engine_->Step();
  EXPECT_EQ(program_->renderAudioFrames, program_->audioFrames);
  EXPECT_EQ(Updates(), Entries{"update 11 av"});
}

}  // namespace
}  // namespace vmedia::player
