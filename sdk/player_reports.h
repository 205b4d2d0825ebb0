// The reports of one player handle: the business player's status and
// file-information listeners turned into calls of the eight user
// callbacks.
//
// The callbacks and their context sit in one immutable record that
// SetCallbacks replaces as a whole; each report reads it once, so a report
// sees either the old set or the new one, never half of each. Close ends
// the reports before the handle is freed: it waits for a report that is
// running on another thread, and refuses (false) when it is called from one
// of this handle's own callbacks, which would otherwise wait for itself.
//
// A play's reports pass only between its start (OpenPlay) and its stop
// (EndPlay): EndPlay waits for a report of the play running on another
// thread, so once it returns no callback of that play runs; a report that
// names another play's render handle is dropped as well. The stop's own
// ZELSDK_PLAY_STATE_STOPPED report and a closing are apart from the plays.
//
// Threads: the listeners run on the business player's reporting threads,
// ReportStopped and ReportStartRefused on the caller's; SetCallbacks and Close on any thread.
// Ownership: the business player's listeners hold this object by shared
// ownership, so a late report after Close finds it closed, never freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// Change bits of the business player's combined status that reach a
// callback; every other bit stays inside the library.
constexpr uint32_t kStatusPlayState = 0x2;
constexpr uint32_t kStatusRecordEvent = 0x8;
constexpr uint32_t kStatusQuality = 0x10;
constexpr uint32_t kStatusPlayTime = 0x20;
constexpr uint32_t kStatusRecordDuration = 0x40;
constexpr uint32_t kStatusStatistics = 0x400;
constexpr uint32_t kTalkStatusChanged = 0x2;

// File-information kinds.
constexpr int32_t kFileRecording = 1;
constexpr int32_t kFileSnapshot = 2;

struct PlayerAllStatus {
  uint32_t flags = 0;
  int32_t playState = 0;
  int32_t finishReason = 0;
  int32_t errorCode = 0;
  int64_t playTime = 0;
  int32_t quality = 0;
};

struct PlayerTalkStatus {
  uint32_t flags = 0;
  int32_t state = 0;
  int32_t code = 0;
};

struct PlayerRecordEvent {
  bool success = false;
  int32_t code = 0;
};

struct PlayerDataStatistics {
  int64_t bytes = 0;
  double bytesPerSecond = 0;
};

// What a report reads from the business player for the reported media;
// each value is read only when a callback needs it.
class PlayerReportSource {
 public:
  virtual PlayerAllStatus AllStatus() = 0;
  virtual PlayerTalkStatus TalkStatus() = 0;
  virtual PlayerRecordEvent RecordEvent() = 0;
  virtual int64_t RecordDuration() = 0;
  virtual PlayerDataStatistics Statistics() = 0;

 protected:
  ~PlayerReportSource() = default;
};

class PlayerReports {
 public:
  explicit PlayerReports(ZELSDKPlayerHandle* handle) : handle_(handle) {}
  PlayerReports(const PlayerReports&) = delete;
  PlayerReports& operator=(const PlayerReports&) = delete;

  void SetCallbacks(const ZELSDKPlayerCallbacks& callbacks, void* context);
  bool HasPlayStateCallback() const;

  // The status listener: a talk report calls onTalkState when its change
  // bit is set; any other report calls, in order, the play state, record
  // event, record duration, quality, play time and statistics callbacks of
  // the bits that are set. Statistics reach the caller at most once per
  // second over all players of the process.
  // renderHandle names the play reported on (0 when the report names
  // none).
  void OnStatus(bool talk, int64_t renderHandle, PlayerReportSource& source);
  // The file-information listener: a finished recording or snapshot.
  void OnFileInfo(int32_t kind, int32_t code, int64_t renderHandle, const std::string& path);
  // The play state of a stop on request: ZELSDK_PLAY_STATE_STOPPED with
  // ZELSDK_FINISH_REASON_STOPPED and code 0.
  void ReportStopped();
  // The play state of a start refused before it reached the player.
  void ReportStartRefused(int32_t state, int32_t finishReason, int32_t code);

  // Lets the reports of the play of renderHandle through (a talk keeps
  // the play it joins: 0 leaves the render handle as it is).
  void OpenPlay(int64_t renderHandle);
  // Ends the play's reports: returns once none runs on another thread.
  void EndPlay();

  // Whether one of this handle's reports runs on the calling thread.
  bool ReportingHere() const;
  // Whether any handle's report runs on the calling thread.
  static bool AnyReportingHere();
  // Ends the reports; see the top of the file.
  bool Close();

 private:
  struct CallbackSet {
    ZELSDKPlayerCallbacks callbacks{};
    void* context = nullptr;
  };
  class Reporting;

  ZELSDKPlayerHandle* const handle_;
  std::shared_ptr<const CallbackSet> Current() const;

  // Held only to copy or replace the pointer: a report never calls out
  // under it.
  mutable std::mutex setMutex_;
  std::shared_ptr<const CallbackSet> set_ = std::make_shared<const CallbackSet>();  // guarded by setMutex_
  std::mutex mutex_;
  std::condition_variable idle_;
  // Waits until no report runs on a thread other than this one.
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  int running_ = 0;         // guarded by mutex_
  bool closed_ = false;     // guarded by mutex_
  bool playOpen_ = false;   // guarded by mutex_
  int64_t playRender_ = 0;  // guarded by mutex_
};

// Whether a statistics report made now may reach its callback: true at
// most once per 1000 ms of the steady clock, over all players.
bool takeStatisticsTurn();
// Forgets the last statistics report (tests only).
void resetStatisticsTurn();

}  // namespace vsdk
