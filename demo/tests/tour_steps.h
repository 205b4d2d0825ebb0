// The steps the scripted programs take through the demo window, as a user
// clicks them: the tour that `./dev.sh demo` runs and the probes that stop
// part way. Each step prints one "tour:" line; the first that fails ends
// the process with status 1.
//
// Threads: everything here runs on the GUI thread, and the waits handle
// its events meanwhile.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QThread>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "demo/device_tree.h"
#include "demo/zel_cloud_sdk_demo.h"

namespace tourSteps {

inline bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

inline void pause(int ms) {
  waitUntil([] { return false; }, ms);
}

[[noreturn]] inline void fail(const QString& what) {
  std::fprintf(stderr, "tour: FAILED: %s\n", qPrintable(what));
  std::fflush(stdout);
  std::fflush(stderr);
  // Straight out: the window and the library's threads are mid-play, and
  // tearing down statics under them turned a failed step into a crash.
  std::_Exit(1);
}

inline void step(const QString& what) {
  std::printf("tour: %s\n", qPrintable(what));
  std::fflush(stdout);
}

template <typename T>
T* widget(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(name);
  if (found == nullptr) fail(QString("no widget %1").arg(name));
  return found;
}

class Tour {
 public:
  explicit Tour(ZELCloudSDKDemo* window) : window_(window) {}

  void click(const char* name) { widget<QPushButton>(window_, name)->click(); }
  QString text(const char* label) { return widget<QLabel>(window_, label)->text(); }
  QString toolTip(const char* label) { return widget<QLabel>(window_, label)->toolTip(); }
  QString caption(const char* button) { return widget<QPushButton>(window_, button)->text(); }

  // Clicks button and waits for the code its answer leaves in label.
  void answered(const char* button, const char* label, int ms = 35000) {
    widget<QLabel>(window_, label)->clear();
    click(button);
    if (!waitUntil([&] { return !text(label).isEmpty(); }, ms)) fail(QString("%1 had no answer").arg(button));
    if (text(label) != "0") fail(QString("%1 answered %2").arg(button, text(label)));
  }

  void streamAddress(const char* radio) {
    widget<QRadioButton>(window_, radio)->setChecked(true);
    answered("getStreamReqUrlBtn", "labelMediaOpEC");
  }

  // 1. Keys, devices, the camera, its capabilities and its talk capability.
  void selectFrontGate(const char* accessKey, const char* secretKey) {
    widget<QLineEdit>(window_, "editAK")->setText(QString::fromUtf8(accessKey));
    widget<QLineEdit>(window_, "editSK")->setText(QString::fromUtf8(secretKey));
    click("btnSetAKSK");
    answered("getPagedRootRegionsBtn", "labelRegionOpEC");
    auto* regions = widget<QTreeView>(window_, "regionTreeView");
    if (regions->model()->rowCount() > 0) regions->setCurrentIndex(regions->model()->index(0, 0));
    answered("getDeviceListInProjectApplicationBtn", "labelDeviceOpEC");
    auto* devices = widget<QTreeView>(window_, "deviceTreeView");
    const QModelIndexList found = devices->model()->match(devices->model()->index(0, 0), deviceTree::kNameRole,
                                                          "Front gate", 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) fail("no device \"Front gate\" listed");
    devices->setCurrentIndex(found.first());
    answered("getDeviceCapBtn", "labelDeviceOpEC");
    answered("getTalkCapabilityBtn", "labelDeviceConfigOpEC");
    step(QString("1 keys set, %1 devices listed, \"Front gate\" selected, talk %2")
             .arg(devices->model()->rowCount())
             .arg(widget<QPushButton>(window_, "btnTalk")->isEnabled() ? "two-way" : "one-way only"));
  }

  // 2. Live view, until its play time moves; with the time from the click
  // to the first picture in the video area.
  void liveView() {
    streamAddress("radioPreview");
    QWidget* video = widget<QWidget>(window_, "videoWidget");
    const QImage before = grab(video);
    QElapsedTimer sinceClick;
    sinceClick.start();
    click("btnPlay");
    if (!waitUntil([&] { return differs(before, grab(video)); }, 30000)) fail("no live picture");
    const qint64 firstPictureMs = sinceClick.elapsed();
    const QString unset = text("labelPlayTime");
    auto playTimeShown = [&] { return !text("labelPlayTime").isEmpty() && text("labelPlayTime") != unset; };
    if (!waitUntil(playTimeShown, 30000)) fail(QString("no live play time (%1)").arg(text("labelPlayInfo")));
    const QString firstTime = text("labelPlayTime");
    if (!waitUntil([&] { return text("labelPlayTime") > firstTime; }, 10000)) fail("the play time stands still");
    step(QString("2 live view, first picture %1 ms after the click (goal <= 1000 ms), play time %2 then %3")
             .arg(firstPictureMs)
             .arg(firstTime, text("labelPlayTime")));
  }

  // What the X server shows of w: the library draws into its native window,
  // which a widget grab does not see.
  static QImage grab(QWidget* w) {
    QScreen* screen = w->screen();
    return screen == nullptr ? QImage() : screen->grabWindow(w->winId()).toImage();
  }

  // True when a tenth of a grid of points across the two pictures differ.
  static bool differs(const QImage& a, const QImage& b) {
    if (a.isNull() || b.isNull() || a.size() != b.size()) return !b.isNull() && a.size() != b.size();
    int changed = 0, points = 0;
    for (int y = a.height() / 16; y < a.height(); y += a.height() / 8 + 1) {
      for (int x = a.width() / 32; x < a.width(); x += a.width() / 16 + 1) {
        ++points;
        if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
      }
    }
    return changed * 10 >= points;
  }

  // Grabs the window once the play time in clock has moved on, so that the
  // picture is one the player drew after what the tour did last (a seek
  // restarts the stream from a new picture).
  void screenshot(const QString& path, const char* clock) {
    const QString shown = text(clock);
    if (!waitUntil([&] { return text(clock) != shown; }, 10000)) fail(QString("%1 stands still").arg(clock));
    // The X server composes the EGL surface a frame later.
    pause(200);
    QScreen* screen = window_->screen();
    if (screen == nullptr || !screen->grabWindow(window_->winId()).save(path, "PNG")) {
      fail(QString("cannot write %1").arg(path));
    }
    // Where the video is inside the picture, for whoever checks it.
    QWidget* video = widget<QWidget>(window_, "videoWidget");
    const QPoint at = video->mapTo(window_, QPoint(0, 0));
    step(QString("screenshot %1 video %2,%3,%4,%5")
             .arg(path)
             .arg(at.x())
             .arg(at.y())
             .arg(video->width())
             .arg(video->height()));
  }

  ZELCloudSDKDemo* window_;
};

}  // namespace tourSteps
