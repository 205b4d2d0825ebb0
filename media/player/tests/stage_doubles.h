// Scriptable stand-ins for the stages other parts of the player build (the
// processing context, the encode stage and the data out): each answers what
// the test sets and writes its calls into the shared journal, and a test
// fires their events through the engine's listener slots. Plus a fixture
// that wires an engine to the synchronous FakeRenderManager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/player/data_out.h"
#include "media/player/encode.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/process_context.h"
#include "media/player/tests/engine_doubles.h"

namespace vmedia::player::test {

class FakeDataOut : public DataOut {
 public:
  FakeDataOut(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  int32_t SetInputEnd() override {
    journal_.Add(name_ + " InputEnd");
    return 0;
  }
  int32_t Close(bool) override {
    journal_.Add(name_ + " Close");
    return closeAnswer;
  }
  int32_t closeAnswer = 0;

 private:
  Journal& journal_;
  std::string name_;
};

class FakeEncode : public Encode {
 public:
  explicit FakeEncode(Journal& journal) : journal_(journal) {}
  int32_t SetInputEnd() override {
    journal_.Add("encode InputEnd");
    return inputEndAnswer;
  }
  int32_t inputEndAnswer = 0;

 private:
  Journal& journal_;
};

class FakeProcessContext : public ProcessContext {
 public:
  FakeProcessContext(Journal& journal, StatusListener* listener) : ProcessContext(listener), journal_(journal) {}
  int32_t SetInputEnd() override {
    journal_.Add("process InputEnd");
    return inputEndAnswer;
  }
  int32_t Flush() override {
    journal_.Add("process Flush");
    return 0;
  }
  void Stop(bool) override { journal_.Add("process Stop"); }
  bool VideoChainRunning() const override { return videoRunning; }
  void Signal() override { journal_.Add("process Signal"); }
  int32_t inputEndAnswer = 0;
  bool videoRunning = false;

 private:
  Journal& journal_;
};

inline MediaInfo h264Aac() {
  MediaInfo info;
  info.videoCodec = 27;
  info.audio.codec = 86018;
  info.audio.sampleRate = 48000;
  info.audio.channels = 2;
  return info;
}

// A program's streams by codec; a rate and one channel where there is audio.
inline MediaInfo streamsOf(int32_t video, int32_t audio, int32_t rate) {
  MediaInfo info;
  info.videoCodec = video;
  info.audio.codec = audio;
  info.audio.sampleRate = audio == -1 ? 0 : rate;
  info.audio.channels = audio == -1 ? 0 : 1;
  return info;
}

// An engine on a recording listener and the synchronous render manager.
class EngineFixture : public ::testing::Test {
 protected:
  // A play instance of playType with one render handle per program id,
  // its source attached through message 0.
  std::shared_ptr<FakeDataSource> PlayInstance(int32_t dataId, int32_t playType,
                                               const std::unordered_map<int32_t, int64_t>& handles) {
    auto source = std::make_shared<FakeDataSource>(journal_);
    engine_->SetPlayType(playType, dataId);
    engine_->SetRenderHandles(dataId, handles);
    engine_->AttachDataSource(source, 1, dataId);
    engine_->Step();
    return source;
  }
  // The source announces a program: the engine builds its queues and its
  // render program.
  MediaProgram* AddProgram(int32_t dataId, int32_t programId, const MediaInfo& info = h264Aac()) {
    engine_->OnMediaChange(dataId, programId, 1, &info);
    return engine_->FindInstance(dataId)->GetOrCreateProgram(programId, false);
  }
  MediaInstance* Instance(int32_t dataId) { return engine_->FindInstance(dataId); }
  std::vector<std::string> Take() { return journal_.Take(); }

  Journal journal_;
  FakeRenderManager renders_{journal_};
  ScopedEngineRenderManager scope_{renders_};
  RecordingListener listener_{journal_};
  std::shared_ptr<Engine> engine_ = Engine::Create(&listener_);
};

}  // namespace vmedia::player::test
