#include "demo/player_bridge.h"

#include <QDir>
#include <QTime>
#include <QUrl>

#include "demo/zel_cloud_sdk_demo.h"

namespace {

// The library's play and talk states.
constexpr int32_t kPlaying = 2;
constexpr int32_t kPaused = 3;
constexpr int32_t kFailedEnd = 4;
constexpr int32_t kFailedEndToo = 5;
constexpr int32_t kCleanEnd = 6;
constexpr int32_t kRecordStopped = 0;
constexpr int32_t kRecordStarted = 1;

ZELCloudSDKDemo* windowOf(void* context) { return static_cast<ZELCloudSDKDemo*>(context); }

// The library's text, copied; a missing path stays a null string.
QString copied(const char* text) { return text == nullptr ? QString() : QString::fromUtf8(text); }

void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle*, void* context) {
  ZELCloudSDKDemo* window = windowOf(context);
  if (window == nullptr) return;
  switch (state) {
    case kPlaying:
      emit window->signalOnPlayStart();
      break;
    case kPaused:
      emit window->signalOnPlayPaused();
      break;
    case kFailedEnd:
    case kFailedEndToo:
      emit window->signalOnPlayStop(true, reason, code);
      break;
    case kCleanEnd:
      emit window->signalOnPlayStop(false, reason, code);
      break;
    default:
      break;
  }
}

void onRecordState(int32_t state, int32_t code, const char* path, ZELSDKPlayerHandle*, void* context) {
  ZELCloudSDKDemo* window = windowOf(context);
  if (window == nullptr) return;
  if (state == kRecordStopped) {
    emit window->signalOnRecordStop(code, copied(path));
  } else if (state == kRecordStarted) {
    emit window->signalOnRecordStart();
  }
}

void onSnapshotResult(int32_t code, const char* path, ZELSDKPlayerHandle*, void* context) {
  if (ZELCloudSDKDemo* window = windowOf(context)) emit window->signalOnSnapshotResult(code, copied(path));
}

void onPlayTime(int64_t playTime, ZELSDKPlayerHandle*, void* context) {
  if (ZELCloudSDKDemo* window = windowOf(context)) emit window->signalOnPlayTime(playTime);
}

void onRecordDuration(int64_t duration, ZELSDKPlayerHandle*, void* context) {
  if (ZELCloudSDKDemo* window = windowOf(context)) emit window->signalOnRecordDuration(duration);
}

void onDataStatistics(int64_t bytes, double bytesPerSecond, ZELSDKPlayerHandle*, void* context) {
  if (ZELCloudSDKDemo* window = windowOf(context)) emit window->signalOnGetDataStatistics(bytes, bytesPerSecond);
}

void onQualityChanged(int32_t quality, ZELSDKPlayerHandle* player, void* context) {
  ZELCloudSDKDemo* window = windowOf(context);
  // A handle the window has already dropped speaks for no player it shows.
  if (window != nullptr && window->IsCurrentPlayer(player)) emit window->signalOnChangeQualitySuccess(quality);
}

void onTalkState(int32_t state, int32_t code, ZELSDKPlayerHandle*, void* context) {
  ZELCloudSDKDemo* window = windowOf(context);
  if (window == nullptr) return;
  if (state == kPlaying) {
    emit window->signalOnTalkStart();
  } else if (state == kFailedEnd || state == kFailedEndToo || state == kCleanEnd) {
    emit window->signalOnTalkStop(code);
  }
}

}  // namespace

ZELSDKPlayerCallbacks playerBridgeCallbacks() {
  return ZELSDKPlayerCallbacks{onPlayState,      onRecordState,    onSnapshotResult, onPlayTime,
                               onRecordDuration, onDataStatistics, onQualityChanged, onTalkState};
}

namespace playerText {

QString snapshotPath(const QDateTime& now) {
  return QStringLiteral("./VXSnapshot_%1.jpg").arg(now.toString(QStringLiteral("yyyyMMddhhmmss")));
}

QString fileLink(const QString& reportedPath) {
  const QString target = QUrl::fromLocalFile(QDir::cleanPath(QDir().absoluteFilePath(reportedPath))).toString(QUrl::FullyEncoded);
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), reportedPath.toHtmlEscaped());
}

QString clockText(long long milliseconds) {
  constexpr long long kDay = 24LL * 3600 * 1000;
  return QTime(0, 0).addMSecs(static_cast<int>(milliseconds % kDay)).toString(QStringLiteral("hh:mm:ss"));
}

}  // namespace playerText
