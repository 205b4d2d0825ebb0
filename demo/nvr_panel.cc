#include "demo/nvr_panel.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTimer>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "demo/device_tree.h"

namespace {

// Camera entry roles.
constexpr int kUuidRole = Qt::UserRole + 1;
constexpr int kIpRole = Qt::UserRole + 2;
constexpr int kPortRole = Qt::UserRole + 3;
constexpr int kProtocolRole = Qt::UserRole + 4;
constexpr int kActivationRole = Qt::UserRole + 5;

constexpr int kNotActivated = 1;

enum NvrOperation {
  kDiscoverIpcs = 3,
  kNotAddedIpcs = 4,
  kAddIpcs = 5,
  kUnbindChannel = 6,
  kChannelQrCode = 7,
  kOverview = 29,
};

// The window's texts, looked up under the window's translation context.
QString windowText(const char* text) { return QCoreApplication::translate("ZELCloudSDKDemo", text); }

template <size_t N>
QString utf8(const char (&field)[N]) {
  return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// False when text does not fit field whole: a cut login would be a wrong one.
template <size_t N>
bool copyWhole(char (&field)[N], const QByteArray& text) {
  if (static_cast<size_t>(text.size()) >= N) return false;
  std::memcpy(field, text.constData(), static_cast<size_t>(text.size()));
  field[text.size()] = '\0';
  return true;
}

QString activationSuffix(int status) {
  switch (status) {
    case 0:
      return windowText("（不支持激活）");
    case 1:
      return windowText("（未激活）");
    case 2:
      return windowText("（已激活）");
    default:
      return {};
  }
}

void send(std::unique_ptr<RequestContext>& context, int32_t requestId) {
  if (requestId > 0) (void)context.release();
}

}  // namespace

NvrPanel::NvrPanel(QWidget* window, Ui_ZELCloudSDKDemo& ui, ZELSDKInstance* instance, QStandardItemModel* ipcModel,
                   ContextMaker makeContext, int pollIntervalMs, int maxPolls)
    : QObject(window),
      window_(window),
      ui_(ui),
      instance_(instance),
      ipcModel_(ipcModel),
      makeContext_(std::move(makeContext)),
      pollIntervalMs_(pollIntervalMs),
      maxPolls_(maxPolls),
      pollTimer_(
          [this](int delayMs, std::function<void()> poll) { QTimer::singleShot(delayMs, this, std::move(poll)); }) {
  connect(ui_.deviceTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &NvrPanel::showSelectionState);
  // A cleared tree drops its current entry without a change of current.
  connect(ui_.deviceTreeView->model(), &QAbstractItemModel::modelReset, this, &NvrPanel::showSelectionState);
  showSelectionState();
}

void NvrPanel::showSelectionState() {
  const QString none = tr("未选择设备");
  const bool selected = ui_.deviceTreeView->currentIndex().isValid();
  for (QLabel* label : {ui_.labelDeviceModel, ui_.labelDeviceMac, ui_.labelDeviceIP, ui_.labelChannelQrCode}) {
    if (!selected) {
      label->setText(none);
    } else if (label->text() == none) {
      label->clear();
    }
  }
}

bool NvrPanel::HandleClick(QObject* sender) {
  const QModelIndex entry = ui_.deviceTreeView->currentIndex();
  const QByteArray qrCode = entry.data(deviceTree::kQrCodeRole).toString().toUtf8();
  const QByteArray mac = entry.data(deviceTree::kMacRole).toString().toUtf8();
  auto context = makeContext_(kDeviceOperation);
  const ZELSDKCallback cb = requestCallbackPair(context.get());
  if (sender == ui_.discoverIPCbyNVRBtn) {
    ipcModel_->clear();
    if (!entry.isValid()) return true;
    // Whatever the selection does meanwhile, the polling follows this NVR.
    pollQrCode_ = qrCode;
    pollMac_ = mac;
    ++search_;
    context->operation = kDiscoverIpcs;
    send(context, ZELSDKGetDiscoverIPCbyNVR(instance_, cb, qrCode.constData(), mac.constData()));
  } else if (sender == ui_.addIPCtoNVRBtn) {
    if (!entry.isValid()) return true;
    const QByteArray user = ui_.lineEditUsername->text().toUtf8();
    const QByteArray password = ui_.lineEditPassword->text().toUtf8();
    std::vector<ZELSDKAddIpc> items;
    bool allNotActivated = true;
    bool fits = true;
    for (const QModelIndex& row : ui_.ipcInfoTreeView->selectionModel()->selectedRows(0)) {
      ZELSDKAddIpc item{};
      fits = copyWhole(item.uuid, row.data(kUuidRole).toString().toUtf8()) &&
             copyWhole(item.ip, row.data(kIpRole).toString().toUtf8()) &&
             copyWhole(item.port, row.data(kPortRole).toString().toUtf8()) &&
             copyWhole(item.connectProtocol, row.data(kProtocolRole).toString().toUtf8()) &&
             copyWhole(item.username, user) && copyWhole(item.password, password) && fits;
      item.activateStatus = row.data(kActivationRole).toInt();
      if (item.activateStatus != kNotActivated) allNotActivated = false;
      items.push_back(item);
    }
    if (!fits) {
      QMessageBox::warning(window_, windowText("错误"), windowText("用户名或密码过长"));
      return true;
    }
    const QByteArray activation = allNotActivated ? password : QByteArray();
    const ZELSDKList list{static_cast<int32_t>(items.size()), items.empty() ? nullptr : items.data()};
    context->operation = kAddIpcs;
    send(context,
         ZELSDKAddIpcListToNvr(instance_, cb, qrCode.constData(), mac.constData(), activation.constData(), &list));
    ui_.ipcInfoTreeView->setEnabled(false);
  } else if (sender == ui_.unbindFromNVRBtn || sender == ui_.getQRCodeOfChannelBtn) {
    if (!entry.isValid()) return true;
    const QByteArray nvrQrCode = entry.data(deviceTree::kParentQrCodeRole).toString().toUtf8();
    const QByteArray nvrMac = entry.data(deviceTree::kParentMacRole).toString().toUtf8();
    const int channel = entry.data(deviceTree::kChannelRole).toInt();
    const bool unbind = sender == ui_.unbindFromNVRBtn;
    context->operation = unbind ? kUnbindChannel : kChannelQrCode;
    send(context, unbind
                      ? ZELSDKUnbindNvrChannel(instance_, cb, nvrQrCode.constData(), nvrMac.constData(), channel)
                      : ZELSDKGetNvrChannelQrCode(instance_, cb, nvrQrCode.constData(), nvrMac.constData(), channel));
  } else if (sender == ui_.btnGetApplicationOverview) {
    ipcModel_->clear();
    ipcModel_->setColumnCount(4);
    ui_.ipcInfoTreeView->setModel(ipcModel_);
    ipcModel_->appendRow({new QStandardItem(windowText("设备类型")), new QStandardItem(windowText("总数")),
                          new QStandardItem(windowText("在线数")), new QStandardItem(windowText("异常数"))});
    ui_.ipcInfoTreeView->setColumnWidth(1, 40);
    ui_.ipcInfoTreeView->setColumnWidth(2, 45);
    ui_.ipcInfoTreeView->setColumnWidth(3, 45);
    context->operation = kOverview;
    send(context, ZELSDKGetApplicationOverview(instance_, cb));
  } else {
    return false;
  }
  return true;
}

void NvrPanel::requestNotAddedIpcs() {
  auto context = makeContext_(kDeviceOperation);
  context->operation = kNotAddedIpcs;
  ++polls_;
  send(context, ZELSDKGetNotAddedIpcInfoByNvr(instance_, requestCallbackPair(context.get()), pollQrCode_.constData(),
                                              pollMac_.constData()));
}

bool NvrPanel::OnAnswer(const ZELSDKResponse& response, int operation) {
  switch (operation) {
    case kDiscoverIpcs:
    case kNotAddedIpcs:
    case kAddIpcs:
    case kUnbindChannel:
    case kChannelQrCode:
    case kOverview:
      break;
    default:
      return false;
  }
  if (response.code != 0) return true;
  if (operation == kDiscoverIpcs) {
    ipcModel_->appendRow(new QStandardItem(windowText("正在发现中")));
    polls_ = 0;
    requestNotAddedIpcs();
    return true;
  }
  if (response.data == nullptr) return true;
  switch (operation) {
    case kNotAddedIpcs:
      showNotAdded(*static_cast<const ZELSDKNotAddedIpcResult*>(response.data));
      break;
    case kAddIpcs:
      showAddResults(*static_cast<const ZELSDKList*>(response.data));
      break;
    case kChannelQrCode:
      ui_.labelChannelQrCode->setText(QString::fromLocal8Bit(static_cast<const char*>(response.data)));
      break;
    case kOverview:
      showOverview(*static_cast<const ZELSDKApplicationOverview*>(response.data));
      break;
    default:
      break;
  }
  return true;
}

void NvrPanel::showNotAdded(const ZELSDKNotAddedIpcResult& result) {
  if (!result.finished) {
    // The NVR is still searching: ask again after a pause, and give up
    // after a bounded number of tries rather than poll the cloud forever.
    if (polls_ >= maxPolls_) return;
    ui_.ipcInfoTreeView->setEnabled(false);
    const unsigned search = search_;
    pollTimer_(pollIntervalMs_, [this, search] {
      if (search == search_) requestNotAddedIpcs();
    });
    return;
  }
  ipcModel_->clear();
  if (result.ipcList == nullptr) return;
  const auto* cameras = static_cast<const ZELSDKNotAddedIpc*>(result.ipcList->items);
  for (int32_t i = 0; i < result.ipcList->count; ++i) {
    const ZELSDKNotAddedIpc& camera = cameras[i];
    auto* item = new QStandardItem(QString("%1:%2").arg(utf8(camera.ip), utf8(camera.port)) +
                                   activationSuffix(camera.activateStatus));
    item->setData(utf8(camera.uuid), kUuidRole);
    item->setData(utf8(camera.ip), kIpRole);
    item->setData(utf8(camera.port), kPortRole);
    item->setData(utf8(camera.connectProtocol), kProtocolRole);
    item->setData(camera.activateStatus, kActivationRole);
    ipcModel_->appendRow(item);
  }
}

void NvrPanel::showAddResults(const ZELSDKList& failures) {
  std::map<QString, int> failed;
  const auto* results = static_cast<const ZELSDKAddIpcResult*>(failures.items);
  for (int32_t i = 0; i < failures.count; ++i) failed.emplace(utf8(results[i].uuid), results[i].error_code);
  for (const QModelIndex& row : ui_.ipcInfoTreeView->selectionModel()->selectedRows(0)) {
    QStandardItem* item = ipcModel_->itemFromIndex(row);
    if (item == nullptr) continue;
    const auto found = failed.find(item->data(kUuidRole).toString());
    QString text;
    if (found == failed.end()) {
      item->setForeground(QColor("#49CC5B"));
      text = windowText("添加成功:");
    } else {
      item->setForeground(QColor("#FF3E33"));
      text = windowText("添加失败,") + QString::number(found->second) + ": ";
    }
    item->setText(text + item->data(kIpRole).toString() + ":" + item->data(kPortRole).toString() +
                  activationSuffix(item->data(kActivationRole).toInt()));
  }
}

void NvrPanel::showOverview(const ZELSDKApplicationOverview& overview) {
  const struct {
    const char* name;
    int32_t all, online, error;
  } classes[] = {
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "路由器"), overview.allRouterNum, overview.onlineRouterNum,
       overview.errorRouterNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "交换机"), overview.allSwitchNum, overview.onlineSwitchNum,
       overview.errorSwitchNum},
      {"AC", overview.allAcNum, overview.onlineAcNum, overview.errorAcNum},
      {"AP", overview.allApNum, overview.onlineApNum, overview.errorApNum},
      {"CPE", overview.allCpeNum, overview.onlineCpeNum, overview.errorCpeNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "WVR设备"), overview.allWvrNum, overview.onlineWvrNum,
       overview.errorWvrNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "防火墙"), overview.allFirewallNum, overview.onlineFirewallNum,
       overview.errorFirewallNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "光纤收发器"), overview.allFiberConverterNum,
       overview.onlineFiberConverterNum, overview.errorFiberConverterNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "OLT设备"), overview.allOltNum, overview.onlineOltNum,
       overview.errorOltNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "ONU设备"), overview.allOnuNum, overview.onlineOnuNum,
       overview.errorOnuNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "IPC设备"), overview.allIpcNum, overview.onlineIpcNum,
       overview.errorIpcNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "NVR设备"), overview.allNvrNum, overview.onlineNvrNum,
       overview.errorNvrNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "解码器"), overview.allDecoderNum, overview.onlineDecoderNum,
       overview.errorDecoderNum},
      {QT_TRANSLATE_NOOP("ZELCloudSDKDemo", "太阳能设备"), overview.allSolarPowerNum, overview.onlineSolarPowerNum,
       overview.errorSolarPowerNum},
  };
  for (const auto& row : classes) {
    ipcModel_->appendRow({new QStandardItem(windowText(row.name)), new QStandardItem(QString::number(row.all)),
                          new QStandardItem(QString::number(row.online)),
                          new QStandardItem(QString::number(row.error))});
  }
}
