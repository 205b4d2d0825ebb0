// The pan-tilt-zoom and preset panel.
#include "demo/config_panels.h"

#include <QStandardItemModel>
#include <utility>

#include "demo/config_panels_support.h"

using namespace configPanels;

namespace {

// Roles of the preset table's first cells.
constexpr int kPresetIdRole = Qt::UserRole + 1;
constexpr int kPresetNameRole = Qt::UserRole + 2;
constexpr int kPresetReadOnlyRole = Qt::UserRole + 3;

}  // namespace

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
    if (entry.data(deviceTree::kPtzKindRole).toInt() == deviceTree::kMotor) {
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
    const QByteArray id = presetCell(0, kPresetIdRole).toUtf8();
    toDevice(kExecutePreset, [&](const Target& t) {
      return ZELSDKExecutePreset(instance_, t.cb, t.qr, t.mac, t.channel, id.constData());
    });
  } else if (sender == ui_.btnDeletePreset) {
    if (!presetChosen) return true;
    const QByteArray id = presetCell(0, kPresetIdRole).toUtf8();
    toDevice(kDeletePreset, [&](const Target& t) {
      return ZELSDKDeletePreset(instance_, t.cb, t.qr, t.mac, t.channel, id.constData());
    });
  } else if (sender == ui_.btnAddPreset) {
    toDevice(kAddPreset,
             [&](const Target& t) { return ZELSDKOperatePreset(instance_, t.cb, t.qr, t.mac, t.channel, "", 0, ""); });
  } else if (sender == ui_.btnModifyPreset) {
    if (!presetChosen) return true;
    const QByteArray id = presetCell(0, kPresetIdRole).toUtf8();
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

void ConfigPanels::showPresets(const ZELSDKList& presets) {
  const auto* records = static_cast<const ZELSDKPresetInfo*>(presets.items);
  for (int32_t i = 0; i < presets.count; ++i) {
    const ZELSDKPresetInfo& preset = records[i];
    const QString id = utf8(preset.presetId);
    const QString name = utf8(preset.name);
    const QString readOnly = preset.readOnly ? "1" : "0";
    auto* first = new QStandardItem(id);
    first->setData(id, kPresetIdRole);
    first->setData(name, kPresetNameRole);
    first->setData(readOnly, kPresetReadOnlyRole);
    models_.preset->appendRow({first, new QStandardItem(name), new QStandardItem(readOnly)});
  }
}
