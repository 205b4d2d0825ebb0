// The device panel of the main window and the device tree that every
// device-addressed panel reads its address from.
#include <QStandardItemModel>

#include <cstring>
#include <vector>

#include "demo/device_tree.h"
#include "demo/record_text.h"
#include "demo/zel_cloud_sdk_demo.h"

namespace {

constexpr int kPageSize = 50;

enum DeviceOperation {
  kDeviceList = 0,
  kProjectDeviceList = 1,
  kChannelList = 2,
  kModifyDeviceName = 8,
  kDeleteDevice = 9,
  kRebootDevice = 10,
  kDeviceCapability = 24,
  kMoveDevice = 25,
};

ZELSDKDeviceRef deviceRef(const deviceTree::DeviceAddress& address) {
  ZELSDKDeviceRef ref{};
  copyText(ref.qrCode, address.qrCode);
  copyText(ref.mac, address.mac);
  ref.channelId = address.channel;
  return ref;
}

QStandardItem* copyEntry(const QStandardItem& from) {
  auto* item = new QStandardItem(from.text());
  for (int role = deviceTree::kFirstRole; role <= deviceTree::kLastRole; ++role) {
    const QVariant value = from.data(role);
    if (value.isValid()) item->setData(value, role);
  }
  if (from.data(Qt::ForegroundRole).isValid()) item->setData(from.data(Qt::ForegroundRole), Qt::ForegroundRole);
  return item;
}

}  // namespace

QStandardItem* ZELCloudSDKDemo::makeDeviceItem(const ZELSDKDevice& device) {
  const QString name = QString::fromUtf8(device.deviceName);
  const QString qrCode = QString::fromUtf8(device.qrCode);
  const QString parentQrCode = QString::fromUtf8(device.parentQrCode);
  auto* item = new QStandardItem(
      qrCode.isEmpty() ? QString("%1 (ID:%2,%3:%4)").arg(name, parentQrCode, tr("通道")).arg(device.channelId)
                       : QString("%1 (ID:%2)").arg(name, qrCode));
  item->setData(qrCode, deviceTree::kQrCodeRole);
  item->setData(name, deviceTree::kNameRole);
  item->setData(QString::fromUtf8(device.deviceType), deviceTree::kTypeRole);
  item->setData(device.deviceStatus, deviceTree::kStatusRole);
  item->setData(device.openType, deviceTree::kOpenTypeRole);
  item->setData(device.openStatus, deviceTree::kOpenStatusRole);
  item->setData(QString::fromUtf8(device.deviceModel), deviceTree::kModelRole);
  item->setData(QString::fromUtf8(device.ip), deviceTree::kIpRole);
  item->setData(QString::fromUtf8(device.mac), deviceTree::kMacRole);
  item->setData(QString::fromUtf8(device.regionName), deviceTree::kRegionNameRole);
  item->setData(QString::fromUtf8(device.regionId), deviceTree::kRegionIdRole);
  item->setData(device.channelId, deviceTree::kChannelRole);
  item->setData(QString::fromUtf8(device.parentMac), deviceTree::kParentMacRole);
  item->setData(parentQrCode, deviceTree::kParentQrCodeRole);
  if (device.deviceStatus != 1) item->setForeground(QColor("#999999"));
  return item;
}

QStandardItem* ZELCloudSDKDemo::selectedDevice() const {
  return deviceModel_->itemFromIndex(ui_.deviceTreeView->currentIndex());
}

void ZELCloudSDKDemo::slotDeviceGroupBtnClick() {
  QObject* button = sender();
  ui_.labelLastDeviceOp->clear();
  ui_.labelDeviceOpEC->clear();
  auto context = newContext(kDeviceOperation);
  const ZELSDKCallback callback = requestCallbackPair(context.get());
  const QModelIndex selected = ui_.deviceTreeView->currentIndex();
  // The operation number (and the entry an answer is for) go into the
  // context before the export posts it: from then on it is the library's.
  auto prepare = [&](int operation) { context->operation = operation; };

  if (button == ui_.getDeviceListInDeviceApplicationBtn) {
    if (pageOffset_ == 0) deviceModel_->clear();
    prepare(kDeviceList);
    send(context, ZELSDKGetDeviceListInDeviceApplication(instance_, callback, pageOffset_, kPageSize, 1, nullptr, 0));
  } else if (button == ui_.getDeviceListInProjectApplicationBtn) {
    if (pageOffset_ == 0) deviceModel_->clear();
    ZELSDKProjectDeviceFilter filter{};
    filter.deviceStatus = -1;
    filter.hasChild = 1;
    prepare(kProjectDeviceList);
    send(context, ZELSDKGetDeviceListInProjectApplication(instance_, callback, pageOffset_, kPageSize, &filter));
  } else if (button == ui_.getDeviceDetailBtn) {
    if (!selected.isValid()) return;
    ui_.labelDeviceModel->setText(selected.data(deviceTree::kModelRole).toString());
    ui_.labelDeviceMac->setText(selected.data(deviceTree::kMacRole).toString());
    ui_.labelDeviceIP->setText(selected.data(deviceTree::kIpRole).toString());
  } else if (button == ui_.getChannelDeviceListBtn) {
    if (!selected.isValid()) return;
    const deviceTree::DeviceAddress own = deviceTree::ownAddress(selected);
    prepare(kChannelList);
    context->target = selected;
    send(context, ZELSDKGetChannelDeviceList(instance_, callback, own.qrCode.constData(), own.mac.constData()));
  } else if (button == ui_.modifyDeviceNameBtn) {
    if (!selected.isValid()) return;
    const deviceTree::DeviceAddress own = deviceTree::ownAddress(selected);
    prepare(kModifyDeviceName);
    send(context, ZELSDKModifyDeviceName(instance_, callback, own.qrCode.constData(), own.mac.constData(), own.channel,
                                         "", ui_.lineEditDeviceName->text().toUtf8().constData()));
  } else if (button == ui_.deleteDeviceBtn) {
    if (!selected.isValid()) return;
    ZELSDKDeviceRef ref = deviceRef(deviceTree::effectiveAddress(selected));
    const ZELSDKList devices{1, &ref};
    prepare(kDeleteDevice);
    send(context, ZELSDKDeleteDeviceList(instance_, callback, &devices, 0));
  } else if (button == ui_.rebootDeviceBtn) {
    if (!selected.isValid()) return;
    deviceTree::DeviceAddress own = deviceTree::ownAddress(selected);
    own.channel = -1;
    ZELSDKDeviceRef ref = deviceRef(own);
    const ZELSDKList devices{1, &ref};
    prepare(kRebootDevice);
    send(context, ZELSDKRebootDeviceList(instance_, callback, &devices));
  } else if (button == ui_.moveDeviceToRegionBtn) {
    const QModelIndex region = ui_.regionTreeView->currentIndex();
    if (!selected.isValid() || !region.isValid()) return;
    const QByteArray regionId = region.data(Qt::UserRole + 1).toString().toUtf8();
    ZELSDKDeviceRef ref = deviceRef(deviceTree::effectiveAddress(selected));
    const ZELSDKList devices{1, &ref};
    prepare(kMoveDevice);
    send(context, ZELSDKMoveDeviceListToRegion(instance_, callback, regionId.constData(), &devices));
  } else if (button == ui_.getDeviceCapBtn) {
    if (!selected.isValid()) return;
    const deviceTree::DeviceAddress address = deviceTree::effectiveAddress(selected);
    prepare(kDeviceCapability);
    context->target = selected;
    send(context, ZELSDKGetDeviceCapability(instance_, callback, address.qrCode.constData(), address.mac.constData(),
                                            address.channel));
  }
  // The NVR panel's buttons have a slot of their own (nvr_panel.h).
}

void ZELCloudSDKDemo::slotDeviceReqCallback(ZELSDKResponse response, int operation) {
  ui_.labelLastDeviceOp->setText(QString::number(operation));
  ui_.labelDeviceOpEC->setText(QString::number(response.code));
  ui_.ipcInfoTreeView->setEnabled(true);
  const bool isListing = operation == kDeviceList || operation == kProjectDeviceList;
  if (response.code != 0 || response.data == nullptr) {
    // A failed page ends its chain: the next listing starts afresh.
    if (isListing) pageOffset_ = 0;
    return;
  }
  if (isListing) {
    showDevicePage(response, operation);
  } else if (operation == kChannelList) {
    showChannels(response);
  } else if (operation == kDeviceCapability) {
    showCapability(response);
  }
}

void ZELCloudSDKDemo::showDevicePage(const ZELSDKResponse& response, int operation) {
  const auto& list = *static_cast<const ZELSDKList*>(response.data);
  const auto* devices = static_cast<const ZELSDKDevice*>(list.items);
  // Devices behind another one are placed after the whole page, so that a
  // parent listed after its child is found all the same.
  std::vector<QStandardItem*> pending;
  for (int32_t i = 0; i < list.count; ++i) {
    QStandardItem* item = makeDeviceItem(devices[i]);
    if (devices[i].parentQrCode[0] == '\0') {
      deviceModel_->invisibleRootItem()->appendRow(item);
    } else {
      pending.push_back(item);
    }
  }
  for (QStandardItem* item : pending) {
    const QString nvrQrCode = item->data(deviceTree::kParentQrCodeRole).toString();
    QStandardItem* parent = findItemByRole(deviceModel_->invisibleRootItem(), nvrQrCode, deviceTree::kQrCodeRole);
    (parent != nullptr ? parent : deviceModel_->invisibleRootItem())->appendRow(item);
  }
  ui_.deviceTreeView->expandAll();
  if (list.count == kPageSize) {
    pageOffset_ += kPageSize;
    (operation == kProjectDeviceList ? ui_.getDeviceListInProjectApplicationBtn
                                     : ui_.getDeviceListInDeviceApplicationBtn)
        ->click();
  } else {
    pageOffset_ = 0;
  }
}

void ZELCloudSDKDemo::showChannels(const ZELSDKResponse& response) {
  // The channels belong to the NVR that was asked, wherever the selection
  // has moved since.
  QStandardItem* nvr = deviceModel_->itemFromIndex(answerTarget());
  if (nvr == nullptr) return;
  nvr->removeRows(0, nvr->rowCount());
  const QString nvrMac = nvr->data(deviceTree::kMacRole).toString();
  const QString nvrQrCode = nvr->data(deviceTree::kQrCodeRole).toString();
  const auto& list = *static_cast<const ZELSDKChannelDeviceList*>(response.data);
  for (int32_t i = 0; i < list.count; ++i) {
    const ZELSDKChannelDevice& channel = list.items[i];
    const QString name = QString::fromUtf8(channel.deviceName);
    auto* item = new QStandardItem(QString("Channel %1: %2").arg(channel.channel).arg(name));
    item->setData(QString(), deviceTree::kQrCodeRole);
    item->setData(name, deviceTree::kNameRole);
    item->setData(QString::fromUtf8(channel.deviceType), deviceTree::kTypeRole);
    item->setData(channel.deviceStatus, deviceTree::kStatusRole);
    item->setData(channel.openStatus, deviceTree::kOpenStatusRole);
    item->setData(QString::fromUtf8(channel.deviceModel), deviceTree::kModelRole);
    item->setData(QString::fromUtf8(channel.ip), deviceTree::kIpRole);
    item->setData(QString::fromUtf8(channel.mac), deviceTree::kMacRole);
    item->setData(channel.channel, deviceTree::kChannelRole);
    item->setData(nvrMac, deviceTree::kParentMacRole);
    item->setData(nvrQrCode, deviceTree::kParentQrCodeRole);
    nvr->appendRow(item);
  }
}

void ZELCloudSDKDemo::showCapability(const ZELSDKResponse& response) {
  // The capabilities belong to the entry that was asked.
  QStandardItem* entry = deviceModel_->itemFromIndex(answerTarget());
  if (entry == nullptr) return;
  const auto& capability = *static_cast<const ZELSDKDeviceCapability*>(response.data);
  const QString relay =
      capability.relayVersionCount > 0 ? QString::fromUtf8(capability.relay_support_versions[0]) : QString();
  const QString streaming =
      capability.streamingVersionCount > 0 ? QString::fromUtf8(capability.streaming_support_versions[0]) : QString();
  entry->setData(relay, deviceTree::kRelayVersionRole);
  entry->setData(streaming, deviceTree::kStreamingVersionRole);
  for (int row = 0; row < entry->rowCount(); ++row) {
    entry->child(row, 0)->setData(relay, deviceTree::kRelayVersionRole);
    entry->child(row, 0)->setData(streaming, deviceTree::kStreamingVersionRole);
  }
  const int ptzKind =
      capability.ptz ? deviceTree::kPtzHead : (capability.motor ? deviceTree::kMotor : deviceTree::kNoPtz);
  entry->setData(ptzKind, deviceTree::kPtzKindRole);
  if (capability.multi_sensor) {
    for (int sensor = 1; sensor <= 2; ++sensor) {
      QStandardItem* item = copyEntry(*entry);
      item->setData(sensor, deviceTree::kChannelRole);
      item->setText(tr("通道%1").arg(sensor));
      entry->appendRow(item);
    }
  }
}
