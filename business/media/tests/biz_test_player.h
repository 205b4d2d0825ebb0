// The business-player suites' fixtures: a trace that the player's operation
// recorder, the derived player's hooks and the status listener all write
// into in the order things happen, and a derived player whose hooks note
// themselves there.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/media/biz_media_player.h"
#include "media/player/player_operation_recorder.h"

namespace vbusiness::media::test {

class Trace : public vmedia::player::PlayerOperationRecorder {
 public:
  bool OnOperation(const char* name, const std::string& arguments) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(name) + "(" + arguments + ")");
    auto answer = answers_.find(name);
    return answer == answers_.end() || answer->second;
  }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // The engine's answer to every later operation of that name.
  void Answer(const std::string& name, bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[name] = answer;
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(lines_);
  }
  // The lines that start with prefix.
  std::vector<std::string> With(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::map<std::string, bool> answers_;
};

inline std::string hex(uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", bits);
  return text;
}

// A business player on a trace: every engine operation goes to the trace
// instead of an engine, its hooks note themselves, and its status listener
// writes "bit 0x.. <device> <channel> <handle>" lines.
class TracedPlayer : public BizMediaPlayer {
 public:
  explicit TracedPlayer(bool renderCallbacks = false) : BizMediaPlayer(false) {
    renderCallbacksEnabled_ = renderCallbacks;
  }

  static std::shared_ptr<TracedPlayer> Make(std::shared_ptr<Trace> trace, bool renderCallbacks = false) {
    auto player = std::make_shared<TracedPlayer>(renderCallbacks);
    player->trace = trace;
    player->SetOperationRecorder(trace);
    player->SetStatusListener(
        [trace](int32_t bits, bool isTalk, const DeviceMediaID& id, void*, void*) {
          trace->Note("bit " + hex(static_cast<uint32_t>(bits)) + (isTalk ? " talk " : " ") + id.deviceID + " " +
                      std::to_string(id.channelID) + " " + std::to_string(id.renderHandle));
        },
        nullptr);
    return player;
  }

  void createDataSource(const std::vector<DeviceMediaID>& ids, int32_t dataId, int32_t playType) override {
    trace->Note("createDataSource(" + std::to_string(ids.size()) + "," + std::to_string(dataId) + "," +
                std::to_string(playType) + ")");
  }
  void applyDisplayDefaults(int32_t dataId, const std::vector<DeviceMediaID>&) override {
    trace->Note("applyDisplayDefaults(" + std::to_string(dataId) + ")");
  }
  bool checkPlaybackParams(const std::string&) override { return playbackParamsUsable; }
  void stopTalk(int32_t reason) override { trace->Note("stopTalk(" + std::to_string(reason) + ")"); }
  int32_t finishReasonIndex(int32_t code, bool) override { return code == 7 ? 14 : -1; }

  using BizMediaPlayer::HandleStatus;
  using BizMediaPlayer::kernelCollectorsEnabled_;
  using BizMediaPlayer::logCollectorsEnabled_;

  std::shared_ptr<Trace> trace;
  bool playbackParamsUsable = true;
};

inline DeviceMediaID deviceMedia(const std::string& device, int32_t channel, int64_t handle, int64_t window = 0) {
  return DeviceMediaID{device, channel, handle, window, false};
}

}  // namespace vbusiness::media::test
