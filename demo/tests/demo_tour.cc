// The scripted tour of the demo window that `./dev.sh demo` runs when there
// is no display of the user's: sets the access keys from ZELSIM_ACCESS_KEY
// and ZELSIM_SECRET_KEY, lists the root regions and the devices, selects a
// device, and writes a screenshot of the window to the path given.
//
//   demo_tour SCREENSHOT.png
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "demo/zel_cloud_sdk_demo.h"

namespace {

bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

template <typename T>
T* widget(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(name);
  if (found == nullptr) {
    std::fprintf(stderr, "demo_tour: no widget %s\n", name);
    std::exit(1);
  }
  return found;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const char* accessKey = std::getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = std::getenv("ZELSIM_SECRET_KEY");
  if (argc != 2 || accessKey == nullptr || secretKey == nullptr) {
    std::fprintf(stderr, "usage: ZELSIM_ACCESS_KEY=.. ZELSIM_SECRET_KEY=.. demo_tour SCREENSHOT.png\n");
    return 2;
  }
  ZELCloudSDKDemo window;
  window.show();
  waitUntil([&] { return window.isVisible(); }, 5000);

  widget<QLineEdit>(&window, "editAK")->setText(QString::fromUtf8(accessKey));
  widget<QLineEdit>(&window, "editSK")->setText(QString::fromUtf8(secretKey));
  widget<QPushButton>(&window, "btnSetAKSK")->click();
  std::printf("tour: access keys set\n");

  auto* regionCode = widget<QLabel>(&window, "labelRegionOpEC");
  widget<QPushButton>(&window, "getPagedRootRegionsBtn")->click();
  if (!waitUntil([&] { return !regionCode->text().isEmpty(); }, 35000) || regionCode->text() != "0") {
    std::fprintf(stderr, "tour: listing the regions failed (code \"%s\")\n", qPrintable(regionCode->text()));
    return 1;
  }
  auto* regions = widget<QTreeView>(&window, "regionTreeView");
  std::printf("tour: %d root regions listed\n", regions->model()->rowCount());
  if (regions->model()->rowCount() > 0) regions->setCurrentIndex(regions->model()->index(0, 0));

  auto* deviceCode = widget<QLabel>(&window, "labelDeviceOpEC");
  widget<QPushButton>(&window, "getDeviceListInProjectApplicationBtn")->click();
  if (!waitUntil([&] { return !deviceCode->text().isEmpty(); }, 35000) || deviceCode->text() != "0") {
    std::fprintf(stderr, "tour: listing the devices failed (code \"%s\")\n", qPrintable(deviceCode->text()));
    return 1;
  }
  auto* devices = widget<QTreeView>(&window, "deviceTreeView");
  if (devices->model()->rowCount() == 0) {
    std::fprintf(stderr, "tour: no devices listed\n");
    return 1;
  }
  const QModelIndex first = devices->model()->index(0, 0);
  devices->setCurrentIndex(first);
  widget<QPushButton>(&window, "getDeviceDetailBtn")->click();
  std::printf("tour: %d devices listed, selected \"%s\"\n", devices->model()->rowCount(),
              qPrintable(first.data().toString()));

  waitUntil([] { return false; }, 300);
  const QString path = QString::fromLocal8Bit(argv[1]);
  if (!window.grab().save(path, "PNG")) {
    std::fprintf(stderr, "tour: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("tour: screenshot %s\n", qPrintable(path));
  return 0;
}
