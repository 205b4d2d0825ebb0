/*
 * Passes device-configuration clicks to the family handlers and shows the library's answers in the
 * window's form. HandleClick makes one request context and offers it to the handlers in turn until
 * one claims the sender. The handler stores an operation number in the context, and
 * OnDeviceConfigAnswer uses the operation it is given to decide which type the untyped answer data
 * has. The number sent with a call and the cast made here must therefore stay in step, because the
 * compiler cannot check the match.
 */
#include "demo/config_panels.h"

#include <QMessageBox>
#include <QStandardItemModel>

#include "demo/config_panels_support.h"

using namespace configPanels;

namespace {

// The inverse of switchText in the capability panel: index 1 is "on" and 2 is "off", while 0 is
// the "none" item, which an answer never selects. A setting that is read and sent back thus keeps
// its value.
int flagIndex(bool on) { return on ? 1 : 2; }

}  // namespace

// The window becomes the QObject parent and would delete this object with itself. The form is held
// by reference, while the models are held as a copied set of pointers.
ConfigPanels::ConfigPanels(QWidget* window, Ui_ZELCloudSDKDemo& ui, ZELSDKInstance* instance, const Models& models,
                           ContextMaker makeContext, PlayerGetter player)
    : QObject(window),
      window_(window),
      ui_(ui),
      instance_(instance),
      models_(models),
      makeContext_(std::move(makeContext)),
      player_(std::move(player)) {}

// The device-configuration buttons are handled by family, one file each
// (config_panels_<family>.cc); their answers all arrive here.

bool ConfigPanels::HandleClick(QObject* sender) {
  // The labels are emptied before anything is sent, so that the number and code of an earlier
  // answer are not taken for the result of this click.
  ui_.labelLastDeviceConfigOp->clear();
  ui_.labelDeviceConfigOpEC->clear();
  auto context = makeContext_(kDeviceConfigOperation);
  // The || chain stops at the first handler that returns true. The context goes by reference so
  // that a send can give it up; if nothing was sent, it is freed when this method returns.
  return handleStorageAndOsd(sender, context) || handlePtz(sender, context) || handleCapabilities(sender, context) ||
         handleBinding(sender, context);
}

void ConfigPanels::showPlayerMissing() {
  QMessageBox::critical(window_, windowText("错误"), windowText("请先创建播放器"), QMessageBox::Ok,
                        QMessageBox::NoButton);
}

void ConfigPanels::OnDeviceConfigAnswer(const ZELSDKResponse& response, int operation) {
  // Number and code are shown before the checks below, so that a failure and an answer without
  // data are visible too.
  ui_.labelLastDeviceConfigOp->setText(QString::number(operation));
  ui_.labelDeviceConfigOpEC->setText(QString::number(response.code));
  // Every code but 0 is a failure, and a failure carries no data.
  if (response.code != 0) return;
  const void* data = response.data;
  // These helpers read the data when called, not here, so defining them ahead of the null check is
  // harmless. The operation must be one whose answer really is a bool or a list.
  auto flag = [data] { return *static_cast<const bool*>(data); };
  auto list = [data]() -> const ZELSDKList& { return *static_cast<const ZELSDKList*>(data); };
  // The operations that change a preset refresh the list, data or not.
  if (operation == kDeletePreset || operation == kAddPreset || operation == kModifyPreset) {
    // The outdated rows go first. click() then runs the button's slots at once, as a press by the
    // user would, and the new list is shown by the kAllPresets case.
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
      // An initializer list needs one element type, hence the casts to QWidget. The single flag
      // governs the focus buttons as well as the zoom buttons.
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
      // The lookup compares the displayed text, so it depends on the names that
      // showSpeakerCapability put into the list. An unknown name gives -1 and leaves the selection
      // as it was.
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
      // The request names one MAC, so the first entry is the one that counts. The count is tested
      // first: an empty list reads as not bound and its items are not touched.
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
    // Operations without a case, such as kSetMic or kBindByQrCode, show just their number and code
    // in the two labels.
    default:
      break;
  }
}
