// The region and device panels against the simulated platform, through the
// real library: the trees they build, the requests they send and the shared
// page offset. The world (demo_world.json) holds 103 root regions (pages of
// 50, 50 and 3), two child regions of the first, 48 cameras (the second one
// offline) and an NVR whose three channel cameras straddle the first page
// boundary of the device list.
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <memory>

#include "demo/device_tree.h"
#include "demo/tests/answer_relay.h"
#include "demo/tests/sim_cloud_process.h"
#include "demo/zel_cloud_sdk_demo.h"

namespace {

constexpr int kWaitMs = 35000;

QList<int> startsOf(const QJsonArray& bodies) {
  QList<int> starts;
  for (const QJsonValue& body : bodies) starts << body.toObject().value("start").toInt(-1);
  return starts;
}

}  // namespace

class CloudPanelsTest : public QObject {
  Q_OBJECT

 private slots:
  // The window reaches the platform through a relay on the built-in port,
  // so that a test can hold the platform's answers back.
  void initTestCase() {
    const int platformPort = SimCloudProcess::freeLoopbackPort();
    sim_ = std::make_unique<SimCloudProcess>(ZEL_DEMO_WORLD, platformPort);
    QVERIFY2(sim_->ready(), qPrintable(sim_->error()));
    relay_ = std::make_unique<AnswerRelay>(SimCloudProcess::builtinPort(), platformPort);
    QVERIFY2(relay_->listening(), "the built-in endpoint port is taken");
  }
  void cleanupTestCase() {
    relay_.reset();
    sim_.reset();
  }

  void init() {
    window_ = new ZELCloudSDKDemo;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    setKeys("demo-secret-key");
    regions_ = qobject_cast<QStandardItemModel*>(tree("regionTreeView")->model());
    devices_ = qobject_cast<QStandardItemModel*>(tree("deviceTreeView")->model());
  }
  void cleanup() { delete window_; }

  void rootRegionsArriveInThreePages() {
    const int mark = sim_->Requests().size();
    button("getPagedRootRegionsBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(mark), (QList<int>{0, 50, 100}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelRegionOpEC")->text(), QString("0"), kWaitMs);
    QCOMPARE(label("labelLastRegionOp")->text(), QString("7"));
    QCOMPARE(regions_->rowCount(), 103);
    QCOMPARE(regions_->item(0)->text(), QString("总部 (Id:demoregion001)"));
    QCOMPARE(regions_->item(102)->text(), QString("Site 103 (Id:demoregion103)"));
    QCOMPARE(regions_->item(0)->data(Qt::UserRole + 1).toString(), QString("demoregion001"));
    QCOMPARE(regions_->item(0)->data(Qt::UserRole + 7).toUInt(), 1u);

    // The chain left the offset at 0: the next listing starts afresh and
    // replaces the tree, now with the device counts (online/total).
    checkBox("chkGetRegionDevNum")->setChecked(true);
    const int again = sim_->Requests().size();
    button("getPagedRootRegionsBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(again), (QList<int>{0, 50, 100}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelRegionOpEC")->text(), QString("0"), kWaitMs);
    QCOMPARE(regions_->rowCount(), 103);
    QCOMPARE(regions_->item(0)->text(), QString("总部 (ID:demoregion001)(47/48)"));
    QCOMPARE(regions_->item(0)->data(Qt::UserRole + 8).toInt(), 48);
    QCOMPARE(regions_->item(0)->data(Qt::UserRole + 9).toInt(), 47);
  }

  void childRegionsGoUnderTheSelectedRegion() {
    button("getPagedRootRegionsBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(regions_->rowCount(), 103, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelRegionOpEC")->text(), QString("0"), kWaitMs);
    tree("regionTreeView")->setCurrentIndex(regions_->index(0, 0));
    button("getPagedRegionChildrenBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(regions_->item(0)->rowCount(), 2, kWaitMs);
    QCOMPARE(regions_->item(0)->child(0)->text(), QString("Floor 1 (Id:demoregion001-1)"));
    QCOMPARE(regions_->item(0)->child(1)->text(), QString("Floor 2 (Id:demoregion001-2)"));
    QCOMPARE(regions_->rowCount(), 103);
    QTRY_VERIFY_WITH_TIMEOUT(tree("regionTreeView")->isExpanded(regions_->index(0, 0)), kWaitMs);

    // A name search replaces the whole tree with what it finds.
    lineEdit("getRegionByNameLikeEdit")->setText("Floor");
    button("getRegionByNameLikeBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(label("labelLastRegionOp")->text(), QString("9"), kWaitMs);
    QCOMPARE(label("labelRegionOpEC")->text(), QString("0"));
    QCOMPARE(regions_->rowCount(), 2);
  }

  // Keys that stop working in the middle of a listing: the failed page
  // shows its code, keeps the pages before it, and ends the chain with the
  // offset back at 0, so the next listing starts from the first page.
  void aFailedPageEndsTheChain() {
    // A whole listing first, so that the connection stands and holding the
    // answers cannot stall its handshake.
    button("getPagedRootRegionsBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(regions_->rowCount(), 103, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelRegionOpEC")->text(), QString("0"), kWaitMs);

    // The first page reaches the platform with the good keys; its answer
    // waits in the relay until the keys have changed, so the second page,
    // sent from that answer, goes out with the wrong ones.
    relay_->Hold();
    const int mark = sim_->Requests().size();
    button("getPagedRootRegionsBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(mark), (QList<int>{0}), kWaitMs);
    setKeys("not-the-secret");
    relay_->Release();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(mark), (QList<int>{0, 50}), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(label("labelRegionOpEC")->text() != "0" && !label("labelRegionOpEC")->text().isEmpty(),
                             kWaitMs);
    QCOMPARE(label("labelLastRegionOp")->text(), QString("7"));
    QCOMPARE(regions_->rowCount(), 50);

    setKeys("demo-secret-key");
    const int again = sim_->Requests().size();
    button("getPagedRootRegionsBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(again), (QList<int>{0, 50, 100}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelRegionOpEC")->text(), QString("0"), kWaitMs);
    QCOMPARE(regions_->rowCount(), 103);
  }

  void devicesNestUnderTheirNvr() {
    const int mark = sim_->Requests().size();
    button("getDeviceListInProjectApplicationBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(mark), (QList<int>{0, 50}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelDeviceOpEC")->text(), QString("0"), kWaitMs);
    QCOMPARE(label("labelLastDeviceOp")->text(), QString("1"));
    QCOMPARE(devices_->rowCount(), 49);
    QStandardItem* first = devices_->item(0);
    QCOMPARE(first->text(), QString("Camera 01 (ID:DEMOQR000001)"));
    QVERIFY(!first->data(Qt::ForegroundRole).isValid());
    QCOMPARE(devices_->item(1)->foreground().color(), QColor("#999999"));
    QCOMPARE(devices_->item(1)->text(), QString("Camera 02 (ID:DEMOQR000002)"));
    QStandardItem* nvr = devices_->item(48);
    QCOMPARE(nvr->text(), QString("录像机 (ID:DEMOQRNVR049)"));
    // Channel 1 came on the NVR's own page, channels 2 and 3 on the next.
    QCOMPARE(nvr->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(nvr->child(row)->text(), QString("Dock %1 (ID:DEMOQRNVR049,通道:%1)").arg(row + 1));
      QCOMPARE(nvr->child(row)->data(deviceTree::kParentQrCodeRole).toString(), QString("DEMOQRNVR049"));
      QCOMPARE(nvr->child(row)->data(deviceTree::kChannelRole).toInt(), row + 1);
    }
    QCOMPARE(nvr->child(1)->foreground().color(), QColor("#999999"));
    QVERIFY(tree("deviceTreeView")->isExpanded(nvr->index()));

    // The device application's list asks for the cameras behind NVRs too.
    const int again = sim_->Requests().size();
    button("getDeviceListInDeviceApplicationBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(listingStartsSince(again), (QList<int>{0, 50}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelLastDeviceOp")->text(), QString("0"), kWaitMs);
    QCOMPARE(devices_->rowCount(), 49);
    QCOMPARE(devices_->item(48)->rowCount(), 3);
  }

  // The channel list belongs to the NVR that asked, even when the
  // selection moves on before the answer comes.
  void channelsGoToTheNvrThatAsked() {
    button("getDeviceListInProjectApplicationBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(devices_->rowCount(), 49, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelDeviceOpEC")->text(), QString("0"), kWaitMs);
    QStandardItem* nvr = devices_->item(48);
    tree("deviceTreeView")->setCurrentIndex(nvr->index());
    button("getChannelDeviceListBtn")->click();
    tree("deviceTreeView")->setCurrentIndex(devices_->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(label("labelLastDeviceOp")->text(), QString("2"), kWaitMs);
    QCOMPARE(label("labelDeviceOpEC")->text(), QString("0"));
    QCOMPARE(devices_->item(0)->rowCount(), 0);
    QCOMPARE(nvr->rowCount(), 3);
    QCOMPARE(nvr->child(0)->text(), QString("Channel 1: Dock 1"));
    QCOMPARE(nvr->child(2)->text(), QString("Channel 3: Dock 3"));
    QCOMPARE(nvr->child(0)->data(deviceTree::kParentMacRole).toString(), QString("AC:10:00:00:01:49"));
    QCOMPARE(nvr->child(0)->data(deviceTree::kParentQrCodeRole).toString(), QString("DEMOQRNVR049"));

    // The details of the selected entry need no request.
    button("getDeviceDetailBtn")->click();
    QCOMPARE(label("labelDeviceModel")->text(), QString("ZC-100"));
    QCOMPARE(label("labelDeviceMac")->text(), QString("AC:10:00:00:00:01"));
    QCOMPARE(label("labelDeviceIP")->text(), QString("192.168.30.1"));
  }

 private:
  // The "start" of every listing request (one with a page "limit") that
  // the platform received after the first mark requests.
  QList<int> listingStartsSince(int mark) const {
    const QJsonArray all = sim_->Requests();
    QJsonArray bodies;
    for (int i = mark; i < all.size(); ++i) {
      const QJsonObject body = QJsonDocument::fromJson(all[i].toObject().value("body").toString().toUtf8()).object();
      if (body.contains("limit")) bodies.append(body);
    }
    return startsOf(bodies);
  }

  void setKeys(const char* secret) {
    lineEdit("editAK")->setText("demo-access-key");
    lineEdit("editSK")->setText(secret);
    button("btnSetAKSK")->click();
  }

  QPushButton* button(const char* name) const { return window_->findChild<QPushButton*>(name); }
  QLabel* label(const char* name) const { return window_->findChild<QLabel*>(name); }
  QLineEdit* lineEdit(const char* name) const { return window_->findChild<QLineEdit*>(name); }
  QCheckBox* checkBox(const char* name) const { return window_->findChild<QCheckBox*>(name); }
  QTreeView* tree(const char* name) const { return window_->findChild<QTreeView*>(name); }

  std::unique_ptr<SimCloudProcess> sim_;
  std::unique_ptr<AnswerRelay> relay_;
  ZELCloudSDKDemo* window_ = nullptr;
  QStandardItemModel* regions_ = nullptr;
  QStandardItemModel* devices_ = nullptr;
};

QTEST_MAIN(CloudPanelsTest)
#include "cloud_panels_peer_test.moc"
