// ZELCloudSDKDemo: one window that drives the library's exported functions.
#include <QApplication>

#include "demo/zel_cloud_sdk_demo.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  ZELCloudSDKDemo window;
  window.show();
  return application.exec();
}
