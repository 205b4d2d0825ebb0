#include "demo/tests/player_call_log.h"

#include <dlfcn.h>

#include <mutex>
#include <set>

namespace {

std::mutex mutex;
QStringList calls;
std::set<ZELSDKPlayerHandle*> live;
ZELSDKPlayerCallbacks lastCallbacks{};
void* lastContext = nullptr;

void record(const QString& call) {
  std::lock_guard<std::mutex> lock(mutex);
  calls << call;
}

QString text(const char* value) { return value == nullptr ? QStringLiteral("(null)") : QString::fromUtf8(value); }

// The library's own definition of the export this file stands in for.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace playerCallLog {

QStringList Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}
void Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
}
int LiveHandles() {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(live.size());
}
ZELSDKPlayerCallbacks LastCallbacks() {
  std::lock_guard<std::mutex> lock(mutex);
  return lastCallbacks;
}
void* LastContext() {
  std::lock_guard<std::mutex> lock(mutex);
  return lastContext;
}

}  // namespace playerCallLog

extern "C" {

ZELSDKPlayerHandle* ZELSDKCreatePlayer(ZELSDKInstance* instance, const char* qrCode, const char* mac, int channelId,
                                       int talkFlag) {
  record(QString("create %1 %2 %3 %4").arg(text(qrCode), text(mac)).arg(channelId).arg(talkFlag));
  ZELSDKPlayerHandle* handle =
      real<decltype(&ZELSDKCreatePlayer)>("ZELSDKCreatePlayer")(instance, qrCode, mac, channelId, talkFlag);
  std::lock_guard<std::mutex> lock(mutex);
  live.insert(handle);
  return handle;
}

int32_t ZELSDKDestroyPlayer(ZELSDKPlayerHandle* player) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    calls << "destroy";
    live.erase(player);
  }
  return real<decltype(&ZELSDKDestroyPlayer)>("ZELSDKDestroyPlayer")(player);
}

int32_t ZELSDKPlayerSetCallbackContext(ZELSDKPlayerHandle* player, ZELSDKPlayerCallbacks callbacks, void* context) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    lastCallbacks = callbacks;
    lastContext = context;
  }
  return real<decltype(&ZELSDKPlayerSetCallbackContext)>("ZELSDKPlayerSetCallbackContext")(player, callbacks, context);
}

void ZELSDKPlayerStartPlay(ZELSDKPlayerHandle* player, const char* url, const char* relayVersion,
                           const char* streamingVersion, int resolution, void* window) {
  record(QString("play %1 %2 %3 %4 %5")
             .arg(text(url), text(relayVersion), text(streamingVersion))
             .arg(resolution)
             .arg(window != nullptr ? "window" : "no-window"));
  real<decltype(&ZELSDKPlayerStartPlay)>("ZELSDKPlayerStartPlay")(player, url, relayVersion, streamingVersion,
                                                                  resolution, window);
}

void ZELSDKPlayerStartPlayback(ZELSDKPlayerHandle* player, const char* url, const char* relayVersion,
                               const char* streamingVersion, int64_t startTime, int64_t endTime, const int* eventTypes,
                               int eventTypeCount, int typeMode, void* window) {
  QStringList types;
  for (int i = 0; i < eventTypeCount; ++i) types << QString::number(eventTypes[i]);
  record(QString("playback %1 %2 %3 %4 %5 [%6] %7")
             .arg(text(url), text(relayVersion), text(streamingVersion))
             .arg(startTime)
             .arg(endTime)
             .arg(types.join(','))
             .arg(typeMode));
  real<decltype(&ZELSDKPlayerStartPlayback)>("ZELSDKPlayerStartPlayback")(
      player, url, relayVersion, streamingVersion, startTime, endTime, eventTypes, eventTypeCount, typeMode, window);
}

int32_t ZELSDKPlayerStopPlay(ZELSDKPlayerHandle* player) {
  record("stop");
  return real<decltype(&ZELSDKPlayerStopPlay)>("ZELSDKPlayerStopPlay")(player);
}

int32_t ZELSDKPlayerSeek(ZELSDKPlayerHandle* player, int64_t time) {
  record(QString("seek %1").arg(time));
  return real<decltype(&ZELSDKPlayerSeek)>("ZELSDKPlayerSeek")(player, time);
}

int32_t ZELSDKPlayerSnapshot(ZELSDKPlayerHandle* player, const char* path) {
  record(QString("snapshot %1").arg(text(path)));
  return real<decltype(&ZELSDKPlayerSnapshot)>("ZELSDKPlayerSnapshot")(player, path);
}

int32_t ZELSDKPlayerStartRecord(ZELSDKPlayerHandle* player, const char* path) {
  record(QString("record %1").arg(text(path)));
  return real<decltype(&ZELSDKPlayerStartRecord)>("ZELSDKPlayerStartRecord")(player, path);
}

int32_t ZELSDKPlayerStartTalk(ZELSDKPlayerHandle* player, const char* url, int mode, const int* microphoneRates,
                              int microphoneRateCount, const int* speakerRates, int speakerRateCount) {
  QStringList mic, speaker;
  for (int i = 0; i < microphoneRateCount; ++i) mic << QString::number(microphoneRates[i]);
  for (int i = 0; i < speakerRateCount; ++i) speaker << QString::number(speakerRates[i]);
  record(QString("talk %1 %2 [%3] [%4]").arg(text(url)).arg(mode).arg(mic.join(','), speaker.join(',')));
  return real<decltype(&ZELSDKPlayerStartTalk)>("ZELSDKPlayerStartTalk")(
      player, url, mode, microphoneRates, microphoneRateCount, speakerRates, speakerRateCount);
}

int32_t ZELSDKPlayerSetDisplayMode(ZELSDKPlayerHandle* player, int mode) {
  record(QString("display %1").arg(mode));
  return real<decltype(&ZELSDKPlayerSetDisplayMode)>("ZELSDKPlayerSetDisplayMode")(player, mode);
}

int32_t ZELSDKPlayerSetSpeed(ZELSDKPlayerHandle* player, int numerator, int denominator) {
  record(QString("speed %1 %2").arg(numerator).arg(denominator));
  return real<decltype(&ZELSDKPlayerSetSpeed)>("ZELSDKPlayerSetSpeed")(player, numerator, denominator);
}

}  // extern "C"
