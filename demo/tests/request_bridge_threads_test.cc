// The request bridge with the real window: an answer that a library thread
// delivers reaches its group's result slot on the GUI thread, and holds that
// thread until the slot has run; a window that closes releases an answer
// that is already waiting for it and drops every later one.
#include <QLabel>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <thread>

#include "demo/zel_cloud_sdk_demo.h"

namespace {

// Delivers one answer as the library would: from a thread of its own.
class LibraryThread {
 public:
  LibraryThread(ZELCloudSDKDemo* window, SDKOperationGroup group, int operation, int32_t code) {
    RequestContext* context = window->newContext(group).release();
    context->operation = operation;
    thread_ = std::thread([this, context, code] {
      ZELSDKResponse response{code, nullptr};
      requestCallback(context, &response);
      done_ = true;
    });
  }
  ~LibraryThread() { thread_.join(); }
  bool done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

class RequestBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void answerReachesItsSlot_data() {
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("operationLabel");
    QTest::addColumn<QString>("codeLabel");
    QTest::newRow("region page, body not JSON") << 0 << 7 << -10100 << "labelLastRegionOp"
                                                << "labelRegionOpEC";
    QTest::newRow("device list, device offline") << 1 << 0 << -20571 << "labelLastDeviceOp"
                                                 << "labelDeviceOpEC";
    QTest::newRow("device rename, success") << 1 << 8 << 0 << "labelLastDeviceOp"
                                            << "labelDeviceOpEC";
  }

  void answerReachesItsSlot() {
    QFETCH(int, group);
    QFETCH(int, operation);
    QFETCH(int, code);
    QFETCH(QString, operationLabel);
    QFETCH(QString, codeLabel);
    ZELCloudSDKDemo window;
    window.findChild<QTreeView*>("ipcInfoTreeView")->setEnabled(false);
    LibraryThread library(&window, static_cast<SDKOperationGroup>(group), operation, code);
    // The library thread waits for the GUI thread to run the slot.
    QThread::msleep(200);
    QVERIFY(!library.done());
    QVERIFY(window.findChild<QLabel*>(codeLabel)->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(library.done(), 5000);
    QCOMPARE(window.findChild<QLabel*>(operationLabel)->text(), QString::number(operation));
    QCOMPARE(window.findChild<QLabel*>(codeLabel)->text(), QString::number(code));
    // Every device answer makes the NVR camera list usable again.
    QCOMPARE(window.findChild<QTreeView*>("ipcInfoTreeView")->isEnabled(), group == kDeviceOperation);
  }

  void closingReleasesWaitingAnswersAndDropsLaterOnes() {
    auto* window = new ZELCloudSDKDemo;
    std::unique_ptr<RequestContext> late = window->newContext(kRegionOperation);
    auto waiting = std::make_unique<LibraryThread>(window, kRegionOperation, 7, 0);
    QThread::msleep(200);
    QVERIFY(!waiting->done());
    // No event is handled from here on: only the window's own closing can
    // release the library thread.
    delete window;
    QVERIFY(waiting->done());
    waiting.reset();

    // An answer that arrives after the close returns at once, without
    // touching the window, and frees its context.
    std::atomic<bool> returned{false};
    std::thread after([&] {
      ZELSDKResponse response{0, nullptr};
      requestCallback(late.release(), &response);
      returned = true;
    });
    after.join();
    QVERIFY(returned);
  }
};

QTEST_MAIN(RequestBridgeTest)
#include "request_bridge_threads_test.moc"
