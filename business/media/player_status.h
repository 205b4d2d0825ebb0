// The business player's view of engine status: the status bits its listener
// receives, the flags word, the two status records the SDK layer asks for,
// and the result-code mappings of the file reports.
//
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vbusiness::media {

// Status bits: one per listener call, accumulated per render handle.
inline constexpr uint32_t kBitProgramStatus = 0x1;
inline constexpr uint32_t kBitRenderStatus = 0x2;
inline constexpr uint32_t kBitSnapshotFailed = 0x4;
inline constexpr uint32_t kBitRecordEvent = 0x8;
inline constexpr uint32_t kBitDevicePlayerEvent = 0x10;
inline constexpr uint32_t kBitPlayTime = 0x20;
inline constexpr uint32_t kBitRecordDuration = 0x40;
inline constexpr uint32_t kBitVolume = 0x80;
inline constexpr uint32_t kBitTalkLevel = 0x100;
inline constexpr uint32_t kBitSessionStatus = 0x200;
inline constexpr uint32_t kBitDataStatistics = 0x400;
inline constexpr uint32_t kBitDevicePlayerEvent2 = 0x800;
// Not the flags word's kFlagTalkActive, though it has the same value.
inline constexpr uint32_t kBitConnectionKind = 0x1000;
inline constexpr uint32_t kBitRenderStatistics = 0x2000;
inline constexpr uint32_t kBitKind14 = 0x4000;
inline constexpr uint32_t kBitDetectionRegion = 0x20000;
inline constexpr uint32_t kBitMotorStatus = 0x40000;
inline constexpr uint32_t kBitMultiSnapshot = 0x80000;
inline constexpr uint32_t kBitDevicePlayerEvent3 = 0x100000;
inline constexpr uint32_t kBitRenderAbnormal = 0x200000;
inline constexpr uint32_t kBitDecodeEvent = 0x400000;

// The flags word: the low five bits are the play type.
inline constexpr uint32_t kPlayTypeMask = 0x1F;
inline constexpr uint32_t kPlayTypePreview = 1;
inline constexpr uint32_t kPlayTypePlayback = 2;
// Set while talk runs. Not the status bit kBitConnectionKind.
inline constexpr uint32_t kFlagTalkActive = 0x1000;

inline constexpr int32_t kTalkDataId = 0xE0001;
// Data ids above this one are the talk media's.
inline constexpr int32_t kLastMediaDataId = 0xE0000;

// The status kind a Player reports for a render abnormal; the business player
// raises it itself.
inline constexpr int32_t kStatusRenderAbnormal = 16;
inline constexpr int32_t kStatusKind14 = 14;

// The bit a status kind raises for a media (talk or not); 0 for the kinds
// that raise nothing (8, 9, 12, 18, unknown) and for kind 4, whose bit
// depends on the result.
uint32_t statusBitOfKind(int32_t kind, bool isTalk);

// Everything the SDK layer shows about one render.
struct PlayerAllStatus {
  uint32_t statusBits = 0;
  int32_t programStatus = 0;
  int32_t playerStatus = 0;
  int32_t finishReasonIndex = -1;
  int32_t finishReasonCode = 0;
  bool snapshotAccepted = false;
  std::string snapshotPath;
  int32_t snapshotCode = 0;  // snapshotCode of the engine's code
  int32_t snapshotKind = 0;
  bool recording = false;
  std::string recordPath;
  int32_t recordCode = 0;  // recordCode of the engine's code
  int32_t previewQuality = -1;
  int64_t playTime = -1;
  int64_t recordDuration = 0;
  int32_t volumeTimes10 = 0;
  int32_t audioLevel = 0;
  int32_t videoEvent = -1;
  float connectProgress = 0.0f;  // percent
  int32_t mediaFirstValue = -1;
  int32_t renderStatistics = 0;
  int32_t connectionKind = 0;
  std::array<int32_t, 8> detectionRegion{};
  int32_t motorFlag = 1;
  int32_t decodeWidth = 0;
  int32_t decodeHeight = 0;
  bool muted = false;
};

struct TalkStatus {
  uint32_t statusBits = 0;
  int32_t talkLevel = 0;
  int32_t talkStatus = 0;
  int32_t finishReasonIndex = -1;
  int32_t finishReasonCode = 0;
};

// Engine result codes as the file reports give them.
int32_t recordCode(int32_t engineCode);
int32_t snapshotCode(int32_t engineCode);

// The status of a render (or of talk) that ended with code, and the
// finish-reason index that goes with it (-1 none): 6 for a normal end, 4
// for a playback that ran out, 6 for a live view that ends while talk goes
// on, otherwise 5.
struct EndedStatus {
  int32_t status = 0;
  int32_t index = -1;
};
EndedStatus endedStatus(int32_t code, bool playback, bool talkActive);

// The connection progress in percent for a session status.
float connectProgressOf(int32_t sessionStatus);

}  // namespace vbusiness::media
