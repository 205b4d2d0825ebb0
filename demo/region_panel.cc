// The access-key panel and the region panel of the main window.
#include <QStandardItemModel>

#include "demo/zel_cloud_sdk_demo.h"

namespace {

constexpr int kPageSize = 50;

// Region entry roles.
constexpr int kRegionIdRole = Qt::UserRole + 1;
constexpr int kRegionOrderRole = Qt::UserRole + 3;
constexpr int kRegionLevelRole = Qt::UserRole + 4;
constexpr int kRegionParentRole = Qt::UserRole + 5;
constexpr int kRegionTypeRole = Qt::UserRole + 6;
constexpr int kRegionHasChildrenRole = Qt::UserRole + 7;
constexpr int kRegionDevicesRole = Qt::UserRole + 8;
constexpr int kRegionOnlineRole = Qt::UserRole + 9;

enum RegionOperation {
  kAddRegion = 0,
  kEditRegion = 1,
  kDeleteRegion = 2,
  kDeleteAllRegion = 3,
  kSwitchRegionOrder = 4,
  kGetRegionAncestor = 5,
  kBatchGetRegionAncestor = 6,
  kGetPagedRootRegions = 7,
  kGetPagedRegionChildren = 8,
  kGetRegionByNameLike = 9,
};

bool isListing(int operation) {
  return operation == kGetPagedRootRegions || operation == kGetPagedRegionChildren || operation == kGetRegionByNameLike;
}

}  // namespace

void ZELCloudSDKDemo::slotAuthGroupBtnClick() {
  if (sender() != ui_.btnSetAKSK) return;
  ZELSDKSetAKSK(instance_, ui_.editAK->text().toUtf8().constData(), ui_.editSK->text().toUtf8().constData());
}

void ZELCloudSDKDemo::slotRegionGroupBtnClick() {
  QObject* button = sender();
  auto context = newContext(kRegionOperation);
  ui_.labelLastRegionOp->clear();
  ui_.labelRegionOpEC->clear();

  const QModelIndex selected = ui_.regionTreeView->currentIndex();
  const QByteArray selectedId = selected.data(kRegionIdRole).toString().toUtf8();
  const int needDevNum = ui_.chkGetRegionDevNum->isChecked() ? 1 : 0;
  const ZELSDKCallback callback = requestCallbackPair(context.get());
  // The operation number goes into the context before the export posts
  // it: from then on the context is the library's.
  auto prepare = [&](int operation) { context->operation = operation; };

  if (button == ui_.addRegionBtn) {
    prepare(kAddRegion);
    send(context,
         ZELSDKAddRegion(instance_, callback, ui_.addRegionNameEdit->text().toUtf8().constData(),
                         ui_.addRegionOrderEdit->text().toInt(), ui_.addRegionParentEdit->text().toUtf8().constData()));
  } else if (button == ui_.editRegionBtn) {
    if (!selected.isValid()) return;
    prepare(kEditRegion);
    send(context, ZELSDKEditRegion(instance_, callback, ui_.editRegionNameEdit->text().toUtf8().constData(),
                                   selectedId.constData()));
  } else if (button == ui_.deleteRegionBtn) {
    if (!selected.isValid()) return;
    prepare(kDeleteRegion);
    send(context, ZELSDKDeleteRegion(instance_, callback, selectedId.constData()));
  } else if (button == ui_.deleteAllRegionBtn) {
    prepare(kDeleteAllRegion);
    send(context, ZELSDKDeleteAllRegion(instance_, callback));
  } else if (button == ui_.switchRegionOrderBtn) {
    prepare(kSwitchRegionOrder);
    send(context, ZELSDKSwitchRegionOrder(instance_, callback, ui_.switchRegionOrderEdit1->text().toUtf8().constData(),
                                          ui_.switchRegionOrderEdit2->text().toUtf8().constData()));
  } else if (button == ui_.getRegionAncestorBtn) {
    if (!selected.isValid()) return;
    prepare(kGetRegionAncestor);
    send(context, ZELSDKGetRegionAncestor(instance_, callback, selectedId.constData()));
  } else if (button == ui_.batchGetRegionAncestorBtn) {
    if (!selected.isValid()) return;
    const char* ids[] = {selectedId.constData()};
    prepare(kBatchGetRegionAncestor);
    send(context, ZELSDKBatchGetRegionAncestor(instance_, callback, ids, 1));
  } else if (button == ui_.getPagedRootRegionsBtn) {
    if (pageOffset_ == 0) regionModel_->clear();
    prepare(kGetPagedRootRegions);
    send(context, ZELSDKGetPagedRootRegions(instance_, callback, pageOffset_, kPageSize, needDevNum));
  } else if (button == ui_.getPagedRegionChildrenBtn) {
    if (!selected.isValid()) return;
    if (pageOffset_ == 0) {
      QStandardItem* item = regionModel_->itemFromIndex(selected);
      if (item != nullptr) item->removeRows(0, item->rowCount());
    }
    prepare(kGetPagedRegionChildren);
    send(context,
         ZELSDKGetPagedRegionChildren(instance_, callback, selectedId.constData(), pageOffset_, kPageSize, needDevNum));
  } else if (button == ui_.getRegionByNameLikeBtn) {
    prepare(kGetRegionByNameLike);
    send(context,
         ZELSDKGetRegionByNameLike(instance_, callback, ui_.getRegionByNameLikeEdit->text().toUtf8().constData(),
                                   pageOffset_, kPageSize, needDevNum));
  }
}

void ZELCloudSDKDemo::slotRegionReqCallback(ZELSDKResponse response, int operation) {
  ui_.labelLastRegionOp->setText(QString::number(operation));
  ui_.labelRegionOpEC->setText(QString::number(response.code));
  if (response.code != 0 || response.data == nullptr) {
    // A failed page ends its chain: the next listing starts afresh instead
    // of silently missing the pages before.
    if (isListing(operation)) pageOffset_ = 0;
    return;
  }
  if (operation == kAddRegion) {
    const auto& region = *static_cast<const ZELSDKRegion*>(response.data);
    placeRegionItem(makeRegionItem(region), region);
  } else if (isListing(operation)) {
    showRegionPage(response, operation);
  }
}

void ZELCloudSDKDemo::showRegionPage(const ZELSDKResponse& response, int operation) {
  if ((operation == kGetPagedRootRegions || operation == kGetRegionByNameLike) && pageOffset_ == 0) {
    regionModel_->clear();
  }
  const auto& list = *static_cast<const ZELSDKList*>(response.data);
  const auto* regions = static_cast<const ZELSDKRegion*>(list.items);
  for (int32_t i = 0; i < list.count; ++i) placeRegionItem(makeRegionItem(regions[i]), regions[i]);
  if (list.count == kPageSize) {
    pageOffset_ += kPageSize;
    QAbstractButton* again = operation == kGetPagedRootRegions      ? ui_.getPagedRootRegionsBtn
                             : operation == kGetPagedRegionChildren ? ui_.getPagedRegionChildrenBtn
                                                                    : ui_.getRegionByNameLikeBtn;
    again->click();
  } else {
    ui_.regionTreeView->expandAll();
    pageOffset_ = 0;
  }
}

QStandardItem* ZELCloudSDKDemo::makeRegionItem(const ZELSDKRegion& region) const {
  const QString name = QString::fromUtf8(region.regionName);
  const QString id = QString::fromUtf8(region.regionId);
  const QString text =
      ui_.chkGetRegionDevNum->isChecked()
          ? QString("%1 (ID:%2)(%3/%4)").arg(name, id).arg(region.totalDevOnlineNum).arg(region.totalDevNum)
          : QString("%1 (Id:%2)").arg(name, id);
  auto* item = new QStandardItem(text);
  item->setData(id, kRegionIdRole);
  item->setData(region.order, kRegionOrderRole);
  item->setData(region.regionLevel, kRegionLevelRole);
  item->setData(QString::fromUtf8(region.parentId), kRegionParentRole);
  item->setData(region.regionType, kRegionTypeRole);
  item->setData(static_cast<unsigned>(region.hasChildren ? 1 : 0), kRegionHasChildrenRole);
  item->setData(region.totalDevNum, kRegionDevicesRole);
  item->setData(region.totalDevOnlineNum, kRegionOnlineRole);
  return item;
}

void ZELCloudSDKDemo::placeRegionItem(QStandardItem* item, const ZELSDKRegion& region) {
  const QString parentId = QString::fromUtf8(region.parentId);
  QStandardItem* parent = nullptr;
  if (!parentId.isEmpty() && parentId != "0") {
    parent = findItemByRole(regionModel_->invisibleRootItem(), parentId, kRegionIdRole);
  }
  (parent != nullptr ? parent : regionModel_->invisibleRootItem())->appendRow(item);
}
