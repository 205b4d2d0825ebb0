#include "demo/zel_cloud_sdk_demo.h"

#include <QDateTime>
#include <QHeaderView>
#include <QIntValidator>
#include <QStandardItemModel>

#include "demo/config_panels.h"
#include "demo/form_fit.h"
#include "demo/nvr_panel.h"

namespace {

QStandardItemModel* attachModel(QAbstractItemView* view, const QStringList& headers) {
  auto* model = new QStandardItemModel(view);
  if (!headers.isEmpty()) model->setHorizontalHeaderLabels(headers);
  view->setModel(model);
  return model;
}

}  // namespace

ZELCloudSDKDemo::ZELCloudSDKDemo(QWidget* parent) : QMainWindow(parent) {
  useWindowLocale();
  ui_.setupUi(this);
  fitForm(ui_);
  if (instance_ == nullptr) instance_ = ZELSDKCreateInstance();

  ui_.dateEdit4Playback->setDateTime(QDateTime::currentDateTime());
  ui_.date4SearchYear->setDateTime(QDateTime::currentDateTime());
  for (QLineEdit* edit : {ui_.lineEditDateX, ui_.lineEditDateY, ui_.lineEditWeekX, ui_.lineEditWeekY}) {
    edit->setValidator(new QIntValidator(edit));
  }
  ui_.btnSpeak->setEnabled(false);
  ui_.btnTalk->setEnabled(false);

  regionModel_ = attachModel(ui_.regionTreeView, {});
  deviceModel_ = attachModel(ui_.deviceTreeView, {});
  ipcModel_ = attachModel(ui_.ipcInfoTreeView, {});
  sdCardModel_ = attachModel(ui_.sdCardInfoTreeView, {});
  dateListModel_ = attachModel(ui_.playbackDateListView, {});
  eventModel_ = attachModel(ui_.playbackEventTableView, {tr("开始时间"), tr("结束时间"), tr("录像类型"), tr("存储类型"),
                                                         tr("存储名称"), tr("存储索引")});
  presetModel_ = attachModel(ui_.tableViewPreset, {tr("预置点ID"), tr("预置点名称"), tr("是否只读")});
  discoveryModel_ = attachModel(ui_.discoverTreeView, {});
  osdModel_ = attachModel(ui_.osdTableView, {tr("X坐标"), tr("Y坐标"), tr("是否显示"), tr("显示的内容"), tr("名称"),
                                             tr("是否联动"), tr("对齐方式")});
  ui_.osdTableView->setColumnWidth(0, 40);
  ui_.osdTableView->setColumnWidth(1, 40);

  auto makeContext = [this](SDKOperationGroup group) { return newContext(group); };
  configPanels_ = new ConfigPanels(
      this, ui_, instance_, {sdCardModel_, dateListModel_, eventModel_, presetModel_, discoveryModel_, osdModel_},
      makeContext, [this] { return player_.load(); });
  nvrPanel_ = new NvrPanel(this, ui_, instance_, ipcModel_, makeContext);

  // The library draws the video into a window of the display's own.
  ui_.videoWidget->setAttribute(Qt::WA_NativeWindow);

  connectRequestSignals();
  connectControls();
  connectPlayerSignals();
}

ZELCloudSDKDemo::~ZELCloudSDKDemo() {
  // Answers still on their way must neither reach a half-destroyed window
  // nor keep a library thread waiting for a GUI thread that has stopped
  // handling events.
  gate_->Close(this);
  // A player left running would report into a window that is gone and
  // outlive the instance it was made from.
  dropPlayer();
  ZELSDKDestroyInstance(instance_);
}

void ZELCloudSDKDemo::connectRequestSignals() {
  qRegisterMetaType<SDKOperationGroup>("SDKOperationGroup");
  // The request signals carry the response record across threads.
  qRegisterMetaType<ZELSDKResponse>("ZELSDKResponse");
  connect(this, SIGNAL(signalRegionReqCallback(ZELSDKResponse, int)), this,
          SLOT(slotRegionReqCallback(ZELSDKResponse, int)), Qt::BlockingQueuedConnection);
  connect(this, SIGNAL(signalDeviceReqCallback(ZELSDKResponse, int)), this,
          SLOT(slotDeviceReqCallback(ZELSDKResponse, int)), Qt::BlockingQueuedConnection);
  // After the device panel's common steps, within the same delivery.
  connect(this, SIGNAL(signalDeviceReqCallback(ZELSDKResponse, int)), this,
          SLOT(slotNvrReqCallback(ZELSDKResponse, int)), Qt::BlockingQueuedConnection);
  connect(this, SIGNAL(signalDeviceConfigReqCallback(ZELSDKResponse, int)), this,
          SLOT(slotDeviceConfigReqCallback(ZELSDKResponse, int)), Qt::BlockingQueuedConnection);
  connect(this, SIGNAL(signalMediaReqCallback(ZELSDKResponse, int)), this,
          SLOT(slotMediaReqCallback(ZELSDKResponse, int)), Qt::BlockingQueuedConnection);
  connect(this, SIGNAL(signalAlarmReqCallback(ZELSDKResponse, int)), this,
          SLOT(slotAlarmReqCallback(ZELSDKResponse, int)), Qt::BlockingQueuedConnection);
}

void ZELCloudSDKDemo::connectControls() {
  auto wire = [this](std::initializer_list<QAbstractButton*> buttons, void (ZELCloudSDKDemo::*slot)()) {
    for (QAbstractButton* button : buttons) connect(button, &QAbstractButton::clicked, this, slot);
  };
  wire({ui_.btnSetAKSK}, &ZELCloudSDKDemo::slotAuthGroupBtnClick);
  wire({ui_.addRegionBtn, ui_.editRegionBtn, ui_.deleteRegionBtn, ui_.deleteAllRegionBtn, ui_.switchRegionOrderBtn,
        ui_.getRegionAncestorBtn, ui_.batchGetRegionAncestorBtn, ui_.getPagedRootRegionsBtn,
        ui_.getPagedRegionChildrenBtn, ui_.getRegionByNameLikeBtn},
       &ZELCloudSDKDemo::slotRegionGroupBtnClick);
  wire({ui_.getDeviceListInDeviceApplicationBtn, ui_.getDeviceListInProjectApplicationBtn, ui_.getChannelDeviceListBtn,
        ui_.modifyDeviceNameBtn, ui_.deleteDeviceBtn, ui_.rebootDeviceBtn, ui_.moveDeviceToRegionBtn,
        ui_.getDeviceDetailBtn, ui_.getDeviceCapBtn},
       &ZELCloudSDKDemo::slotDeviceGroupBtnClick);
  wire({ui_.discoverIPCbyNVRBtn, ui_.addIPCtoNVRBtn, ui_.unbindFromNVRBtn, ui_.getQRCodeOfChannelBtn,
        ui_.btnGetApplicationOverview},
       &ZELCloudSDKDemo::slotNvrGroupBtnClick);
  wire({ui_.bindByQRCodeBtn,
        ui_.getBindStatusBtn,
        ui_.discoverDeviceBtn,
        ui_.bindDiscoverByQRCodeBtn,
        ui_.getDiscoverBindStatusBtn,
        ui_.getSDCardInfoBtn,
        ui_.formatSDCardBtn,
        ui_.getCardLoopInfoBtn,
        ui_.modifyCardLoopIbfoBtn,
        ui_.getOSDCapabilityBtn,
        ui_.getOSDInfo,
        ui_.setDateWeekOSDBtn,
        ui_.getOSDFontBlinkBtn,
        ui_.setOSDFontBlinkBtn,
        ui_.modifyOSDBasicInfoBtn,
        ui_.modifyOSDDynamicBtn,
        ui_.modifyOSDStaticBtn,
        ui_.clearOSDInfoBtn,
        ui_.getPtzZoomSupportBtn,
        ui_.getPtzResetSupportBtn,
        ui_.resetPtzPositionBtn,
        ui_.getPtzCapabilityBtn,
        ui_.ptzMotionScanBtn,
        ui_.ptzMotionStopBtn,
        ui_.ptzMotionLeftBottomBtn,
        ui_.ptzMotionLeftBtn,
        ui_.ptzMotionLeftTopBtn,
        ui_.ptzMotionRightBottomBtn,
        ui_.ptzMotionRightBtn,
        ui_.ptzMotionRightTopBtn,
        ui_.ptzMotionBottomBtn,
        ui_.ptzMotionTopBtn,
        ui_.ptzMotionZoomUpBtn,
        ui_.ptzMotionZoomDownBtn,
        ui_.ptzMotionFocusUpBtn,
        ui_.ptzMotionFocusDownBtn,
        ui_.ptzMotionFocusStopBtn,
        ui_.btnGetAllPresets,
        ui_.btnMoveToPreset,
        ui_.btnDeletePreset,
        ui_.btnAddPreset,
        ui_.btnModifyPreset,
        ui_.getFishEyeCapabilityBtn,
        ui_.setTopDisplayModeBtn,
        ui_.setWallDisplayModeBtn,
        ui_.getFocusCapabilityBtn,
        ui_.getMicCapabilityBtn,
        ui_.getMicConfigBtn,
        ui_.setMicConfigBtn,
        ui_.getSpeakerCapabilityBtn,
        ui_.getSpeakerConfigBtn,
        ui_.setSpeakerConfigBtn,
        ui_.getTalkCapabilityBtn,
        ui_.getScaleCapabilityBtn,
        ui_.setScaleSpeedBtn,
        ui_.getMaskInfoBtn,
        ui_.setMaskInfoBtn,
        ui_.getSwitchTypeBtn,
        ui_.setSwitchTypeBtn},
       &ZELCloudSDKDemo::slotDeviceConfigBtnClick);
  wire({ui_.alarmManualBtn, ui_.setByAlarmTypeBtn, ui_.setAlarmInputBtn, ui_.setAlarmOutputBtn},
       &ZELCloudSDKDemo::slotAlarmGroupBtnClick);
  wire({ui_.btnSearchYear, ui_.btnSearchVideo, ui_.btnSearchHumanVideo, ui_.getStreamReqUrlBtn},
       &ZELCloudSDKDemo::slotMediaGroupBtnClick);
  wire({ui_.btnPlay, ui_.btnSnapshot, ui_.btnRecord, ui_.btnSpeak, ui_.btnTalk}, &ZELCloudSDKDemo::slotPlayerBtnClick);
  wire({ui_.btnPlayback, ui_.btnPlaybackPause}, &ZELCloudSDKDemo::slotPlaybackBtnClick);
  connect(ui_.sliderPlayback, &QSlider::sliderPressed, this, &ZELCloudSDKDemo::slotSliderPressed);
  connect(ui_.sliderPlayback, &QSlider::sliderMoved, this, &ZELCloudSDKDemo::slotSliderMoved);
  connect(ui_.sliderPlayback, &QSlider::sliderReleased, this, &ZELCloudSDKDemo::slotSliderReleased);
  connect(ui_.sliderVolume, &QSlider::sliderReleased, this, &ZELCloudSDKDemo::slotSliderReleased);
}

std::unique_ptr<RequestContext> ZELCloudSDKDemo::newContext(SDKOperationGroup group) {
  auto context = std::make_unique<RequestContext>();
  context->window = this;
  context->group = group;
  context->gate = gate_;
  return context;
}

void ZELCloudSDKDemo::send(std::unique_ptr<RequestContext>& context, int32_t requestId) {
  // A refused request never calls back, so its context stays ours.
  if (requestId > 0) (void)context.release();
}

QModelIndex ZELCloudSDKDemo::answerTarget() const {
  const RequestContext* context = gate_->Delivering();
  return context == nullptr ? QModelIndex() : QModelIndex(context->target);
}

QStandardItem* ZELCloudSDKDemo::findItemByRole(QStandardItem* start, const QString& key, int role) {
  if (start == nullptr) return nullptr;
  if (start->data(role).toString() == key) return start;
  for (int row = 0; row < start->rowCount(); ++row) {
    if (QStandardItem* found = findItemByRole(start->child(row, 0), key, role)) return found;
  }
  return nullptr;
}

void ZELCloudSDKDemo::slotDeviceConfigBtnClick() { configPanels_->HandleClick(sender()); }
void ZELCloudSDKDemo::slotDeviceConfigReqCallback(ZELSDKResponse response, int operation) {
  configPanels_->OnDeviceConfigAnswer(response, operation);
}
void ZELCloudSDKDemo::slotMediaGroupBtnClick() { configPanels_->HandleMediaClick(sender()); }
void ZELCloudSDKDemo::slotMediaReqCallback(ZELSDKResponse response, int operation) {
  configPanels_->OnMediaAnswer(response, operation);
}
void ZELCloudSDKDemo::slotAlarmGroupBtnClick() { configPanels_->HandleAlarmClick(sender()); }
void ZELCloudSDKDemo::slotAlarmReqCallback(ZELSDKResponse response, int operation) {
  configPanels_->OnAlarmAnswer(response, operation);
}
void ZELCloudSDKDemo::slotNvrGroupBtnClick() {
  ui_.labelLastDeviceOp->clear();
  ui_.labelDeviceOpEC->clear();
  nvrPanel_->HandleClick(sender());
}
void ZELCloudSDKDemo::slotNvrReqCallback(ZELSDKResponse response, int operation) {
  nvrPanel_->OnAnswer(response, operation);
}
void ZELCloudSDKDemo::slotDataStatistics(long long llRecvLen, double dRateOfData) {
  configPanels_->SetDataStatistics(llRecvLen, dRateOfData);
}
