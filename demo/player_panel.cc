// The live player panel, the playback buttons and slider, and the player
// status slots that every player event reaches.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QVector>

#include <algorithm>

#include "demo/config_panels.h"
#include "demo/device_tree.h"
#include "demo/player_bridge.h"
#include "demo/recording_roles.h"
#include "demo/zel_cloud_sdk_demo.h"

namespace {

constexpr int kSpeak = ZELSDK_TALK_MODE_ONE_WAY;
constexpr int kTwoWayTalk = ZELSDK_TALK_MODE_TWO_WAY;

// A result file's link in one of the panel's narrow labels: as much of the
// path as the label has room for, the whole path in its tool tip.
void showFileLink(QLabel* label, const QString& path) {
  label->setOpenExternalLinks(true);
  label->setToolTip(path);
  label->setText(playerText::fileLink(path, label->fontMetrics(), label->contentsRect().width()));
}

// Recordings go under the working directory, as the snapshots do.
const char kRecordFolder[] = "./";

QVector<int> sampleRates(const QComboBox* box) {
  QVector<int> rates;
  for (int i = 0; i < box->count(); ++i) rates << box->itemText(i).toInt(nullptr, 10);
  return rates;
}

// The entry that carries a channel's device-wide roles: its NVR for an NVR
// channel, else the entry itself.
QModelIndex deviceEntry(const QModelIndex& entry) {
  const QModelIndex first = entry.siblingAtColumn(0);
  return first.parent().isValid() ? first.parent() : first;
}

QByteArray roleText(const QModelIndex& entry, int role) { return entry.data(role).toString().toUtf8(); }

}  // namespace

void ZELCloudSDKDemo::connectPlayerSignals() {
  playerCallbacks_ = playerBridgeCallbacks();
  connect(this, &ZELCloudSDKDemo::signalOnPlayStart, this, &ZELCloudSDKDemo::slotPlayStart);
  connect(this, &ZELCloudSDKDemo::signalOnPlayStop, this, &ZELCloudSDKDemo::slotPlayStop);
  connect(this, &ZELCloudSDKDemo::signalOnSnapshotResult, this, &ZELCloudSDKDemo::slotSnapshotResult);
  connect(this, &ZELCloudSDKDemo::signalOnPlayTime, this, &ZELCloudSDKDemo::slotPlayTime);
  connect(this, &ZELCloudSDKDemo::signalOnGetDataStatistics, this, &ZELCloudSDKDemo::slotDataStatistics);
  connect(this, &ZELCloudSDKDemo::signalOnRecordStart, this, &ZELCloudSDKDemo::slotRecordStart);
  connect(this, &ZELCloudSDKDemo::signalOnRecordStop, this, &ZELCloudSDKDemo::slotRecordStop);
  connect(this, &ZELCloudSDKDemo::signalOnRecordDuration, this, &ZELCloudSDKDemo::slotRecordDuration);
  connect(this, &ZELCloudSDKDemo::signalOnTalkStart, this, &ZELCloudSDKDemo::slotTalkStart);
  connect(this, &ZELCloudSDKDemo::signalOnTalkStop, this, &ZELCloudSDKDemo::slotTalkStop);
}

void* ZELCloudSDKDemo::videoWindow() {
  // winId() of the native widget: an X11 window id under xcb.
  return reinterpret_cast<void*>(ui_.videoWidget->winId());
}

void ZELCloudSDKDemo::dropPlayer() {
  ZELSDKPlayerHandle* old = player_.load();
  if (old == nullptr) return;
  // The stop reports ZELSDK_PLAY_STATE_STOPPED right here, so slotPlayStop
  // runs before the handle is gone; destroying it waits for any report
  // still running.
  ZELSDKPlayerStopPlay(old);
  player_.store(nullptr);
  ZELSDKDestroyPlayer(old);
}

void ZELCloudSDKDemo::createPlayer(const QModelIndex& entry) {
  dropPlayer();
  const deviceTree::DeviceAddress address = deviceTree::effectiveAddress(entry);
  // A channel entry of an NVR carries no QR code of its own.
  const int nvrFlag = entry.data(deviceTree::kQrCodeRole).toString().isEmpty() ? 1 : 0;
  ZELSDKPlayerHandle* player =
      ZELSDKCreatePlayer(instance_, address.qrCode.constData(), address.mac.constData(), address.channel, nvrFlag);
  player_.store(player);
  ZELSDKPlayerSetCallbackContext(player, playerCallbacks_, this);
}

bool ZELCloudSDKDemo::requirePlayer() {
  if (player_.load() != nullptr) return true;
  QMessageBox::critical(this, tr("错误"), tr("请先创建播放器"), QMessageBox::Ok, QMessageBox::NoButton);
  return false;
}

void ZELCloudSDKDemo::stopPlayer() {
  dropPlayer();
  playing_ = false;
}

void ZELCloudSDKDemo::slotPlayerBtnClick() {
  QObject* button = sender();
  if (button == ui_.btnPlay) {
    const QModelIndex entry = ui_.deviceTreeView->currentIndex();
    if (!entry.isValid()) return;
    if (playing_) {
      // Whichever panel started it, a running player is only stopped here.
      stopPlayer();
      ui_.btnPlay->setText(tr("预览"));
      ui_.btnSpeak->setEnabled(false);
      ui_.btnTalk->setEnabled(false);
      return;
    }
    createPlayer(entry);
    ZELSDKPlayerHandle* player = player_.load();
    // The box lists the decode modes in the order of their values.
    ZELSDKPlayerSetDecodeMode(player, ui_.comboBoxDecodeMode->currentIndex());
    if (ui_.radioPreview->isChecked()) {
      const QModelIndex device = deviceEntry(entry);
      const QByteArray url = configPanels_->PreviewAddress().toUtf8();
      ZELSDKPlayerStartPlay(player, url.constData(), roleText(device, deviceTree::kRelayVersionRole).constData(),
                            roleText(device, deviceTree::kStreamingVersionRole).constData(),
                            ui_.resolutionComboBox->currentIndex(), videoWindow());
    }
    playback_ = false;
    playing_ = true;
    ui_.btnPlay->setText(tr("停止"));
  } else if (button == ui_.btnSnapshot) {
    if (!requirePlayer()) return;
    const QByteArray path = playerText::snapshotPath(QDateTime::currentDateTime()).toLatin1();
    ZELSDKPlayerSnapshot(player_.load(), path.constData());
  } else if (button == ui_.btnRecord) {
    if (!requirePlayer()) return;
    if (recording_) {
      ZELSDKPlayerStopRecord(player_.load());
    } else {
      ZELSDKPlayerStartRecord(player_.load(), kRecordFolder);
    }
  } else if (button == ui_.btnSpeak) {
    handleTalkClick(kSpeak);
  } else if (button == ui_.btnTalk) {
    handleTalkClick(kTwoWayTalk);
  }
}

void ZELCloudSDKDemo::handleTalkClick(int mode) {
  talkMode_ = mode;
  if (talking_) {
    ZELSDKPlayerStopTalk(player_.load());
    return;
  }
  const QVector<int> microphone = sampleRates(ui_.micSampleRateBox);
  const QVector<int> speaker = sampleRates(ui_.speakerSampleRateBox);
  const QByteArray url = configPanels_->TalkAddress().toUtf8();
  // The buttons follow the talk events, not this call.
  ZELSDKPlayerStartTalk(player_.load(), url.constData(), talkMode_, microphone.constData(), microphone.size(),
                        speaker.constData(), speaker.size());
}

void ZELCloudSDKDemo::slotPlaybackBtnClick() {
  if (sender() == ui_.btnPlaybackPause) {
    // Without a player the library refuses; only the caption toggles.
    if (!paused_) {
      ZELSDKPlayerPause(player_.load());
      paused_ = true;
      ui_.btnPlaybackPause->setText(tr("恢复"));
    } else {
      ZELSDKPlayerResume(player_.load());
      paused_ = false;
      ui_.btnPlaybackPause->setText(tr("暂停"));
    }
    return;
  }
  if (sender() != ui_.btnPlayback) return;
  const QModelIndex entry = ui_.deviceTreeView->currentIndex();
  if (!entry.isValid()) return;
  if (playing_) {
    stopPlayer();
    ui_.btnPlayback->setText(tr("回放选中文件"));
    paused_ = false;
    ui_.btnPlaybackPause->setText(tr("暂停"));
    ui_.videoWidget->setUpdatesEnabled(true);
    return;
  }
  createPlayer(entry);
  startPlayback(entry);
}

void ZELCloudSDKDemo::startPlayback(const QModelIndex& entry) {
  const QModelIndex row = ui_.playbackEventTableView->currentIndex();
  // Without a chosen recording the new player stays idle.
  if (!row.isValid()) return;
  const QModelIndex recording = row.siblingAtColumn(0);
  playbackStart_ = recording.data(recordingRoles::kStartMsRole).toLongLong();
  const long long end = recording.data(recordingRoles::kEndMsRole).toLongLong();
  playbackLength_ = end - playbackStart_;
  ui_.labelDuration->setText(playerText::clockText(playbackLength_));
  ui_.sliderPlayback->setRange(0, static_cast<int>(playbackLength_ / 1000));
  const int type = recording.data(recordingRoles::kVideoTypeRole).toInt();
  const QModelIndex device = deviceEntry(entry);
  const QByteArray url = configPanels_->PreviewAddress().toUtf8();
  ZELSDKPlayerStartPlayback(player_.load(), url.constData(),
                            roleText(device, deviceTree::kRelayVersionRole).constData(),
                            roleText(device, deviceTree::kStreamingVersionRole).constData(), playbackStart_, end, &type,
                            1, recording.data(recordingRoles::kSourceTypeRole).toInt(), videoWindow());
  playback_ = true;
  playing_ = true;
  ui_.btnPlayback->setText(tr("停止"));
  paused_ = false;
  ui_.btnPlaybackPause->setText(tr("暂停"));
}

void ZELCloudSDKDemo::slotSliderPressed() {
  seeking_ = true;
  if (playbackLength_ > 0) ui_.labelCurrentTime->setText(playerText::clockText(ui_.sliderPlayback->value() * 1000LL));
}

void ZELCloudSDKDemo::slotSliderMoved(int value) {
  if (playbackLength_ > 0) ui_.labelCurrentTime->setText(playerText::clockText(value * 1000LL));
}

void ZELCloudSDKDemo::slotSliderReleased() {
  if (!requirePlayer()) return;
  if (sender() == ui_.sliderVolume) {
    ZELSDKPlayerSetVolume(player_.load(), static_cast<float>(ui_.sliderVolume->value() / 100.0));
    return;
  }
  ZELSDKPlayerSeek(player_.load(), playbackStart_ + ui_.sliderPlayback->value() * 1000LL);
  seeking_ = false;
}

void ZELCloudSDKDemo::slotPlayStart() {
  // From now on the library draws into the video window.
  ui_.videoWidget->setUpdatesEnabled(false);
  ui_.labelPlayInfo->clear();
  ui_.labelPlayTime->clear();
  if (playback_) {
    playing_ = true;
    ui_.btnPlayback->setText(tr("停止"));
    paused_ = false;
    ui_.btnPlaybackPause->setText(tr("暂停"));
  }
}

void ZELCloudSDKDemo::slotPlayStop(bool bError, int, int iFinishCode) {
  playing_ = false;
  ui_.videoWidget->setUpdatesEnabled(true);
  ui_.videoWidget->repaint();
  if (playback_) {
    paused_ = false;
    ui_.btnPlayback->setText(tr("回放选中文件"));
    ui_.btnPlaybackPause->setText(tr("暂停"));
  } else {
    ui_.btnPlay->setText(tr("预览"));
  }
  if (bError) ui_.labelPlayInfo->setText(QStringLiteral("Error:%1").arg(iFinishCode));
}

void ZELCloudSDKDemo::slotPlayTime(long long llPlayTime) {
  ui_.labelPlayTime->setText(
      QDateTime::fromMSecsSinceEpoch(llPlayTime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  if (!playback_ || playbackLength_ <= 0 || seeking_) return;
  const long long elapsed = std::max(0LL, llPlayTime - playbackStart_);
  ui_.labelCurrentTime->setText(playerText::clockText(elapsed));
  ui_.sliderPlayback->setValue(static_cast<int>(elapsed / 1000));
}

void ZELCloudSDKDemo::slotRecordStart() {
  recording_ = true;
  ui_.btnRecord->setText(tr("停止录像"));
}

void ZELCloudSDKDemo::slotRecordStop(int iErrorCode, QString filePath) {
  recording_ = false;
  ui_.btnRecord->setText(tr("录像"));
  if (iErrorCode != 0) {
    ui_.labelRecordInfo->setToolTip(QString());
    ui_.labelRecordInfo->setText(QStringLiteral("Error:%1").arg(iErrorCode));
  } else if (!filePath.isEmpty()) {
    showFileLink(ui_.labelRecordInfo, filePath);
  }
}

void ZELCloudSDKDemo::slotRecordDuration(long long llDuration) {
  ui_.labelRecordInfo->setToolTip(QString());
  ui_.labelRecordInfo->setText(playerText::clockText(llDuration));
}

void ZELCloudSDKDemo::slotSnapshotResult(int iErrorCode, QString filePath) {
  if (iErrorCode != 0) {
    ui_.labelSnapshotInfo->setToolTip(QString());
    ui_.labelSnapshotInfo->setText(tr("截图失败"));
    return;
  }
  showFileLink(ui_.labelSnapshotInfo, filePath);
}

void ZELCloudSDKDemo::slotTalkStart() {
  talking_ = true;
  QPushButton* running = talkMode_ == kSpeak ? ui_.btnSpeak : ui_.btnTalk;
  QPushButton* other = talkMode_ == kSpeak ? ui_.btnTalk : ui_.btnSpeak;
  running->setEnabled(true);
  running->setText(tr("结束对讲"));
  other->setEnabled(false);
}

void ZELCloudSDKDemo::slotTalkStop(int) {
  talking_ = false;
  ui_.btnTalk->setText(tr("开始对讲（双工）"));
  ui_.btnSpeak->setText(tr("开始讲话（单工）"));
  ui_.btnTalk->setEnabled(true);
  ui_.btnSpeak->setEnabled(true);
}
