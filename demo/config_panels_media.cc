// The record search and stream address panels.
#include "demo/config_panels.h"

#include <QDate>
#include <QDateTime>
#include <QStandardItemModel>

#include "demo/config_panels_support.h"
#include "demo/recording_roles.h"

using namespace configPanels;

bool ConfigPanels::HandleMediaClick(QObject* sender) {
  ui_.labelMediaOpEC->clear();
  auto context = makeContext_(kMediaOperation);
  const QModelIndex entry = ui_.deviceTreeView->currentIndex();
  if (sender == ui_.btnSearchYear) {
    models_.dateList->clear();
    if (!entry.isValid()) return true;
    ZELSDKVideoDeviceID device = videoDevice(deviceTree::effectiveAddress(entry));
    const QByteArray year = QByteArray::number(ui_.date4SearchYear->date().year());
    context->group = kDeviceConfigOperation;
    context->operation = kSearchYear;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKSearchYear(instance_, cb, &device, 1, year.constData()));
  } else if (sender == ui_.btnSearchVideo || sender == ui_.btnSearchHumanVideo) {
    models_.event->removeRows(0, models_.event->rowCount());
    if (!entry.isValid()) return true;
    const deviceTree::DeviceAddress address = deviceTree::effectiveAddress(entry);
    const QByteArray day = ui_.dateEdit4Playback->date().toString("yyyyMMdd").toUtf8();
    context->group = kDeviceConfigOperation;
    const bool human = sender == ui_.btnSearchHumanVideo;
    context->operation = human ? kSearchHumanVideo : kSearchVideo;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, human ? ZELSDKSearchHumanDetectionVideo(instance_, cb, address.qrCode.constData(),
                                                          address.mac.constData(), address.channel, day.constData())
                        : ZELSDKSearchVideo(instance_, cb, address.qrCode.constData(), address.mac.constData(),
                                            address.channel, day.constData(), 0, 99));
  } else if (sender == ui_.getStreamReqUrlBtn) {
    if (!entry.isValid()) return true;
    const char* type = ui_.radioPreview->isChecked()    ? "video"
                       : ui_.radioPlayback->isChecked() ? "sdvod"
                       : ui_.radioTalk->isChecked()     ? "dtspk"
                                                        : nullptr;
    if (type == nullptr) return true;
    const deviceTree::DeviceAddress address = deviceTree::effectiveAddress(entry);
    context->operation = kStreamAddress;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKGetStreamRequestUrl(instance_, cb, address.qrCode.constData(), address.mac.constData(), type,
                                            ui_.resolutionComboBox->currentIndex(), address.channel));
  } else {
    return false;
  }
  return true;
}

void ConfigPanels::OnMediaAnswer(const ZELSDKResponse& response, int operation) {
  ui_.labelMediaOpEC->setText(QString::number(response.code));
  if (response.code != 0 || operation != kStreamAddress || response.data == nullptr) return;
  // The radio buttons at answer time decide which address this is.
  const QString address = QString::fromUtf8(static_cast<const char*>(response.data));
  (ui_.radioTalk->isChecked() ? talkAddress_ : previewAddress_) = address;
  ui_.labelPlayInfo->clear();
}

void ConfigPanels::showRecordDays(const ZELSDKSearchYearResult& result) {
  if (result.count <= 0 || result.items == nullptr) return;
  const ZELSDKDeviceVideoInfo& device = result.items[0];
  const QString year = QString::number(ui_.date4SearchYear->date().year());
  for (int32_t i = 0; i < device.dateCount && device.dates != nullptr; ++i) {
    const QString monthDay = QString::fromUtf8(device.dates[i], static_cast<int>(strnlen(device.dates[i], 8))).left(4);
    const QDate date = QDate::fromString(year + monthDay, "yyyyMMdd");
    models_.dateList->appendRow(new QStandardItem(date.toString("yyyy/MM/dd")));
  }
}

void ConfigPanels::showRecordings(const ZELSDKList& events) {
  const auto* records = static_cast<const ZELSDKPlaybackEvent*>(events.items);
  for (int32_t i = 0; i < events.count; ++i) {
    const ZELSDKPlaybackEvent& event = records[i];
    // Whole seconds since 1970, without a 32-bit cut.
    auto* start = new QStandardItem(QDateTime::fromSecsSinceEpoch(event.startTime).toString("hh:mm:ss"));
    start->setData(static_cast<qlonglong>(event.startTime * 1000), recordingRoles::kStartMsRole);
    start->setData(static_cast<qlonglong>(event.endTime * 1000), recordingRoles::kEndMsRole);
    start->setData(event.videoType, recordingRoles::kVideoTypeRole);
    start->setData(event.sourceType, recordingRoles::kSourceTypeRole);
    models_.event->appendRow(
        {start, new QStandardItem(QDateTime::fromSecsSinceEpoch(event.endTime).toString("hh:mm:ss")),
         new QStandardItem(QString::number(event.videoType)), new QStandardItem(event.sourceType == 0 ? "IPC" : "NVR"),
         new QStandardItem(local8(event.sourceName)), new QStandardItem(local8(event.sourceId))});
  }
}
