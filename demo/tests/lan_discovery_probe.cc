// Runs one LAN discovery from the demo window's add-device page and prints
// what the discovery tree shows, for lan_discovery_peer_test, which starts
// it inside a network namespace of its own (with its own X display).
//
// Output, one line each: "discovering" once the tree shows the running
// discovery disabled, then "entry\t<text>\t<QR code>\t<MAC>\t<type>\t<port>"
// per found device (CR and LF of the text written as \r and \n), then
// "done". Exit status 0 when the answer came, 1 otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <cstdio>

#include "demo/zel_cloud_sdk_demo.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  auto* window = new ZELCloudSDKDemo;
  window->show();
  window->findChild<QTabWidget*>("tabWidget")->setCurrentWidget(window->findChild<QWidget*>("tabAdd"));
  auto* tree = window->findChild<QTreeView*>("discoverTreeView");
  auto* model = qobject_cast<QStandardItemModel*>(tree->model());
  window->findChild<QPushButton*>("discoverDeviceBtn")->click();
  if (!tree->isEnabled() && model->rowCount() == 1 && model->item(0)->text() == "正在发现中") {
    std::printf("discovering\n");
  }
  QElapsedTimer clock;
  clock.start();
  while (!tree->isEnabled() && clock.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  const bool answered = tree->isEnabled();
  for (int row = 0; answered && row < model->rowCount(); ++row) {
    const QStandardItem* item = model->item(row);
    QString text = item->text();
    text.replace("\r", "\\r").replace("\n", "\\n");
    std::printf("entry\t%s\t%s\t%s\t%s\t%d\n", qPrintable(text), qPrintable(item->data(Qt::UserRole + 1).toString()),
                qPrintable(item->data(Qt::UserRole + 6).toString()),
                qPrintable(item->data(Qt::UserRole + 3).toString()), item->data(Qt::UserRole + 5).toInt());
  }
  if (argc > 1) window->grab().save(QString::fromLocal8Bit(argv[1]));
  std::printf("done\n");
  std::fflush(stdout);
  delete window;
  return answered ? 0 : 1;
}
