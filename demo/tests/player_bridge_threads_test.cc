// The player bridge under threads: reports that arrive on other threads
// (as the library's player threads make them) while the GUI thread creates,
// stops and destroys handles reach the window's slots queued, in order and
// with their own copies of the library's text; the handle the quality
// report compares is read there without a race.
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "demo/device_tree.h"
#include "demo/tests/player_call_log.h"
#include "demo/zel_cloud_sdk_demo.h"

class PlayerBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void reportsFromOtherThreadsArriveQueuedWithCopies() {
    auto* window = new ZELCloudSDKDemo;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* devices = qobject_cast<QStandardItemModel*>(window->findChild<QTreeView*>("deviceTreeView")->model());
    auto* camera = new QStandardItem("Front gate");
    camera->setData("CAMQR", deviceTree::kQrCodeRole);
    camera->setData("CAMMAC", deviceTree::kMacRole);
    camera->setData(1, deviceTree::kChannelRole);
    devices->appendRow(camera);
    window->findChild<QTreeView*>("deviceTreeView")->setCurrentIndex(camera->index());
    auto* play = window->findChild<QPushButton*>("btnPlay");
    play->click();
    const ZELSDKPlayerCallbacks callbacks = playerCallLog::LastCallbacks();
    void* context = playerCallLog::LastContext();

    // What reaches the GUI thread (a signal spy would record on the
    // emitting thread).
    QStringList snapshots;
    int times = 0;
    bool offGuiThread = false;
    auto onGuiThread = [&] { offGuiThread |= QThread::currentThread() != thread(); };
    connect(window, &ZELCloudSDKDemo::signalOnSnapshotResult, this, [&](int, const QString& path) {
      onGuiThread();
      snapshots << path;
    });
    connect(window, &ZELCloudSDKDemo::signalOnPlayTime, this, [&](long long) {
      onGuiThread();
      ++times;
    });
    constexpr int kThreads = 4;
    constexpr int kReports = 300;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        char path[64];
        for (int i = 0; i < kReports; ++i) {
          std::snprintf(path, sizeof path, "./VXSnapshot_%d_%d.jpg", t, i);
          callbacks.onSnapshotResult(0, path, nullptr, context);
          // The library reuses its buffer once the call has returned.
          std::memset(path, 'X', sizeof path - 1);
          callbacks.onPlayTime(1709596800000LL + t * 1000000LL + i, nullptr, context);
          callbacks.onDataStatistics(i, 1.5 * i, nullptr, context);
          callbacks.onQualityChanged(1, reinterpret_cast<ZELSDKPlayerHandle*>(&path), context);
        }
        finished.fetch_add(1);
      });
    }
    go.store(true);
    // Meanwhile the window drops and makes handles on the GUI thread.
    int clicks = 0;
    while (finished.load() < kThreads) {
      play->click();
      ++clicks;
      QCoreApplication::processEvents();
    }
    for (std::thread& thread : threads) thread.join();
    QTRY_COMPARE(times, kThreads * kReports);
    QCOMPARE(snapshots.size(), kThreads * kReports);
    QVERIFY(!offGuiThread);
    // Each thread's reports keep their order and their own texts.
    std::vector<int> next(kThreads, 0);
    for (const QString& path : snapshots) {
      const QStringList parts = path.mid(13, path.size() - 17).split('_');
      QVERIFY2(parts.size() == 2, qPrintable(path));
      const int t = parts[0].toInt();
      QCOMPARE(parts[1].toInt(), next[t]++);
    }
    QVERIFY(clicks > 0);
    delete window;
    QCOMPARE(playerCallLog::LiveHandles(), 0);
  }
};

QTEST_MAIN(PlayerBridgeTest)
#include "player_bridge_threads_test.moc"
