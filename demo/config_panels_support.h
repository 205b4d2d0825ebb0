// What the files of the configuration panels share: the numbers their
// answers come back under, the chosen device entry as the exports take it,
// and the readers of the records' fixed text fields.
//
// Internal to the config_panels*.cc files. Threads: GUI thread only.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <memory>

#include "ZELCloudSDK.h"
#include "demo/device_tree.h"
#include "demo/record_text.h"
#include "demo/request_bridge.h"

namespace configPanels {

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

inline constexpr int kStreamAddress = 0;

inline ZELSDKVideoDeviceID videoDevice(const deviceTree::DeviceAddress& address) {
  ZELSDKVideoDeviceID device{};
  copyText(device.qrCode, address.qrCode);
  copyText(device.mac, address.mac);
  device.channelId = address.channel;
  return device;
}

// A cloud export hands the context to the library when it returns a
// request identifier; a refused request never calls back, so the context
// stays ours and goes with the unique_ptr.
inline void send(std::unique_ptr<RequestContext>& context, int32_t requestId) {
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
  const deviceTree::DeviceAddress address = deviceTree::effectiveAddress(entry);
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

inline int decimal(const QString& text) { return text.trimmed().toInt(); }

// The window's texts, looked up under the window's translation context.
inline QString windowText(const char* text) { return QCoreApplication::translate("ZELCloudSDKDemo", text); }

}  // namespace configPanels
