#include "demo/player_bridge.h"

#include <QDir>
#include <QTime>
#include <QUrl>

#include "demo/zel_cloud_sdk_demo.h"

namespace {

ZELCloudSDKDemo* windowOf(void* context) { return static_cast<ZELCloudSDKDemo*>(context); }

// The library's text, copied; a missing path stays a null string.
QString copied(const char* text) { return text == nullptr ? QString() : QString::fromUtf8(text); }

void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle*, void* context) {
  ZELCloudSDKDemo* window = windowOf(context);
  if (window == nullptr) return;
  switch (state) {
    case ZELSDK_PLAY_STATE_PLAYING:
      emit window->signalOnPlayStart();
      break;
    case ZELSDK_PLAY_STATE_PAUSED:
      emit window->signalOnPlayPaused();
      break;
    // A playback that ran to its end is shown as an ended play, as a
    // failure is.
    case ZELSDK_PLAY_STATE_FINISHED:
    case ZELSDK_PLAY_STATE_FAILED:
      emit window->signalOnPlayStop(true, reason, code);
      break;
    case ZELSDK_PLAY_STATE_STOPPED:
      emit window->signalOnPlayStop(false, reason, code);
      break;
    default:
      break;
  }
}

void onRecordState(int32_t state, int32_t code, const char* path, ZELSDKPlayerHandle*, void* context) {
  ZELCloudSDKDemo* window = windowOf(context);
  if (window == nullptr) return;
  if (state == ZELSDK_RECORD_STATE_STOPPED) {
    emit window->signalOnRecordStop(code, copied(path));
  } else if (state == ZELSDK_RECORD_STATE_STARTED) {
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
  if (state == ZELSDK_TALK_STATE_STARTED) {
    emit window->signalOnTalkStart();
  } else if (state == ZELSDK_TALK_STATE_FINISHED || state == ZELSDK_TALK_STATE_FAILED ||
             state == ZELSDK_TALK_STATE_STOPPED) {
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

QString fileLink(const QString& reportedPath, const QFontMetrics& metrics, int room) {
  const QString target =
      QUrl::fromLocalFile(QDir::cleanPath(QDir().absoluteFilePath(reportedPath))).toString(QUrl::FullyEncoded);
  // Shortened before escaping, so that no entity is cut in half.
  const QString shown = metrics.elidedText(reportedPath, Qt::ElideLeft, room);
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
}

QString clockText(long long milliseconds) {
  constexpr long long kDay = 24LL * 3600 * 1000;
  return QTime(0, 0).addMSecs(static_cast<int>(milliseconds % kDay)).toString(QStringLiteral("hh:mm:ss"));
}

}  // namespace playerText
