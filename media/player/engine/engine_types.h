// The small names the engine and its collaborators share: the message
// ids, the timer kinds and records, and the render modes the engine sets.
#pragma once

#include <cstdint>

namespace vmedia::player {

// Message ids; the engine's one table of them.
enum EngineMessageId : int32_t {
  kMsgAttachDataSource = 0,
  kMsgAttachDataOut = 2,
  kMsgStartRecord = 3,
  kMsgStopRecord = 23,
  kMsgSnapshot = 24,
  kMsgSetFakeSlice = 29,
  kMsgSetPlayType = 5,
  kMsgSetEngineMode = 6,
  kMsgSetRenderHandles = 7,
  kMsgSetPlayRateRule = 10,
  kMsgSetSyncMaster = 11,
  kMsgAudioProcessor = 16,
  kMsgRestartSource = 17,
  kMsgPause = 18,
  kMsgResume = 19,
  kMsgSetVolume = 20,
  kMsgSetRenderVolume = 21,
  kMsgSetAudioOff = 22,
  kMsgChangePlayOptions = 26,
  kMsgChangeResolution = 27,
  kMsgRequestRelaySwitch = 30,
  kMsgStopProgram = 31,
  kMsgSetChannelParams = 37,
  kMsgUpdateLifeTime = 38,
};

// Kinds of engine timer.
enum EngineTimerKind : int32_t {
  kTimerDataStatistics = 1,
  kTimerMultiSnapshot = 2,
};

// repeat: 0 periodic, 1 one-shot, any other value neither re-armed nor
// removed by firing. Times are steady-clock milliseconds; endMs 0 or less
// means no end.
struct EngineTimer {
  int32_t kind = 0;
  int32_t repeat = 0;
  int64_t startMs = 0;
  int64_t intervalMs = 0;
  int64_t endMs = 0;
};

inline constexpr int64_t kNoDeadlineMs = 2147483647;
inline constexpr int64_t kStatisticsIntervalMs = 1000;
// Timers are swept at most this often.
inline constexpr int64_t kTimerSweepMs = 10;

// Render modes the engine sets.
enum EngineRenderMode : unsigned {
  kRenderPlay = 1,
  kRenderPause = 2,
  kRenderHold = 3,
  kRenderStopNow = 4,
  kRenderStopWhenShown = 5,
};

}  // namespace vmedia::player
