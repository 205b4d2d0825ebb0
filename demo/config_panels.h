// The device-configuration, record-search, stream-address and alarm panels
// of the main window, and its data-statistics labels: the click handling
// and answer display behind the window's slots of those families. Each
// family's code has a file of its own, config_panels_<family>.cc.
//
// Threads: GUI thread only. The answers are handed over by the window's
// result slots while the library thread waits (blocking queued
// connections), so the answer data may be read directly during a call.
//
// Ownership: the panels belong to the window and borrow its form, models
// and library instance, which outlive them. A request context made here is
// the library's once the export accepted it, else it is freed here.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "ZELCloudSDK.h"
#include "demo/request_bridge.h"
#include "ui_zel_cloud_sdk_demo.h"

class QStandardItemModel;
class QWidget;

class ConfigPanels : public QObject {
  Q_OBJECT

 public:
  using ContextMaker = std::function<std::unique_ptr<RequestContext>(SDKOperationGroup)>;
  // The window's current player handle (null while it has none).
  using PlayerGetter = std::function<ZELSDKPlayerHandle*()>;

  struct Models {
    QStandardItemModel* sdCard = nullptr;
    QStandardItemModel* dateList = nullptr;
    QStandardItemModel* event = nullptr;
    QStandardItemModel* preset = nullptr;
    QStandardItemModel* discovery = nullptr;
    QStandardItemModel* osd = nullptr;
  };

  ConfigPanels(QWidget* window, Ui_ZELCloudSDKDemo& ui, ZELSDKInstance* instance, const Models& models,
               ContextMaker makeContext, PlayerGetter player);

  // The buttons of each family; false when sender is none of them.
  bool HandleClick(QObject* sender);
  bool HandleMediaClick(QObject* sender);
  bool HandleAlarmClick(QObject* sender);

  void OnDeviceConfigAnswer(const ZELSDKResponse& response, int operation);
  void OnMediaAnswer(const ZELSDKResponse& response, int operation);
  void OnAlarmAnswer(const ZELSDKResponse& response, int operation);

  // The player's received amount (bytes) and data rate (bytes per second).
  void SetDataStatistics(long long receivedBytes, double bytesPerSecond);

  // Where stream addresses from the cloud are kept for the player.
  const QString& PreviewAddress() const { return previewAddress_; }
  const QString& TalkAddress() const { return talkAddress_; }

 private:
  bool handleStorageAndOsd(QObject* sender, std::unique_ptr<RequestContext>& context);
  bool handlePtz(QObject* sender, std::unique_ptr<RequestContext>& context);
  bool handleCapabilities(QObject* sender, std::unique_ptr<RequestContext>& context);
  bool handleBinding(QObject* sender, std::unique_ptr<RequestContext>& context);
  void sendPtzMotion(int direction);
  void sendOsdInfo(std::unique_ptr<RequestContext>& context);
  void showPlayerMissing();

  void showCards(const ZELSDKResponse& response);
  void showOsdCapability(const ZELSDKOsdCapability& capability);
  void showOsdInfo(const ZELSDKOsdInfo& info);
  void showPresets(const ZELSDKList& presets);
  void showFishEye(const ZELSDKFishEyeCapability& capability);
  void showScales(const ZELSDKList& scales);
  void showMicrophoneCapability(const ZELSDKMicrophoneCapability& capability);
  void showSpeakerCapability(const ZELSDKSpeakerCapability& capability);
  void showTalkCapability(const ZELSDKTalkCapability& capability);
  void showDiscovered(const ZELSDKList& devices);
  void showRecordDays(const ZELSDKSearchYearResult& result);
  void showRecordings(const ZELSDKList& events);

  QWidget* window_;
  Ui_ZELCloudSDKDemo& ui_;
  ZELSDKInstance* instance_;
  Models models_;
  ContextMaker makeContext_;
  PlayerGetter player_;
  QString previewAddress_;
  QString talkAddress_;
};
