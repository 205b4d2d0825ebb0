// The SD card and on-screen display panels.
#include "demo/config_panels.h"

#include <QStandardItemModel>
#include <vector>

#include "demo/config_panels_support.h"

using namespace configPanels;

namespace {

// Roles of the card list's entries.
constexpr int kCardIndexRole = Qt::UserRole + 1;
constexpr int kCardPermissionRole = Qt::UserRole + 2;
constexpr int kCardTotalSpaceRole = Qt::UserRole + 3;
constexpr int kCardFreeSpaceRole = Qt::UserRole + 4;
constexpr int kCardStatusRole = Qt::UserRole + 5;

}  // namespace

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
    const int cardIndex = card.sibling(card.row(), 0).data(kCardIndexRole).toInt();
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

void ConfigPanels::showCards(const ZELSDKResponse& response) {
  const auto& cards = *static_cast<const ZELSDKList*>(response.data);
  const auto* records = static_cast<const ZELSDKCardInfo*>(cards.items);
  for (int32_t i = 0; i < cards.count; ++i) {
    const ZELSDKCardInfo& card = records[i];
    auto* item = new QStandardItem(
        QString("%1 (%2/%3)(%4)").arg(card.index).arg(utf8(card.freeSpace), utf8(card.totalSpace), utf8(card.status)));
    item->setData(card.index, kCardIndexRole);
    item->setData(utf8(card.permission), kCardPermissionRole);
    item->setData(utf8(card.totalSpace), kCardTotalSpaceRole);
    item->setData(utf8(card.freeSpace), kCardFreeSpaceRole);
    item->setData(utf8(card.status), kCardStatusRole);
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
