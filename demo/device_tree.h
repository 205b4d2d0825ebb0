// What an entry of the window's device tree holds besides its text, by item
// data role, and the device address a request about an entry sends.
//
// The device panel fills the entries from the device and channel records;
// every other device-addressed panel reads the entry the user chose. A
// device's own entry carries its QR code; an NVR channel's entry carries
// none and is reached through its NVR's QR code and MAC.
//
// Threads: GUI thread only, like the model the entries belong to.
#pragma once

#include <QByteArray>
#include <QModelIndex>
#include <Qt>

namespace deviceTree {

inline constexpr int kQrCodeRole = Qt::UserRole + 1;  // QString; empty on an NVR channel
inline constexpr int kNameRole = Qt::UserRole + 2;
inline constexpr int kTypeRole = Qt::UserRole + 3;
inline constexpr int kStatusRole = Qt::UserRole + 4;
inline constexpr int kOpenTypeRole = Qt::UserRole + 5;
inline constexpr int kOpenStatusRole = Qt::UserRole + 6;
inline constexpr int kModelRole = Qt::UserRole + 7;
inline constexpr int kIpRole = Qt::UserRole + 8;
inline constexpr int kMacRole = Qt::UserRole + 9;
inline constexpr int kRegionNameRole = Qt::UserRole + 10;
inline constexpr int kRegionIdRole = Qt::UserRole + 11;
inline constexpr int kChannelRole = Qt::UserRole + 12;
inline constexpr int kParentMacRole = Qt::UserRole + 13;     // an NVR channel's NVR
inline constexpr int kParentQrCodeRole = Qt::UserRole + 14;  // an NVR channel's NVR
inline constexpr int kRelayVersionRole = Qt::UserRole + 15;
inline constexpr int kStreamingVersionRole = Qt::UserRole + 16;
inline constexpr int kPtzKindRole = Qt::UserRole + 17;  // one of the kinds below
inline constexpr int kFirstRole = kQrCodeRole;
inline constexpr int kLastRole = kPtzKindRole;

// What moves the camera, as kPtzKindRole holds it once its capability is known.
inline constexpr int kNoPtz = 0;
inline constexpr int kPtzHead = 1;
inline constexpr int kMotor = 2;

// The QR code, MAC and channel a device-addressed request sends.
struct DeviceAddress {
  QByteArray qrCode;
  QByteArray mac;
  int channel = 0;
};

// The entry's own QR code, MAC and channel.
DeviceAddress ownAddress(const QModelIndex& entry);

// The entry's own address, or for an NVR channel its NVR's QR code and MAC
// with the channel's number.
DeviceAddress effectiveAddress(const QModelIndex& entry);

}  // namespace deviceTree
