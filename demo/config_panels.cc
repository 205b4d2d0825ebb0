#include "demo/config_panels.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <vector>

#include "demo/record_text.h"

namespace {

// Device tree roles (the device panel fills them).
constexpr int kQrCodeRole = Qt::UserRole + 1;
constexpr int kMacRole = Qt::UserRole + 9;
constexpr int kChannelRole = Qt::UserRole + 12;
constexpr int kParentMacRole = Qt::UserRole + 13;
constexpr int kParentQrCodeRole = Qt::UserRole + 14;
constexpr int kPtzKindRole = Qt::UserRole + 17;
constexpr int kMotorKind = 2;

// Roles of the pages' own models.
constexpr int kRole1 = Qt::UserRole + 1;
constexpr int kRole2 = Qt::UserRole + 2;
constexpr int kRole3 = Qt::UserRole + 3;
constexpr int kRole4 = Qt::UserRole + 4;
constexpr int kRole5 = Qt::UserRole + 5;
constexpr int kRole6 = Qt::UserRole + 6;

enum ConfigOperation {
  kBindByQrCode = 26,
  kBindStatus = 27,
  kDiscover = 28,
  kSdCards = 11,
  kFormatCard = 12,
  kGetLoop = 13,
  kSetLoop = 14,
  kOsdCapability = 15,
  kGetOsd = 16,
  kSetOsd = 17,
  kGetBlink = 18,
  kSetBlink = 19,
  kWatermarkBasic = 20,
  kWatermarkDynamic = 21,
  kWatermarkSolid = 22,
  kWatermarkClear = 23,
  kZoomSupport = 30,
  kResetSupport = 31,
  kResetPosition = 32,
  kPtzMotion = 33,
  kPtzCapability = 34,
  kMotorCapability = 35,
  kAllPresets = 36,
  kExecutePreset = 37,
  kDeletePreset = 38,
  kAddPreset = 39,
  kModifyPreset = 40,
  kFishEye = 41,
  kFocus = 42,
  kMicCapability = 43,
  kGetMic = 44,
  kSetMic = 45,
  kSpeakerCapability = 46,
  kGetSpeaker = 47,
  kSetSpeaker = 48,
  kTalkCapability = 49,
  kScaleCapability = 50,
  kGetMask = 51,
  kSetMask = 52,
  kGetSwitch = 53,
  kSetSwitch = 54,
  kSearchYear = 55,
  kSearchVideo = 56,
  kSearchHumanVideo = 57,
};

constexpr int kStreamAddress = 0;
constexpr int kMaxAlarmTypes = 10;

// The QR code, MAC and channel a device-addressed request sends.
struct Address {
  QByteArray qrCode;
  QByteArray mac;
  int channel = 0;
};

// An entry without a QR code of its own (an NVR channel) is reached through
// its NVR; the MAC follows the QR code's choice.
Address effectiveAddress(const QModelIndex& entry) {
  const bool own = !entry.data(kQrCodeRole).toString().isEmpty();
  return {entry.data(own ? kQrCodeRole : kParentQrCodeRole).toString().toUtf8(),
          entry.data(own ? kMacRole : kParentMacRole).toString().toUtf8(), entry.data(kChannelRole).toInt()};
}

Address ownAddress(const QModelIndex& entry) {
  return {entry.data(kQrCodeRole).toString().toUtf8(), entry.data(kMacRole).toString().toUtf8(),
          entry.data(kChannelRole).toInt()};
}

ZELSDKVideoDeviceID videoDevice(const Address& address) {
  ZELSDKVideoDeviceID device{};
  copyText(device.qrCode, address.qrCode);
  copyText(device.mac, address.mac);
  device.channelId = address.channel;
  return device;
}

// A cloud export hands the context to the library when it returns a
// request identifier; a refused request never calls back, so the context
// stays ours and goes with the unique_ptr.
void send(std::unique_ptr<RequestContext>& context, int32_t requestId) {
  if (requestId > 0) (void)context.release();
}

// What a device-addressed export is called with, besides the instance.
struct Target {
  ZELSDKCallback cb;
  const char* qr;
  const char* mac;
  int channel;
};

// Calls call(target) for the device selected in tree as operation; nothing
// when none is selected.
template <typename Call>
void sendToSelected(const QTreeView* tree, std::unique_ptr<RequestContext>& context, int operation, Call&& call) {
  const QModelIndex entry = tree->currentIndex();
  if (!entry.isValid()) return;
  const Address address = effectiveAddress(entry);
  context->operation = operation;
  send(context, call(Target{requestCallbackPair(context.get()), address.qrCode.constData(), address.mac.constData(),
                            address.channel}));
}

// Text of a fixed record field that may lack its terminator.
template <size_t N>
QString utf8(const char (&field)[N]) {
  return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}
template <size_t N>
QString local8(const char (&field)[N]) {
  return QString::fromLocal8Bit(field, static_cast<int>(strnlen(field, N)));
}

int decimal(const QString& text) { return text.trimmed().toInt(); }

// The switch lists' items: "none" leaves the setting out.
QByteArray switchText(int index) {
  switch (index) {
    case 1:
      return "on";
    case 2:
      return "off";
    default:
      return "";
  }
}

int flagIndex(bool on) { return on ? 1 : 2; }

const char* const kFishEyeModeNames[] = {
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "原始图像"),  QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "360度全景"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "180度全景"), QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "圆柱体"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "全景拉伸"),  QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "标定法全景拉伸"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "四分屏"),    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "顶装原图"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "原图"),      QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "竖直全景拉伸"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "水平切割"),
};
constexpr int kFishEyeModeCount = static_cast<int>(sizeof kFishEyeModeNames / sizeof kFishEyeModeNames[0]);

// The window's texts, looked up under the window's translation context.
QString windowText(const char* text) { return QCoreApplication::translate("ZELCloudSDKDemo", text); }

}  // namespace

ConfigPanels::ConfigPanels(QWidget* window, Ui_ZELCloudSDKDemo& ui, ZELSDKInstance* instance, const Models& models,
                           ContextMaker makeContext)
    : QObject(window),
      window_(window),
      ui_(ui),
      instance_(instance),
      models_(models),
      makeContext_(std::move(makeContext)) {}

// ---- Device configuration --------------------------------------------

bool ConfigPanels::HandleClick(QObject* sender) {
  ui_.labelLastDeviceConfigOp->clear();
  ui_.labelDeviceConfigOpEC->clear();
  auto context = makeContext_(kDeviceConfigOperation);
  return handleStorageAndOsd(sender, context) || handlePtz(sender, context) || handleCapabilities(sender, context) ||
         handleBinding(sender, context);
}

bool ConfigPanels::handleStorageAndOsd(QObject* sender, std::unique_ptr<RequestContext>& context) {
  auto toDevice = [&](int operation, auto&& call) { sendToSelected(ui_.deviceTreeView, context, operation, call); };
  if (sender == ui_.getSDCardInfoBtn) {
    if (!ui_.deviceTreeView->currentIndex().isValid()) return true;
    models_.sdCard->clear();
    toDevice(kSdCards, [&](const Target& t) { return ZELSDKGetSdCardInfo(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.formatSDCardBtn) {
    if (!ui_.deviceTreeView->currentIndex().isValid()) return true;
    const QModelIndex card = ui_.sdCardInfoTreeView->currentIndex();
    if (!card.isValid()) return true;
    // The card's own index, not its row.
    const int cardIndex = card.sibling(card.row(), 0).data(kRole1).toInt();
    toDevice(kFormatCard, [&](const Target& t) { return ZELSDKFormatSdCard(instance_, t.cb, t.qr, t.mac, cardIndex); });
  } else if (sender == ui_.getCardLoopInfoBtn) {
    toDevice(kGetLoop,
             [&](const Target& t) { return ZELSDKGetRecordLoopInfo(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.modifyCardLoopIbfoBtn) {
    const int loop = ui_.checkBoxCardLoop->isChecked() ? 1 : 0;
    toDevice(kSetLoop, [&](const Target& t) {
      return ZELSDKModifyRecordLoopInfo(instance_, t.cb, t.qr, t.mac, t.channel, loop);
    });
  } else if (sender == ui_.getOSDCapabilityBtn) {
    toDevice(kOsdCapability,
             [&](const Target& t) { return ZELSDKGetDeviceOsdCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getOSDInfo) {
    toDevice(kGetOsd, [&](const Target& t) { return ZELSDKGetDeviceOsdInfo(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setDateWeekOSDBtn) {
    sendOsdInfo(context);
  } else if (sender == ui_.getOSDFontBlinkBtn) {
    toDevice(kGetBlink, [&](const Target& t) { return ZELSDKGetFontDisplay(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setOSDFontBlinkBtn) {
    const int blink = ui_.checkBoxFontIfBlink->isChecked() ? 1 : 0;
    toDevice(kSetBlink,
             [&](const Target& t) { return ZELSDKModifyFontDisplay(instance_, t.cb, t.qr, t.mac, t.channel, blink); });
  } else if (sender == ui_.modifyOSDBasicInfoBtn) {
    const QByteArray color = ui_.comboBoxColor->currentText().toUtf8();
    const int dynamicMax = ui_.spinBoxDynamicMax->value();
    const int staticMax = ui_.spinBoxStaticMax->value();
    const int fontSize = decimal(ui_.comboBoxWaterFontSize->currentText());
    toDevice(kWatermarkBasic, [&](const Target& t) {
      return ZELSDKModifyOsdWatermarkBasicInfo(instance_, t.cb, t.qr, t.mac, t.channel, dynamicMax, staticMax,
                                               color.constData(), fontSize);
    });
  } else if (sender == ui_.modifyOSDDynamicBtn) {
    const QByteArray content = ui_.lineEditContentDynamic->text().toUtf8();
    const int x = decimal(ui_.lineEditDynamicX->text());
    const int y = decimal(ui_.lineEditDynamicY->text());
    toDevice(kWatermarkDynamic, [&](const Target& t) {
      return ZELSDKModifyOsdWatermarkDynamicInfo(instance_, t.cb, t.qr, t.mac, t.channel, content.constData(), x, y);
    });
  } else if (sender == ui_.modifyOSDStaticBtn) {
    const QByteArray content = ui_.lineEditContentStatic->text().toUtf8();
    const int sequence = ui_.spinBoxStaticMax->value();
    const int x = decimal(ui_.lineEditStaticX->text());
    const int y = decimal(ui_.lineEditStaticY->text());
    const int show = ui_.comboBoxSolidIfShow->currentIndex();
    toDevice(kWatermarkSolid, [&](const Target& t) {
      return ZELSDKModifyOsdWatermarkSolidInfo(instance_, t.cb, t.qr, t.mac, t.channel, sequence, content.constData(),
                                               x, y, show);
    });
  } else if (sender == ui_.clearOSDInfoBtn) {
    const int type = ui_.comboBoxClearType->currentIndex();
    toDevice(kWatermarkClear, [&](const Target& t) {
      return ZELSDKClearOsdWatermarkInfo(instance_, t.cb, t.qr, t.mac, t.channel, type);
    });
  } else {
    return false;
  }
  return true;
}

void ConfigPanels::sendOsdInfo(std::unique_ptr<RequestContext>& context) {
  auto toDevice = [&](int operation, auto&& call) { sendToSelected(ui_.deviceTreeView, context, operation, call); };
  // The time records have a plain on/off flag: "nil" cannot be expressed
  // there and goes out as off.
  ZELSDKOsdTimeInfo date{decimal(ui_.lineEditDateX->text()), decimal(ui_.lineEditDateY->text()),
                         ui_.comboBoxDateIfShow->currentIndex() == 1};
  ZELSDKOsdTimeInfo week{decimal(ui_.lineEditWeekX->text()), decimal(ui_.lineEditWeekY->text()),
                         ui_.comboBoxWeekIfShow->currentIndex() == 1};
  ZELSDKOsdFontInfo font{};
  const QString colorType = ui_.comboBoxFontColorType->currentText();
  if (colorType.isEmpty()) {
    copyText(font.colorType, "auto");
  } else if (colorType == windowText("自定义")) {
    copyText(font.colorType, "user_defined");
  }
  copyText(font.display, ui_.comboBoxFontDisplay->currentText().toUtf8());
  copyText(font.color, ui_.comboBoxFontColor->currentText().toUtf8());
  copyText(font.size, ui_.comboBoxFontSize->currentText().toUtf8());
  std::vector<ZELSDKOsdLabelInfo> labels(static_cast<size_t>(models_.osd->rowCount()));
  for (int row = 0; row < models_.osd->rowCount(); ++row) {
    auto cell = [&](int column) {
      const QStandardItem* item = models_.osd->item(row, column);
      return item == nullptr ? QString() : item->text();
    };
    ZELSDKOsdLabelInfo& label = labels[static_cast<size_t>(row)];
    label.horizontalCoordinate = decimal(cell(0));
    label.verticalCoordinate = decimal(cell(1));
    label.ifShow = decimal(cell(2));
    copyText(label.text, cell(3).toUtf8());
    copyText(label.labelName, cell(4).toUtf8());
    label.ifLinkToDev = decimal(cell(5));
    copyText(label.alignType, cell(6).toUtf8());
  }
  ZELSDKList list{static_cast<int32_t>(labels.size()), labels.empty() ? nullptr : labels.data()};
  const ZELSDKOsdInfo info{&date, &week, &font, &list};
  toDevice(kSetOsd,
           [&](const Target& t) { return ZELSDKModifyDeviceOsdInfo(instance_, t.cb, t.qr, t.mac, t.channel, &info); });
}

bool ConfigPanels::handlePtz(QObject* sender, std::unique_ptr<RequestContext>& context) {
  auto toDevice = [&](int operation, auto&& call) { sendToSelected(ui_.deviceTreeView, context, operation, call); };
  const std::pair<QAbstractButton*, int> motions[] = {
      {ui_.ptzMotionStopBtn, 0},     {ui_.ptzMotionRightBtn, 1},      {ui_.ptzMotionRightBottomBtn, 2},
      {ui_.ptzMotionBottomBtn, 3},   {ui_.ptzMotionLeftBottomBtn, 4}, {ui_.ptzMotionLeftBtn, 5},
      {ui_.ptzMotionLeftTopBtn, 6},  {ui_.ptzMotionTopBtn, 7},        {ui_.ptzMotionRightTopBtn, 8},
      {ui_.ptzMotionScanBtn, 9},     {ui_.ptzMotionZoomUpBtn, 10},    {ui_.ptzMotionZoomDownBtn, 11},
      {ui_.ptzMotionFocusUpBtn, 12}, {ui_.ptzMotionFocusDownBtn, 13}, {ui_.ptzMotionFocusStopBtn, 14},
  };
  for (const auto& [button, code] : motions) {
    if (sender == button) {
      sendPtzMotion(code);
      return true;
    }
  }
  // The preset a go-to, delete or rename names: the current row's.
  auto presetCell = [&](int column, int role) -> QString {
    const QModelIndex current = ui_.tableViewPreset->currentIndex();
    return current.sibling(current.row(), column).data(role).toString();
  };
  const bool presetChosen = ui_.tableViewPreset->currentIndex().isValid();
  if (sender == ui_.getPtzZoomSupportBtn) {
    toDevice(kZoomSupport,
             [&](const Target& t) { return ZELSDKGetPtzZoomSupport(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getPtzResetSupportBtn) {
    toDevice(kResetSupport,
             [&](const Target& t) { return ZELSDKGetPtzResetSupport(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.resetPtzPositionBtn) {
    toDevice(kResetPosition,
             [&](const Target& t) { return ZELSDKResetPtzPosition(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getPtzCapabilityBtn) {
    const QModelIndex entry = ui_.deviceTreeView->currentIndex();
    if (entry.data(kPtzKindRole).toInt() == kMotorKind) {
      toDevice(kMotorCapability,
               [&](const Target& t) { return ZELSDKGetMotorCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
    } else {
      toDevice(kPtzCapability,
               [&](const Target& t) { return ZELSDKGetPtzCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
    }
  } else if (sender == ui_.btnGetAllPresets) {
    models_.preset->removeRows(0, models_.preset->rowCount());
    toDevice(kAllPresets,
             [&](const Target& t) { return ZELSDKGetAllPresets(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.btnMoveToPreset) {
    if (!presetChosen) return true;
    const QByteArray id = presetCell(0, kRole1).toUtf8();
    toDevice(kExecutePreset, [&](const Target& t) {
      return ZELSDKExecutePreset(instance_, t.cb, t.qr, t.mac, t.channel, id.constData());
    });
  } else if (sender == ui_.btnDeletePreset) {
    if (!presetChosen) return true;
    const QByteArray id = presetCell(0, kRole1).toUtf8();
    toDevice(kDeletePreset, [&](const Target& t) {
      return ZELSDKDeletePreset(instance_, t.cb, t.qr, t.mac, t.channel, id.constData());
    });
  } else if (sender == ui_.btnAddPreset) {
    toDevice(kAddPreset,
             [&](const Target& t) { return ZELSDKOperatePreset(instance_, t.cb, t.qr, t.mac, t.channel, "", 0, ""); });
  } else if (sender == ui_.btnModifyPreset) {
    if (!presetChosen) return true;
    const QByteArray id = presetCell(0, kRole1).toUtf8();
    const QByteArray name = presetCell(1, Qt::DisplayRole).toUtf8();
    toDevice(kModifyPreset, [&](const Target& t) {
      return ZELSDKOperatePreset(instance_, t.cb, t.qr, t.mac, t.channel, id.constData(), 1, name.constData());
    });
  } else {
    return false;
  }
  return true;
}

void ConfigPanels::sendPtzMotion(int direction) {
  auto context = makeContext_(kDeviceConfigOperation);
  const int speed = ui_.spinBoxPtzSpeed->value();
  auto toDevice = [&](int operation, auto&& call) { sendToSelected(ui_.deviceTreeView, context, operation, call); };
  toDevice(kPtzMotion, [&](const Target& t) {
    return ZELSDKPtzMotionCtrl(instance_, t.cb, t.qr, t.mac, t.channel, direction, speed);
  });
}

bool ConfigPanels::handleCapabilities(QObject* sender, std::unique_ptr<RequestContext>& context) {
  auto toDevice = [&](int operation, auto&& call) { sendToSelected(ui_.deviceTreeView, context, operation, call); };
  if (sender == ui_.getFishEyeCapabilityBtn) {
    toDevice(kFishEye,
             [&](const Target& t) { return ZELSDKGetFishEyeCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getFocusCapabilityBtn) {
    toDevice(kFocus,
             [&](const Target& t) { return ZELSDKGetFocusCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getScaleCapabilityBtn) {
    toDevice(kScaleCapability,
             [&](const Target& t) { return ZELSDKGetScaleCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setTopDisplayModeBtn || sender == ui_.setWallDisplayModeBtn ||
             sender == ui_.setScaleSpeedBtn) {
    // The window has no player yet, so these always end at the error box.
    showPlayerMissing();
  } else if (sender == ui_.getMicCapabilityBtn) {
    toDevice(kMicCapability,
             [&](const Target& t) { return ZELSDKGetMicrophoneCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getMicConfigBtn) {
    toDevice(kGetMic,
             [&](const Target& t) { return ZELSDKGetMicrophoneConfig(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setMicConfigBtn) {
    const QByteArray mute = switchText(ui_.comboBoxMicMute->currentIndex());
    const QByteArray noise = switchText(ui_.comboBoxMicNoise->currentIndex());
    const QByteArray echo = switchText(ui_.comboBoxMicEcho->currentIndex());
    const int volume = ui_.spinBoxMicVolume->value();
    toDevice(kSetMic, [&](const Target& t) {
      return ZELSDKSetMicrophoneConfig(instance_, t.cb, t.qr, t.mac, t.channel, mute.constData(), volume,
                                       noise.constData(), echo.constData());
    });
  } else if (sender == ui_.getSpeakerCapabilityBtn) {
    toDevice(kSpeakerCapability,
             [&](const Target& t) { return ZELSDKGetSpeakerCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getSpeakerConfigBtn) {
    toDevice(kGetSpeaker,
             [&](const Target& t) { return ZELSDKGetSpeakerConfig(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setSpeakerConfigBtn) {
    const QByteArray mute = switchText(ui_.comboBoxSpeakerMute->currentIndex());
    // Item 0 is "none": the output device stays as it is.
    const QByteArray output =
        ui_.comboBoxSpeakerType->currentIndex() == 0 ? QByteArray() : ui_.comboBoxSpeakerType->currentText().toUtf8();
    const int volume = ui_.spinBoxSpeakerVolume->value();
    toDevice(kSetSpeaker, [&](const Target& t) {
      return ZELSDKSetSpeakerConfig(instance_, t.cb, t.qr, t.mac, t.channel, mute.constData(), volume,
                                    output.constData());
    });
  } else if (sender == ui_.getTalkCapabilityBtn) {
    toDevice(kTalkCapability,
             [&](const Target& t) { return ZELSDKGetTalkCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getMaskInfoBtn) {
    toDevice(kGetMask, [&](const Target& t) { return ZELSDKGetMaskInfo(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setMaskInfoBtn) {
    const int enabled = ui_.checkBoxMaskEnable->isChecked() ? 1 : 0;
    toDevice(kSetMask,
             [&](const Target& t) { return ZELSDKSetMaskInfo(instance_, t.cb, t.qr, t.mac, t.channel, enabled); });
  } else if (sender == ui_.getSwitchTypeBtn) {
    toDevice(kGetSwitch, [&](const Target& t) { return ZELSDKGetSwitchType(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setSwitchTypeBtn) {
    const int flip = ui_.comboBoxFlip->currentIndex();
    const int rotate = ui_.comboBoxRotate->currentIndex();
    toDevice(kSetSwitch, [&](const Target& t) {
      return ZELSDKSetSwitchType(instance_, t.cb, t.qr, t.mac, t.channel, flip, rotate);
    });
  } else {
    return false;
  }
  return true;
}

bool ConfigPanels::handleBinding(QObject* sender, std::unique_ptr<RequestContext>& context) {
  if (sender == ui_.bindByQRCodeBtn) {
    const QByteArray qrCode = ui_.lineEditQRCode->text().toUtf8();
    if (qrCode.isEmpty()) return true;
    const QByteArray user = ui_.editAddDevUserName->text().toUtf8();
    const QByteArray password = ui_.editAddDevPwd->text().toUtf8();
    context->operation = kBindByQrCode;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKBindDeviceByQrCode(instance_, cb, qrCode.constData(), user.constData(), password.constData()));
  } else if (sender == ui_.getBindStatusBtn) {
    const QByteArray mac = ui_.lineEditMAC->text().toUtf8();
    if (mac.isEmpty()) return true;
    const char* macs[] = {mac.constData()};
    context->operation = kBindStatus;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKGetDevicesBindStatus(instance_, cb, macs, 1));
    ui_.labelBindStatus->clear();
  } else if (sender == ui_.discoverDeviceBtn) {
    context->operation = kDiscover;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    // The discovery export answers 0 (not a request identifier) when its
    // pass has started; from then on the context is the pass's.
    if (ZELSDKDiscoverDevice(instance_, cb) >= 0) (void)context.release();
    ui_.discoverTreeView->setEnabled(false);
    models_.discovery->clear();
    models_.discovery->appendRow(new QStandardItem(windowText("正在发现中")));
  } else if (sender == ui_.getDiscoverBindStatusBtn) {
    const QModelIndex chosen = ui_.discoverTreeView->currentIndex();
    if (!chosen.isValid()) return true;
    ui_.lineEditMAC->setText(chosen.data(kRole6).toString());
    ui_.getBindStatusBtn->click();
  } else if (sender == ui_.bindDiscoverByQRCodeBtn) {
    const QModelIndex chosen = ui_.discoverTreeView->currentIndex();
    if (!chosen.isValid()) return true;
    const QString qrCode = chosen.data(kRole1).toString();
    // Anyone on the local network can answer a discovery, so the user's
    // device login goes to the cloud only for a QR code they have seen.
    if (!qrCode.isEmpty() &&
        QMessageBox::question(
            window_, windowText("确认"),
            windowText("将以下设备绑定到云账号？\n%1\n\n该设备信息来自局域网发现，请确认它是您的设备。")
                .arg(chosen.data(Qt::DisplayRole).toString()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      return true;
    }
    ui_.lineEditQRCode->setText(qrCode);
    ui_.bindByQRCodeBtn->click();
  } else {
    return false;
  }
  return true;
}

void ConfigPanels::showPlayerMissing() {
  QMessageBox::critical(window_, windowText("错误"), windowText("请先创建播放器"), QMessageBox::Ok,
                        QMessageBox::NoButton);
}

void ConfigPanels::OnDeviceConfigAnswer(const ZELSDKResponse& response, int operation) {
  ui_.labelLastDeviceConfigOp->setText(QString::number(operation));
  ui_.labelDeviceConfigOpEC->setText(QString::number(response.code));
  // Every code but 0 is a failure, and a failure carries no data.
  if (response.code != 0) return;
  const void* data = response.data;
  auto flag = [data] { return *static_cast<const bool*>(data); };
  auto list = [data]() -> const ZELSDKList& { return *static_cast<const ZELSDKList*>(data); };
  // The operations that change a preset refresh the list, data or not.
  if (operation == kDeletePreset || operation == kAddPreset || operation == kModifyPreset) {
    models_.preset->removeRows(0, models_.preset->rowCount());
    ui_.btnGetAllPresets->click();
    return;
  }
  if (data == nullptr) return;
  switch (operation) {
    case kSdCards:
      showCards(response);
      break;
    case kGetLoop:
      ui_.checkBoxCardLoop->setChecked(flag());
      break;
    case kOsdCapability:
      showOsdCapability(*static_cast<const ZELSDKOsdCapability*>(data));
      break;
    case kGetOsd:
      showOsdInfo(*static_cast<const ZELSDKOsdInfo*>(data));
      break;
    case kGetBlink:
      ui_.checkBoxFontIfBlink->setChecked(flag());
      break;
    case kZoomSupport:
      for (QWidget* button :
           {static_cast<QWidget*>(ui_.ptzMotionZoomUpBtn), static_cast<QWidget*>(ui_.ptzMotionZoomDownBtn),
            static_cast<QWidget*>(ui_.ptzMotionFocusUpBtn), static_cast<QWidget*>(ui_.ptzMotionFocusDownBtn),
            static_cast<QWidget*>(ui_.ptzMotionFocusStopBtn)}) {
        button->setEnabled(flag());
      }
      break;
    case kResetSupport:
      ui_.resetPtzPositionBtn->setEnabled(flag());
      break;
    case kPtzCapability:
      ui_.ptzMotionScanBtn->setEnabled(static_cast<const ZELSDKPtzCapability*>(data)->scan_supported);
      break;
    case kMotorCapability:
      ui_.ptzMotionScanBtn->setEnabled(false);
      ui_.ptzMotionZoomUpBtn->setEnabled(false);
      ui_.ptzMotionZoomDownBtn->setEnabled(false);
      break;
    case kAllPresets:
      showPresets(list());
      break;
    case kFishEye:
      showFishEye(*static_cast<const ZELSDKFishEyeCapability*>(data));
      break;
    case kScaleCapability:
      showScales(list());
      break;
    case kMicCapability:
      showMicrophoneCapability(*static_cast<const ZELSDKMicrophoneCapability*>(data));
      break;
    case kGetMic: {
      const auto& config = *static_cast<const ZELSDKMicrophoneConfig*>(data);
      ui_.comboBoxMicMute->setCurrentIndex(flagIndex(config.mute));
      ui_.spinBoxMicVolume->setValue(config.volume);
      ui_.comboBoxMicNoise->setCurrentIndex(flagIndex(config.noiseCancelling));
      ui_.comboBoxMicEcho->setCurrentIndex(flagIndex(config.echoCancelling));
      break;
    }
    case kSpeakerCapability:
      showSpeakerCapability(*static_cast<const ZELSDKSpeakerCapability*>(data));
      break;
    case kGetSpeaker: {
      const auto& config = *static_cast<const ZELSDKSpeakerConfig*>(data);
      ui_.comboBoxSpeakerMute->setCurrentIndex(flagIndex(config.mute));
      ui_.spinBoxSpeakerVolume->setValue(config.volume);
      const QString output = local8(config.outputDeviceType);
      if (output.isEmpty()) {
        ui_.comboBoxSpeakerType->setEnabled(false);
        break;
      }
      const int found = ui_.comboBoxSpeakerType->findData(output, Qt::DisplayRole);
      if (found >= 0) ui_.comboBoxSpeakerType->setCurrentIndex(found);
      break;
    }
    case kTalkCapability:
      showTalkCapability(*static_cast<const ZELSDKTalkCapability*>(data));
      break;
    case kGetMask:
      ui_.checkBoxMaskEnable->setChecked(flag());
      break;
    case kGetSwitch: {
      const auto& type = *static_cast<const ZELSDKSwitchType*>(data);
      ui_.comboBoxFlip->setCurrentIndex(type.flip);
      ui_.comboBoxRotate->setCurrentIndex(type.rotate);
      break;
    }
    case kBindStatus: {
      const ZELSDKList& statuses = list();
      const bool bound = statuses.count > 0 && static_cast<const ZELSDKDeviceBindStatus*>(statuses.items)[0].bind;
      ui_.labelBindStatus->setText(bound ? windowText("已绑定") : windowText("未绑定"));
      break;
    }
    case kDiscover:
      showDiscovered(list());
      break;
    case kSearchYear:
      showRecordDays(*static_cast<const ZELSDKSearchYearResult*>(data));
      break;
    case kSearchVideo:
    case kSearchHumanVideo:
      showRecordings(list());
      break;
    default:
      break;
  }
}

void ConfigPanels::showCards(const ZELSDKResponse& response) {
  const auto& cards = *static_cast<const ZELSDKList*>(response.data);
  const auto* records = static_cast<const ZELSDKCardInfo*>(cards.items);
  for (int32_t i = 0; i < cards.count; ++i) {
    const ZELSDKCardInfo& card = records[i];
    auto* item = new QStandardItem(
        QString("%1 (%2/%3)(%4)").arg(card.index).arg(utf8(card.freeSpace), utf8(card.totalSpace), utf8(card.status)));
    item->setData(card.index, kRole1);
    item->setData(utf8(card.permission), kRole2);
    item->setData(utf8(card.totalSpace), kRole3);
    item->setData(utf8(card.freeSpace), kRole4);
    item->setData(utf8(card.status), kRole5);
    models_.sdCard->appendRow(item);
  }
}

void ConfigPanels::showOsdCapability(const ZELSDKOsdCapability& capability) {
  for (QComboBox* box :
       {ui_.comboBoxFontColorType, ui_.comboBoxFontDisplay, ui_.comboBoxFontColor, ui_.comboBoxFontSize}) {
    box->clear();
    box->addItem(QString());
  }
  ui_.comboBoxFontColorType->addItem(windowText("默认"));
  auto fill = [](QComboBox* box, const ZELSDKList* texts) {
    if (texts == nullptr) return;
    const auto* items = static_cast<const ZELSDKOsdText*>(texts->items);
    for (int32_t i = 0; i < texts->count; ++i) box->addItem(utf8(items[i]));
  };
  fill(ui_.comboBoxFontDisplay, capability.displayMode);
  fill(ui_.comboBoxFontSize, capability.fontSize);
  fill(ui_.comboBoxFontColor, capability.fontColor);
  if (capability.fontColor != nullptr && capability.fontColor->count > 1)
    ui_.comboBoxFontColorType->addItem(windowText("自定义"));
}

void ConfigPanels::showOsdInfo(const ZELSDKOsdInfo& info) {
  models_.osd->removeRows(0, models_.osd->rowCount());
  auto showTime = [](const ZELSDKOsdTimeInfo* time, QLineEdit* x, QLineEdit* y, QComboBox* show) {
    if (time == nullptr) return;
    x->setText(QString::number(time->horizontalCoordinate));
    y->setText(QString::number(time->verticalCoordinate));
    show->setCurrentIndex(time->ifShow ? 1 : 0);
  };
  showTime(info.date, ui_.lineEditDateX, ui_.lineEditDateY, ui_.comboBoxDateIfShow);
  showTime(info.week, ui_.lineEditWeekX, ui_.lineEditWeekY, ui_.comboBoxWeekIfShow);
  if (info.font != nullptr) {
    ui_.comboBoxFontDisplay->setCurrentIndex(ui_.comboBoxFontDisplay->findText(utf8(info.font->display)));
    ui_.comboBoxFontColor->setCurrentIndex(ui_.comboBoxFontColor->findText(utf8(info.font->color)));
    ui_.comboBoxFontSize->setCurrentIndex(ui_.comboBoxFontSize->findText(utf8(info.font->size)));
    const QString kind = utf8(info.font->colorType);
    if (kind == "auto") {
      ui_.comboBoxFontColorType->setCurrentIndex(1);
    } else if (!kind.isEmpty() && ui_.comboBoxFontColorType->count() > 2) {
      ui_.comboBoxFontColorType->setCurrentIndex(2);
    }
  }
  if (info.labelInfoList == nullptr) return;
  const auto* labels = static_cast<const ZELSDKOsdLabelInfo*>(info.labelInfoList->items);
  for (int32_t i = 0; i < info.labelInfoList->count; ++i) {
    const ZELSDKOsdLabelInfo& label = labels[i];
    models_.osd->appendRow(
        {new QStandardItem(QString::number(label.horizontalCoordinate)),
         new QStandardItem(QString::number(label.verticalCoordinate)), new QStandardItem(QString::number(label.ifShow)),
         new QStandardItem(utf8(label.text)), new QStandardItem(utf8(label.labelName)),
         new QStandardItem(QString::number(label.ifLinkToDev)), new QStandardItem(utf8(label.alignType))});
  }
}

void ConfigPanels::showPresets(const ZELSDKList& presets) {
  const auto* records = static_cast<const ZELSDKPresetInfo*>(presets.items);
  for (int32_t i = 0; i < presets.count; ++i) {
    const ZELSDKPresetInfo& preset = records[i];
    const QString id = utf8(preset.presetId);
    const QString name = utf8(preset.name);
    const QString readOnly = preset.readOnly ? "1" : "0";
    auto* first = new QStandardItem(id);
    first->setData(id, kRole1);
    first->setData(name, kRole2);
    first->setData(readOnly, kRole3);
    models_.preset->appendRow({first, new QStandardItem(name), new QStandardItem(readOnly)});
  }
}

void ConfigPanels::showFishEye(const ZELSDKFishEyeCapability& capability) {
  ui_.comboBoxTopDisplay->clear();
  ui_.comboBoxWallDisplay->clear();
  auto fill = [](QComboBox* box, const uint8_t(&modes)[5]) {
    for (uint8_t mode : modes) {
      // 0 is an empty slot; a number without a name cannot be offered.
      if (mode == 0 || mode >= kFishEyeModeCount) continue;
      box->addItem(windowText(kFishEyeModeNames[mode]), static_cast<int>(mode));
    }
  };
  for (const auto& mount : capability.set_mode) {
    const QString text = utf8(mount);
    if (text == "top") fill(ui_.comboBoxTopDisplay, capability.top_display_mode);
    if (text == "wall") fill(ui_.comboBoxWallDisplay, capability.wall_display_mode);
  }
}

void ConfigPanels::showScales(const ZELSDKList& scales) {
  ui_.comboBoxScale->clear();
  const auto* records = static_cast<const ZELSDKScaleInfo*>(scales.items);
  for (int32_t i = 0; i < scales.count; ++i) {
    ui_.comboBoxScale->addItem(QString("%1 (%2)").arg(utf8(records[i].scale), utf8(records[i].changePts)));
  }
}

namespace {

void fillRates(QComboBox* box, const int32_t (&rates)[5], int32_t count) {
  box->clear();
  const int32_t shown = std::clamp<int32_t>(count, 0, 5);
  for (int32_t i = 0; i < shown; ++i) box->addItem(QString::number(rates[i]));
}

}  // namespace

void ConfigPanels::showMicrophoneCapability(const ZELSDKMicrophoneCapability& capability) {
  ui_.comboBoxMicMute->setEnabled(capability.mute);
  ui_.spinBoxMicVolume->setEnabled(capability.volume);
  ui_.comboBoxMicNoise->setEnabled(capability.noiseCancelling);
  ui_.comboBoxMicEcho->setEnabled(capability.echoCancelling);
  fillRates(ui_.micSampleRateBox, capability.samplingRate, capability.samplingRateCount);
}

void ConfigPanels::showSpeakerCapability(const ZELSDKSpeakerCapability& capability) {
  ui_.comboBoxSpeakerMute->setEnabled(capability.mute);
  ui_.spinBoxSpeakerVolume->setEnabled(capability.volume);
  QComboBox* types = ui_.comboBoxSpeakerType;
  types->clear();
  QStringList names;
  for (const auto& name : capability.outputDeviceList) {
    if (name[0] != '\0') names << local8(name);
  }
  if (names.isEmpty() && capability.outputDeviceType)
    names << "LineOut"
          << "SpeakerOut"
          << "Auto";
  types->setEnabled(!names.isEmpty());
  if (!names.isEmpty()) {
    // Item 0 stays "none" (leave the output device as it is), so that the
    // first real device can be chosen too.
    types->addItem("none");
    types->addItems(names);
  }
  fillRates(ui_.speakerSampleRateBox, capability.samplingRate, capability.samplingRateCount);
}

void ConfigPanels::showTalkCapability(const ZELSDKTalkCapability& capability) {
  // Talking needs the player: its two buttons stay disabled until then.
  ui_.btnSpeak->setEnabled(false);
  ui_.btnTalk->setEnabled(false);
  if (!capability.talkSupport) return;
  showMicrophoneCapability(capability.microphone);
  showSpeakerCapability(capability.speaker);
}

void ConfigPanels::showDiscovered(const ZELSDKList& devices) {
  ui_.discoverTreeView->setEnabled(true);
  models_.discovery->clear();
  const auto* records = static_cast<const ZELSDKDiscoveredDevice*>(devices.items);
  for (int32_t i = 0; i < devices.count; ++i) {
    const ZELSDKDiscoveredDevice& device = records[i];
    auto* item = new QStandardItem(QString("%1 - %2\r\n    IP: %3\r\n    QrCode: %4 \r\n    Mac: %5")
                                       .arg(utf8(device.deviceName), utf8(device.deviceType), utf8(device.ip),
                                            utf8(device.qrCode), utf8(device.mac)));
    item->setData(utf8(device.qrCode), kRole1);
    item->setData(utf8(device.deviceName), kRole2);
    item->setData(utf8(device.deviceType), kRole3);
    item->setData(utf8(device.ip), kRole4);
    item->setData(device.httpPort, kRole5);
    item->setData(utf8(device.mac), kRole6);
    models_.discovery->appendRow(item);
  }
}

// ---- Record search and stream address ----------------------------------

bool ConfigPanels::HandleMediaClick(QObject* sender) {
  ui_.labelMediaOpEC->clear();
  auto context = makeContext_(kMediaOperation);
  const QModelIndex entry = ui_.deviceTreeView->currentIndex();
  if (sender == ui_.btnSearchYear) {
    models_.dateList->clear();
    if (!entry.isValid()) return true;
    ZELSDKVideoDeviceID device = videoDevice(effectiveAddress(entry));
    const QByteArray year = QByteArray::number(ui_.date4SearchYear->date().year());
    context->group = kDeviceConfigOperation;
    context->operation = kSearchYear;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKSearchYear(instance_, cb, &device, 1, year.constData()));
  } else if (sender == ui_.btnSearchVideo || sender == ui_.btnSearchHumanVideo) {
    models_.event->removeRows(0, models_.event->rowCount());
    if (!entry.isValid()) return true;
    const Address address = effectiveAddress(entry);
    const QByteArray day = ui_.dateEdit4Playback->date().toString("yyyyMMdd").toUtf8();
    context->group = kDeviceConfigOperation;
    const bool human = sender == ui_.btnSearchHumanVideo;
    context->operation = human ? kSearchHumanVideo : kSearchVideo;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, human ? ZELSDKSearchHumanDetectionVideo(instance_, cb, address.qrCode.constData(),
                                                          address.mac.constData(), address.channel, day.constData())
                        : ZELSDKSearchVideo(instance_, cb, address.qrCode.constData(), address.mac.constData(),
                                            address.channel, day.constData(), 0, 99));
  } else if (sender == ui_.getStreamReqUrlBtn) {
    if (!entry.isValid()) return true;
    const char* type = ui_.radioPreview->isChecked()    ? "video"
                       : ui_.radioPlayback->isChecked() ? "sdvod"
                       : ui_.radioTalk->isChecked()     ? "dtspk"
                                                        : nullptr;
    if (type == nullptr) return true;
    const Address address = effectiveAddress(entry);
    context->operation = kStreamAddress;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKGetStreamRequestUrl(instance_, cb, address.qrCode.constData(), address.mac.constData(), type,
                                            ui_.resolutionComboBox->currentIndex(), address.channel));
  } else {
    return false;
  }
  return true;
}

void ConfigPanels::OnMediaAnswer(const ZELSDKResponse& response, int operation) {
  ui_.labelMediaOpEC->setText(QString::number(response.code));
  if (response.code != 0 || operation != kStreamAddress || response.data == nullptr) return;
  // The radio buttons at answer time decide which address this is.
  const QString address = QString::fromUtf8(static_cast<const char*>(response.data));
  (ui_.radioTalk->isChecked() ? talkAddress_ : previewAddress_) = address;
  ui_.labelPlayInfo->clear();
}

void ConfigPanels::showRecordDays(const ZELSDKSearchYearResult& result) {
  if (result.count <= 0 || result.items == nullptr) return;
  const ZELSDKDeviceVideoInfo& device = result.items[0];
  const QString year = QString::number(ui_.date4SearchYear->date().year());
  for (int32_t i = 0; i < device.dateCount && device.dates != nullptr; ++i) {
    const QString monthDay = QString::fromUtf8(device.dates[i], static_cast<int>(strnlen(device.dates[i], 8))).left(4);
    const QDate date = QDate::fromString(year + monthDay, "yyyyMMdd");
    models_.dateList->appendRow(new QStandardItem(date.toString("yyyy/MM/dd")));
  }
}

void ConfigPanels::showRecordings(const ZELSDKList& events) {
  const auto* records = static_cast<const ZELSDKPlaybackEvent*>(events.items);
  for (int32_t i = 0; i < events.count; ++i) {
    const ZELSDKPlaybackEvent& event = records[i];
    // Whole seconds since 1970, without a 32-bit cut.
    auto* start = new QStandardItem(QDateTime::fromSecsSinceEpoch(event.startTime).toString("hh:mm:ss"));
    start->setData(static_cast<qlonglong>(event.startTime * 1000), kRole1);
    start->setData(static_cast<qlonglong>(event.endTime * 1000), kRole2);
    start->setData(event.videoType, kRole3);
    start->setData(event.sourceType, kRole4);
    models_.event->appendRow(
        {start, new QStandardItem(QDateTime::fromSecsSinceEpoch(event.endTime).toString("hh:mm:ss")),
         new QStandardItem(QString::number(event.videoType)), new QStandardItem(event.sourceType == 0 ? "IPC" : "NVR"),
         new QStandardItem(local8(event.sourceName)), new QStandardItem(local8(event.sourceId))});
  }
}

// ---- Alarms and data statistics ----------------------------------------

bool ConfigPanels::HandleAlarmClick(QObject* sender) {
  if (sender != ui_.alarmManualBtn && sender != ui_.setByAlarmTypeBtn && sender != ui_.setAlarmInputBtn &&
      sender != ui_.setAlarmOutputBtn) {
    return false;
  }
  ui_.labelLastDeviceConfigOp->clear();
  ui_.labelDeviceConfigOpEC->clear();
  auto context = makeContext_(kAlarmOperation);
  const QModelIndex entry = ui_.deviceTreeView->currentIndex();
  if (!entry.isValid()) return true;
  const int enable = ui_.checkBoxAlarmEnable->isChecked() ? 1 : 0;
  const ZELSDKVideoDeviceID device = videoDevice(ownAddress(entry));
  if (sender == ui_.alarmManualBtn) {
    const Address address = effectiveAddress(entry);
    context->operation = 0;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKTriggerManualAlarm(instance_, cb, address.qrCode.constData(), address.mac.constData(),
                                           address.channel, ui_.comboBoxAlarmAction->currentIndex()));
  } else if (sender == ui_.setByAlarmTypeBtn) {
    static constexpr int kTypes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 20, 22, 23, 29, 40};
    std::vector<int> chosen;
    for (int type : kTypes) {
      const auto* box = ui_.groupBoxAlarmType->findChild<QCheckBox*>(QString("checkBoxAlarmType%1").arg(type));
      if (box != nullptr && box->isChecked()) chosen.push_back(type);
    }
    if (chosen.empty()) {
      ui_.labelAlarm->setText("please choose alarm type!");
      return true;
    }
    if (chosen.size() > kMaxAlarmTypes) {
      ui_.labelAlarm->setText("no more than 10 alarm type!");
      return true;
    }
    context->operation = 1;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context,
         ZELSDKSetEnableByAlarmType(instance_, cb, &device, 1, chosen.data(), static_cast<int>(chosen.size()), enable));
  } else {
    const bool input = sender == ui_.setAlarmInputBtn;
    context->operation = input ? 2 : 3;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, input ? ZELSDKSetAlarmInputEnable(instance_, cb, &device, 1, enable)
                        : ZELSDKSetAlarmOutputEnable(instance_, cb, &device, 1, enable));
  }
  return true;
}

void ConfigPanels::OnAlarmAnswer(const ZELSDKResponse& response, int operation) {
  ui_.labelLastDeviceConfigOp->setText(QString::number(operation));
  ui_.labelDeviceConfigOpEC->setText(QString::number(response.code));
}

void ConfigPanels::SetDataStatistics(long long receivedBytes, double bytesPerSecond) {
  constexpr double kKi = 1024.0;
  constexpr double kMi = 1024.0 * 1024.0;
  ui_.labelDataLength->setText(QString::number(static_cast<double>(receivedBytes) / kMi, 'f', 2) + "M");
  ui_.labelRateOfData->setText(bytesPerSecond > kMi ? QString::number(bytesPerSecond / kMi, 'f', 2) + "M/s"
                                                    : QString::number(bytesPerSecond / kKi, 'f', 1) + "K/s");
}
