#include "demo/device_tree.h"

#include <QString>
#include <QVariant>

namespace deviceTree {

DeviceAddress ownAddress(const QModelIndex& entry) {
  return {entry.data(kQrCodeRole).toString().toUtf8(), entry.data(kMacRole).toString().toUtf8(),
          entry.data(kChannelRole).toInt()};
}

DeviceAddress effectiveAddress(const QModelIndex& entry) {
  if (!entry.data(kQrCodeRole).toString().isEmpty()) return ownAddress(entry);
  return {entry.data(kParentQrCodeRole).toString().toUtf8(), entry.data(kParentMacRole).toString().toUtf8(),
          entry.data(kChannelRole).toInt()};
}

}  // namespace deviceTree
