// The device binding and LAN discovery panel.
#include "demo/config_panels.h"

#include <QMessageBox>
#include <QStandardItemModel>

#include "demo/config_panels_support.h"

using namespace configPanels;

namespace {

// Roles of the discovered devices' entries.
constexpr int kFoundQrCodeRole = Qt::UserRole + 1;
// The fields are stored beside the display text, so that a chosen row gives back the plain QR code
// or MAC without parsing the text.
constexpr int kFoundNameRole = Qt::UserRole + 2;
constexpr int kFoundTypeRole = Qt::UserRole + 3;
constexpr int kFoundIpRole = Qt::UserRole + 4;
constexpr int kFoundHttpPortRole = Qt::UserRole + 5;
constexpr int kFoundMacRole = Qt::UserRole + 6;

}  // namespace

// True means that the sender belongs to this panel, not that a request went out. In the branches
// that stop early the context stays with HandleClick, which frees it.
bool ConfigPanels::handleBinding(QObject* sender, std::unique_ptr<RequestContext>& context) {
  if (sender == ui_.bindByQRCodeBtn) {
    // The UTF-8 copies are named locals because constData() points into them and they have to last
    // through the call.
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
    // One address is asked for, which is why the kBindStatus answer is read from the first entry
    // alone.
    const char* macs[] = {mac.constData()};
    context->operation = kBindStatus;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKGetDevicesBindStatus(instance_, cb, macs, 1));
    // Clearing after the send cannot wipe the new answer: it comes through a queued slot, which
    // cannot run before this handler has returned to the event loop.
    ui_.labelBindStatus->clear();
  } else if (sender == ui_.discoverDeviceBtn) {
    context->operation = kDiscover;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    // The discovery export answers 0 (not a request identifier) when its
    // pass has started; from then on the context is the pass's.
    if (ZELSDKDiscoverDevice(instance_, cb) >= 0) (void)context.release();
    // The list is locked and holds one placeholder row until showDiscovered enables it and removes
    // that row.
    ui_.discoverTreeView->setEnabled(false);
    models_.discovery->clear();
    models_.discovery->appendRow(new QStandardItem(windowText("正在发现中")));
  } else if (sender == ui_.getDiscoverBindStatusBtn) {
    const QModelIndex chosen = ui_.discoverTreeView->currentIndex();
    if (!chosen.isValid()) return true;
    ui_.lineEditMAC->setText(chosen.data(kFoundMacRole).toString());
    // The nested click reads the MAC field just filled and runs with a context of its own; the one
    // made for this click is freed unused.
    ui_.getBindStatusBtn->click();
  } else if (sender == ui_.bindDiscoverByQRCodeBtn) {
    const QModelIndex chosen = ui_.discoverTreeView->currentIndex();
    if (!chosen.isValid()) return true;
    const QString qrCode = chosen.data(kFoundQrCodeRole).toString();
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
    // The field must be set before the click, because that handler takes the QR code from it,
    // along with the login typed into the form.
    ui_.lineEditQRCode->setText(qrCode);
    ui_.bindByQRCodeBtn->click();
  } else {
    return false;
  }
  return true;
}

void ConfigPanels::showDiscovered(const ZELSDKList& devices) {
  ui_.discoverTreeView->setEnabled(true);
  models_.discovery->clear();
  const auto* records = static_cast<const ZELSDKDiscoveredDevice*>(devices.items);
  for (int32_t i = 0; i < devices.count; ++i) {
    const ZELSDKDiscoveredDevice& device = records[i];
    // The multi-argument arg() replaces the placeholders in one pass, so a device name that
    // contains "%2" stays as it is; chained calls would fill it in. The model owns the item after
    // appendRow.
    auto* item = new QStandardItem(QString("%1 - %2\r\n    IP: %3\r\n    QrCode: %4 \r\n    Mac: %5")
                                       .arg(utf8(device.deviceName), utf8(device.deviceType), utf8(device.ip),
                                            utf8(device.qrCode), utf8(device.mac)));
    item->setData(utf8(device.qrCode), kFoundQrCodeRole);
    item->setData(utf8(device.deviceName), kFoundNameRole);
    item->setData(utf8(device.deviceType), kFoundTypeRole);
    item->setData(utf8(device.ip), kFoundIpRole);
    item->setData(device.httpPort, kFoundHttpPortRole);
    item->setData(utf8(device.mac), kFoundMacRole);
    models_.discovery->appendRow(item);
  }
}
