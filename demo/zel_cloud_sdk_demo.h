// The demonstration program's main window: the form, the one library
// instance, the item models of the trees and tables, and one slot per family
// of exported functions.
//
// Threads: everything here runs on the GUI thread, except that the library's
// threads emit the request signals (through requestCallback) and the player
// signals (through the player callbacks, player_bridge.h). The request
// signals reach their result slots through blocking queued connections, so
// a result slot may read the library's answer data directly while it runs;
// the player signals carry copies and are queued.
//
// Ownership: the window owns the library instance (created in the
// constructor, destroyed in the destructor), its one player handle at a
// time (every handle it drops is stopped and destroyed, the last one before
// the instance goes) and, through Qt parents, the models and validators.
// Request contexts belong to the library while their request is pending
// (request_bridge.h).
#pragma once

#include <QMainWindow>
#include <QPersistentModelIndex>

#include <atomic>
#include <memory>
#include <string>

#include "ZELCloudSDK.h"
#include "demo/request_bridge.h"
#include "ui_zel_cloud_sdk_demo.h"

class QStandardItem;
class QStandardItemModel;
class QAbstractButton;
class QTreeView;
class ConfigPanels;
class NvrPanel;

class ZELCloudSDKDemo : public QMainWindow {
  Q_OBJECT

 public:
  explicit ZELCloudSDKDemo(QWidget* parent = nullptr);
  ~ZELCloudSDKDemo() override;

  // The first entry at or below start whose role value, read as text,
  // equals key (depth first, parents before children); null when none.
  static QStandardItem* findItemByRole(QStandardItem* start, const QString& key, int role);

  // A new context for a request of group sent by this window, tied to the
  // window's gate; whoever sends it hands it to the library (send() below
  // frees it when the library refuses it).
  std::unique_ptr<RequestContext> newContext(SDKOperationGroup group);

  // Any thread: whether player is the window's current player handle.
  bool IsCurrentPlayer(const ZELSDKPlayerHandle* player) const { return player != nullptr && player == player_.load(); }

 signals:
  void signalRegionReqCallback(ZELSDKResponse response, int operation);
  void signalDeviceReqCallback(ZELSDKResponse response, int operation);
  void signalDeviceConfigReqCallback(ZELSDKResponse response, int operation);
  void signalMediaReqCallback(ZELSDKResponse response, int operation);
  void signalAlarmReqCallback(ZELSDKResponse response, int operation);
  void signalOnPlayStart();
  void signalOnPlayStop(bool bError, int iFinishReason, int iFinishCode);
  void signalOnPlayPaused();
  void signalOnRecordStart();
  void signalOnRecordStop(int iErrorCode, QString strFilePath);
  void signalOnSnapshotResult(int iErrorCode, QString strFilePath);
  void signalOnPlayTime(long long llPlayTime);
  void signalOnRecordDuration(long long llRecordTime);
  void signalOnGetDataStatistics(long long llRecvLen, double dRateOfData);
  void signalOnChangeQualitySuccess(int iQuality);
  void signalOnTalkStart();
  void signalOnTalkStop(int iErrorCode);

 private slots:
  void slotAuthGroupBtnClick();
  void slotRegionGroupBtnClick();
  void slotRegionReqCallback(ZELSDKResponse response, int operation);
  void slotDeviceGroupBtnClick();
  void slotDeviceReqCallback(ZELSDKResponse response, int operation);
  void slotNvrGroupBtnClick();
  void slotNvrReqCallback(ZELSDKResponse response, int operation);
  void slotDeviceConfigBtnClick();
  void slotDeviceConfigReqCallback(ZELSDKResponse response, int operation);
  void slotMediaGroupBtnClick();
  void slotMediaReqCallback(ZELSDKResponse response, int operation);
  void slotAlarmGroupBtnClick();
  void slotAlarmReqCallback(ZELSDKResponse response, int operation);
  void slotPlayerBtnClick();
  void slotPlaybackBtnClick();
  void slotSliderPressed();
  void slotSliderMoved(int value);
  void slotSliderReleased();
  void slotPlayStart();
  void slotPlayStop(bool bError, int iFinishReason, int iFinishCode);
  void slotRecordStart();
  void slotRecordStop(int iErrorCode, QString filePath);
  void slotRecordDuration(long long llDuration);
  void slotDataStatistics(long long llRecvLen, double dRateOfData);
  void slotSnapshotResult(int iErrorCode, QString filePath);
  void slotPlayTime(long long llPlayTime);
  void slotTalkStart();
  void slotTalkStop(int iErrorCode);

 private:
  void connectRequestSignals();
  void connectControls();
  void connectPlayerSignals();

  // The player panels (player_panel.cc).
  void createPlayer(const QModelIndex& entry);
  void dropPlayer();
  void* videoWindow();
  bool requirePlayer();
  void handleTalkClick(int mode);
  void startPlayback(const QModelIndex& entry);
  void stopPlayer();

  // requestId is what the export returned: the library owns the context
  // when it is positive.
  static void send(std::unique_ptr<RequestContext>& context, int32_t requestId);
  // The entry the answer being delivered was asked for (invalid when the
  // request named none or the entry is gone).
  QModelIndex answerTarget() const;

  QStandardItem* makeRegionItem(const ZELSDKRegion& region) const;
  void placeRegionItem(QStandardItem* item, const ZELSDKRegion& region);
  void showRegionPage(const ZELSDKResponse& response, int operation);

  static QStandardItem* makeDeviceItem(const ZELSDKDevice& device);
  void showDevicePage(const ZELSDKResponse& response, int operation);
  void showChannels(const ZELSDKResponse& response);
  void showCapability(const ZELSDKResponse& response);
  QStandardItem* selectedDevice() const;

  Ui_ZELCloudSDKDemo ui_;
  ZELSDKInstance* instance_ = nullptr;
  QStandardItemModel* regionModel_ = nullptr;
  QStandardItemModel* deviceModel_ = nullptr;
  QStandardItemModel* ipcModel_ = nullptr;
  QStandardItemModel* sdCardModel_ = nullptr;
  QStandardItemModel* dateListModel_ = nullptr;
  QStandardItemModel* eventModel_ = nullptr;
  QStandardItemModel* presetModel_ = nullptr;
  QStandardItemModel* discoveryModel_ = nullptr;
  QStandardItemModel* osdModel_ = nullptr;
  // Start index of the next listing page; the region and device listings
  // share it.
  int pageOffset_ = 0;
  std::shared_ptr<RequestGate> gate_ = std::make_shared<RequestGate>();
  // The panels behind the configuration, media, alarm and NVR slots
  // (Qt children of the window).
  ConfigPanels* configPanels_ = nullptr;
  NvrPanel* nvrPanel_ = nullptr;

  // The one player of the live and playback panels. Written on the GUI
  // thread only; the quality callback reads it on a library thread.
  std::atomic<ZELSDKPlayerHandle*> player_{nullptr};
  ZELSDKPlayerCallbacks playerCallbacks_{};
  // A live view or playback runs.
  bool playing_ = false;
  bool recording_ = false;
  // The running (or last) player was started by the playback panel.
  bool playback_ = false;
  bool seeking_ = false;
  bool paused_ = false;
  bool talking_ = false;
  // 0 one-way speaking, 2 two-way talk.
  int talkMode_ = 0;
  // The recording being played back: its start (milliseconds since 1970)
  // and length (milliseconds).
  long long playbackStart_ = 0;
  long long playbackLength_ = 0;
};
