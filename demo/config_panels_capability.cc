// The camera capability, audio, privacy mask and picture orientation panels.
#include "demo/config_panels.h"

#include <QStringList>

#include <cstdlib>

#include "demo/config_panels_support.h"

using namespace configPanels;

namespace {

// The switch lists' items: "none" leaves the setting out.
QByteArray switchText(int index) {
  // The counterpart of flagIndex, which selects 1 for on and 2 for off when an answer is shown. An
  // index outside these two, including -1 for no selection, also becomes the empty text.
  switch (index) {
    case 1:
      return "on";
    case 2:
      return "off";
    default:
      return "";
  }
}

// The position in this table is the mode number, so a name inserted in the middle would shift the
// modes after it. The macro just marks the texts for translation; windowText is applied when they
// are shown.
const char* const kFishEyeModeNames[] = {
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "原始图像"),  QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "360度全景"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "180度全景"), QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "圆柱体"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "全景拉伸"),  QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "标定法全景拉伸"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "四分屏"),    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "顶装原图"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "原图"),      QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "竖直全景拉伸"),
    QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "水平切割"),
};
// Taken from the table itself, so the bounds check in showFishEye follows when a name is added at
// the end.
constexpr int kFishEyeModeCount = static_cast<int>(sizeof kFishEyeModeNames / sizeof kFishEyeModeNames[0]);

// The count comes from the device's answer and is limited to the array: 7 shows five rates, and -1
// shows none. The list is cleared in either case.
void fillRates(QComboBox* box, const int32_t (&rates)[5], int32_t count) {
  box->clear();
  const int32_t shown = std::clamp<int32_t>(count, 0, 5);
  for (int32_t i = 0; i < shown; ++i) box->addItem(QString::number(rates[i]));
}

}  // namespace

bool ConfigPanels::handleCapabilities(QObject* sender, std::unique_ptr<RequestContext>& context) {
  // The branches below differ in the operation number and in the export they call; the target's
  // callback, QR code, MAC and channel come from the device tree's selection. The number must
  // match the type that OnDeviceConfigAnswer expects for that export's answer.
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
  } else if (sender == ui_.setTopDisplayModeBtn || sender == ui_.setWallDisplayModeBtn) {
    // Display mode and speed act directly on the player, not on the selected device. They need a
    // player handle, leave the request context unused and set no operation number.
    ZELSDKPlayerHandle* player = player_();
    if (player == nullptr) {
      showPlayerMissing();
      return true;
    }
    const QComboBox* modes = sender == ui_.setTopDisplayModeBtn ? ui_.comboBoxTopDisplay : ui_.comboBoxWallDisplay;
    // The list index is not the mode number, because showFishEye skips empty slots; the number is
    // kept as the item's user data. With an empty list currentData() is invalid and toInt() gives
    // 0.
    ZELSDKPlayerSetDisplayMode(player, modes->currentData(Qt::UserRole).toInt());
  } else if (sender == ui_.setScaleSpeedBtn) {
    ZELSDKPlayerHandle* player = player_();
    if (player == nullptr) {
      showPlayerMissing();
      return true;
    }
    // "N/D (points)": the numerator before the slash, the denominator up
    // to the first blank.
    const QByteArray text = ui_.comboBoxScale->currentText().toUtf8();
    const int slash = text.indexOf('/');
    const int blank = text.indexOf(' ');
    if (slash < 0 || blank < 0) return true;
    // For "1/2 (8)" the slash is at 1 and the blank at 3, so the denominator is the one character
    // from position 2, "2". If the blank comes before the slash, the whole rest is taken and atoi
    // stops at the first character that is not a digit.
    const QByteArray denominator = blank > slash ? text.mid(slash + 1, blank - slash - 1) : text.mid(slash + 1);
    ZELSDKPlayerSetSpeed(player, std::atoi(text.left(slash).constData()), std::atoi(denominator.constData()));
  } else if (sender == ui_.getMicCapabilityBtn) {
    toDevice(kMicCapability,
             [&](const Target& t) { return ZELSDKGetMicrophoneCapability(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.getMicConfigBtn) {
    toDevice(kGetMic,
             [&](const Target& t) { return ZELSDKGetMicrophoneConfig(instance_, t.cb, t.qr, t.mac, t.channel); });
  } else if (sender == ui_.setMicConfigBtn) {
    // The form is read before the send, and the lambda refers to these locals by reference.
    // sendToSelected therefore has to run the lambda before it returns; keeping it for later would
    // leave the pointers dangling.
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
    // The list positions themselves are sent, and the kGetSwitch answer is shown by setting the
    // same positions. The order of the items in the form is thus part of the meaning.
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

// Both lists are emptied first, so a mounting kind that the camera does not report ends up with no
// modes to choose from.
void ConfigPanels::showFishEye(const ZELSDKFishEyeCapability& capability) {
  ui_.comboBoxTopDisplay->clear();
  ui_.comboBoxWallDisplay->clear();
  auto fill = [](QComboBox* box, const uint8_t(&modes)[5]) {
    for (uint8_t mode : modes) {
      // 0 is an empty slot; a number without a name cannot be offered.
      if (mode == ZELSDK_FISHEYE_MODE_UNKNOWN || mode >= kFishEyeModeCount) continue;
      // The mode number goes along as user data because skipped slots shift the positions: the
      // modes 1, 0, 3 give items 0 and 1, which carry 1 and 3.
      box->addItem(windowText(kFishEyeModeNames[mode]), static_cast<int>(mode));
    }
  };
  // The mounting texts decide which list is filled. A camera that reports both "top" and "wall"
  // fills both, and other texts are ignored.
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
    // The speed button takes this text apart again, looking for the slash and the first blank. A
    // change of the format here needs the same change there.
    ui_.comboBoxScale->addItem(QString("%1 (%2)").arg(utf8(records[i].scale), utf8(records[i].changePts)));
  }
}

// The flags decide which controls can be used; the current settings arrive separately with the
// kGetMic answer. The talk capability shows its microphone part through this method too.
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
    // The name list has a fixed number of slots, and unused ones hold an empty text. local8
    // matches the conversion in the kGetSpeaker case, whose lookup compares these names.
    if (name[0] != '\0') names << local8(name);
  }
  // A device may say that its output can be chosen without naming the outputs; it then gets these
  // three names. With neither, the list stays empty and disabled.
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
  // Without talk support the method stops here and leaves the microphone and speaker controls as
  // they were.
  if (!capability.talkSupport) {
    ui_.btnSpeak->setEnabled(false);
    ui_.btnTalk->setEnabled(false);
    return;
  }
  ui_.btnSpeak->setEnabled(true);
  // Two-way talk needs the microphone to keep the speaker's sound out.
  ui_.btnTalk->setEnabled(capability.microphone.aec || capability.microphone.vad);
  showMicrophoneCapability(capability.microphone);
  showSpeakerCapability(capability.speaker);
}
