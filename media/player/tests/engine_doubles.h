// Doubles for the engine's neighbours: a journal that several doubles write
// into (so a test sees their calls in one order), a recording render
// manager, a scriptable data source and a recording engine listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/player/data_source.h"
#include "media/player/engine/engine.h"
#include "media/player/engine/engine_status_listener.h"
#include "media/render/render_manager.h"

namespace vmedia::player::test {

// Doubles that hold a reference to the same journal append to one list, so an expectation can
// check order across them: in "mode 11 1" followed by "status {2,0} {1,0,11}", the first entry
// comes from the render manager and the second from the listener. They keep only the reference, so
// the journal must outlive them.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Taking also empties the list, so each expectation covers just the calls since the previous
  // Take, and a bare Take() discards set-up entries. Swapping under the lock puts an entry added
  // from another thread either in this batch or in the next, never in both.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The order is data id, program id, render handle: {1,0,11} is program 0 of data id 1 on handle
// 11. A report about the instance as a whole reads {1,-1,0}.
inline std::string idText(const MediaID& id) {
  return "{" + std::to_string(id.dataId) + "," + std::to_string(id.programId) + "," + std::to_string(id.renderHandle) +
         "}";
}

// Synchronous: it records the registrations the engine makes and keeps the
// registry of the real manager underneath. With recordControls it also
// records the render controls ("mode <handle> <mode>", "sync <handle>",
// "buffer <handle> <video> <audio>", ...), answers setRenderMode and flush
// as scripted, and fills getRenderStatus from `status`. A test fires the
// render's reports with the notify functions of the base.
class FakeRenderManager : public render::RenderManager {
 public:
  explicit FakeRenderManager(Journal& journal) : journal_(journal) {}
  // Written straight to the journal, so registrations show even while recordControls is false. The
  // call to the base must stay: the base's notify functions need the callbacks it stores.
  void registerStatusCallback(int64_t handle, const render::StatusCallbacks& callbacks) override {
    journal_.Add("register " + std::to_string(handle));
    RenderManager::registerStatusCallback(handle, callbacks);
  }
  void unregisterStatusCallback(int64_t handle) override {
    journal_.Add("unregister " + std::to_string(handle));
    RenderManager::unregisterStatusCallback(handle);
  }

  void addProgram(const render::RenderProgram& p) override { Control("add", p.handle, QueueText(p)); }
  // Like the registrations, this bypasses Control and is recorded whatever recordControls says.
  void snapshot(int64_t handle, const std::string& path, int type) override {
    journal_.Add("render snapshot " + std::to_string(handle) + " " + path + " " + std::to_string(type));
  }
  void updateProgram(const render::RenderProgram& p) override { Control("update", p.handle, QueueText(p)); }
  void stopProgram(int64_t handle) override { Control("stop", handle, ""); }
  // Only modes 4 and 5 have scripted answers; other modes return 0. With stopWhenShownAnswer at
  // -2, mode 5 is journaled as "mode 11 5" and returns -2. The entry is written before the lock is
  // taken, so this mutex and the journal's are not held together.
  int setRenderMode(int64_t handle, unsigned mode) override {
    Control("mode", handle, std::to_string(mode));
    std::lock_guard<std::mutex> lock(mutex_);
    return mode == 4 ? stopNowAnswer : mode == 5 ? stopWhenShownAnswer : 0;
  }
  int flush(int64_t handle) override {
    Control("flush", handle, "");
    return flushAnswer;
  }
  void resetSync(int64_t handle) override { Control("sync", handle, ""); }
  void setFirstPlayPTS(int64_t handle, int64_t pts) override { Control("firstpts", handle, std::to_string(pts)); }
  void setBufferStatus(int64_t handle, int video, int audio) override {
    Control("buffer", handle, std::to_string(video) + " " + std::to_string(audio));
  }
  // The cast cuts the percentage towards zero: 0.5 is recorded as "50%", 0.125 as "12%". Expected
  // strings have to be worked out the same way, here and for the volume.
  void setSyncSpeed(int64_t handle, float speed) override {
    Control("speed", handle, std::to_string(static_cast<int>(speed * 100)) + "%");
  }
  void setVolume(int64_t handle, float volume) override {
    Control("volume", handle, std::to_string(static_cast<int>(volume * 100)) + "%");
  }
  // The report interval is the one field that reaches the journal; a change to another part of the
  // rule leaves the entry the same.
  void setPlayRateRule(int64_t handle, const render::PlayRateRule& rule) override {
    Control("raterule", handle, std::to_string(rule.reportIntervalMs));
  }
  void setStatisticsEnabled(int64_t handle, bool enabled) override {
    Control("statistics", handle, enabled ? "on" : "off");
  }
  // The entry shows that a queue was handed over, not which one; a test that cares about the
  // contents inspects the program's smartData.
  void setSmartDataQueue(int64_t handle, std::shared_ptr<render::SmartDataQueue>) override {
    Control("smartqueue", handle, "");
  }
  void markStreamEnd(int64_t handle, int isAudio) override { Control("end", handle, std::to_string(isAudio)); }
  void setPendingPts(int64_t handle, int isAudio, int64_t pts) override {
    Control("pending", handle, std::to_string(isAudio) + " " + std::to_string(pts));
  }
  // The handle is ignored, so programs on different handles see the same status. Copying the whole
  // struct under the lock SetStatus takes keeps a reader from mixing the video position of one
  // status with the audio position of another. Nothing is journaled, so polling does not disturb
  // expectations.
  void getRenderStatus(int64_t, render::RenderStatus* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *out = status;
  }
  void SetStatus(const render::RenderStatus& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    status = s;
  }

  // While false, Control drops its entries, but the scripted answers are still returned.
  bool recordControls = false;
  int stopNowAnswer = 0;
  int stopWhenShownAnswer = 0;
  // As the base: the flushed callback reports the end.
  int flushAnswer = -2;

 private:
  // Shows which queues the render was given: "av" for both, "-v" when the audio queue is null, as
  // after a change to double speed.
  static std::string QueueText(const render::RenderProgram& p) {
    return std::string(p.audioQueue ? "a" : "-") + (p.videoQueue ? "v" : "-");
  }
  // An empty rest adds no trailing space, so a control without arguments reads "sync 11" and one
  // with an argument "mode 11 1". Expectations compare whole strings, so spacing matters.
  void Control(const char* what, int64_t handle, const std::string& rest) {
    if (!recordControls) return;
    journal_.Add(std::string(what) + " " + std::to_string(handle) + (rest.empty() ? "" : " " + rest));
  }

  Journal& journal_;
  std::mutex mutex_;
  render::RenderStatus status;
};

// Answers what the test scripts and records every control call.
class FakeDataSource : public DataSource {
 public:
  explicit FakeDataSource(Journal& journal) : journal_(journal) {}

  // The queues are not kept, so this source never delivers packets; a test appends them to the
  // program's packet queues itself.
  void SetOutputQueues(int32_t, std::shared_ptr<vutil::container::ESBufferQueue>,
                       std::shared_ptr<vutil::container::ESBufferQueue>) override {}
  int32_t Start(const StartParams& params) override {
    journal_.Add("source " + std::to_string(dataId) + " Start first=" + std::to_string(params.first));
    return 0;
  }
  int32_t Resume() override {
    journal_.Add("source " + std::to_string(dataId) + " Resume");
    return 0;
  }
  int32_t Pause() override {
    journal_.Add("source " + std::to_string(dataId) + " Pause");
    return 0;
  }
  // Recorded before the scripted answer is returned, so a refused change appears in the journal
  // too.
  int32_t ChangePlayOption(const PlayOptions& options) override {
    journal_.Add("source " + std::to_string(dataId) + " ChangePlayOption " + std::to_string(options.speedNum) + "/" +
                 std::to_string(options.speedDen));
    return changePlayOptionAnswer;
  }
  int32_t ChangeResolution(int32_t resolution) override {
    journal_.Add("source " + std::to_string(dataId) + " ChangeResolution " + std::to_string(resolution));
    return 0;
  }
  int32_t SwitchConnectType() override {
    journal_.Add("source " + std::to_string(dataId) + " SwitchConnectType");
    return 0;
  }
  int32_t UpdateLifeTime() override {
    journal_.Add("source " + std::to_string(dataId) + " UpdateLifeTime");
    return 0;
  }
  // The counter survives Journal::Take, so a test can still check how often the source was stopped
  // after discarding entries.
  int32_t Stop() override {
    ++stops;
    journal_.Add("source " + std::to_string(dataId) + " Stop");
    return stopAnswer;
  }
  bool AppliesSpeedItself() override { return appliesSpeed; }
  int64_t GetFirstPlayTime() override { return firstPlayTime; }
  // Counted but not journaled; otherwise each engine step could add an entry to the exact lists
  // the tests compare.
  int32_t Step() override {
    ++steps;
    return 0;
  }
  bool CanSleep() override { return canSleep; }
  int64_t NextDeadline() override { return deadlineMs; }
  int64_t GetReceivedBytes() override { return receivedBytes; }
  // Answers false and leaves the output record untouched.
  bool GetStreamInfo(int32_t, MediaInfo*) override { return false; }

  int32_t changePlayOptionAnswer = 0;
  int32_t stopAnswer = 0;
  int stops = 0;
  bool appliesSpeed = false;
  int64_t firstPlayTime = -1;
  bool canSleep = true;
  int64_t deadlineMs = 2147483647;
  // A running total, not the bytes of one interval: raising it from 8000 to 9000 makes the engine
  // report "statistics 9000 1000 ...", the total followed by the difference.
  int64_t receivedBytes = 0;
  int steps = 0;

 private:
  Journal& journal_;
};

// Creates the instance if there is none yet and replaces the data source it had. The id is set
// before attaching because the source's journal entries print it. The returned pointer shares
// ownership, so the test can go on scripting the source and reading its counters.
inline std::shared_ptr<FakeDataSource> attachSource(Engine& engine, Journal& journal, int32_t dataId) {
  auto source = std::make_shared<FakeDataSource>(journal);
  source->dataId = dataId;
  engine.GetOrCreateInstance(dataId)->dataSource = source;
  return source;
}

// Writes every report into the journal as "<slot> <record> <id>".
class RecordingListener : public EngineStatusListener {
 public:
  explicit RecordingListener(Journal& journal) : journal_(journal) {}

  // Takes the same record as OnProgramStatus; only the leading word tells a finished program from
  // a mere status change.
  void OnProgramFinished(const StatusRecord& s, const MediaID& id) override {
    journal_.Add("finished {" + std::to_string(s.status) + "," + std::to_string(s.error) + "} " + idText(id));
  }
  void OnProgramStatus(const StatusRecord& s, const MediaID& id) override {
    journal_.Add("status {" + std::to_string(s.status) + "," + std::to_string(s.error) + "} " + idText(id));
  }
  void OnRecordEvent(const RecordEvent& e, const MediaID& id) override {
    journal_.Add("record {" + std::to_string(e.ok) + "," + std::to_string(e.code) + "," + e.path + "} " + idText(id));
  }
  void OnSnapshotResult(const SnapshotStatus& s, const MediaID& id) override {
    journal_.Add("snapshot {" + std::to_string(s.accepted) + "," + std::to_string(s.code) + "," +
                 std::to_string(s.snapshotType) + "," + s.path + "} " + idText(id));
  }
  // From here to OnAudioLevel the values are left out and only the id is written, so tests can
  // check that a report came and for whom, but not its numbers.
  void OnPlayTime(int64_t, int64_t, const MediaID& id) override { journal_.Add("playtime " + idText(id)); }
  void OnRecordDuration(int64_t, const MediaID& id) override { journal_.Add("duration " + idText(id)); }
  void OnVolume(float, const MediaID& id) override { journal_.Add("volume " + idText(id)); }
  void OnAudioLevel(float, const MediaID& id) override { journal_.Add("level " + idText(id)); }
  void OnSessionStatus(int32_t, const MediaID& id) override { journal_.Add("session " + idText(id)); }
  // The rate loses its fraction. 8000 bytes over 1000 ms reads "statistics 8000 8000 8000
  // {4,-1,0}".
  void OnDataStatistics(int64_t total, int64_t interval, double perSecond, const MediaID& id) override {
    journal_.Add("statistics " + std::to_string(total) + " " + std::to_string(interval) + " " +
                 std::to_string(static_cast<int64_t>(perSecond)) + " " + idText(id));
  }
  void OnVideoEvent(int32_t, const MediaID& id) override { journal_.Add("videoevent " + idText(id)); }
  void OnMediaInfo(const MediaInfoRecord&, const MediaID& id) override { journal_.Add("mediainfo " + idText(id)); }
  void OnVideoInfo(const VideoInfo&, const MediaID& id) override { journal_.Add("videoinfo " + idText(id)); }
  void OnDataOutError(const std::string&, const MediaID& id) override { journal_.Add("dataout " + idText(id)); }
  void OnStreamNotice(const MediaID& id) override { journal_.Add("notice " + idText(id)); }
  void OnMultiSnapshotImage(const RecordEvent& e, const MediaID& id) override {
    journal_.Add("multi {" + std::to_string(e.ok) + "," + std::to_string(e.code) + "," + e.path + "} " + idText(id));
  }
  void OnDecodeEvent(int32_t, int32_t, const MediaID& id) override { journal_.Add("decode " + idText(id)); }
  // The query is recorded whichever answer is scripted; sourceQueryAnswer decides only what the
  // engine gets back.
  bool OnSourceQuery(const MediaID& id, int64_t a, int64_t b) override {
    journal_.Add("query " + std::to_string(a) + " " + std::to_string(b) + " " + idText(id));
    return sourceQueryAnswer;
  }
  bool sourceQueryAnswer = false;
  void OnDecoderRestart(const MediaID& id) override { journal_.Add("restart " + idText(id)); }

 private:
  Journal& journal_;
};

}  // namespace vmedia::player::test
