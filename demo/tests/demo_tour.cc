// The scripted tour of the demo window that `./dev.sh demo` runs when there
// is no display of the user's: the whole media road against the simulated
// platform, one "tour:" line per step, ending with a non-zero status at the
// first step that fails.
//
//   demo_tour LIVE.png PLAYBACK.png
//
// The access keys come from ZELSIM_ACCESS_KEY and ZELSIM_SECRET_KEY. The
// screenshots are taken from the X server, because the library draws the
// video with EGL into a native window that a widget grab does not see.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTableView>
#include <QThread>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "demo/device_tree.h"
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

void pause(int ms) { waitUntil([] { return false; }, ms); }

[[noreturn]] void fail(const QString& what) {
  std::fprintf(stderr, "tour: FAILED: %s\n", qPrintable(what));
  std::fflush(stdout);
  std::fflush(stderr);
  // Straight out: the window and the library's threads are mid-play, and
  // tearing down statics under them turned a failed step into a crash.
  std::_Exit(1);
}

void step(const QString& what) {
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

  void screenshot(const QString& path) {
    pause(500);
    QScreen* screen = window_->screen();
    if (screen == nullptr || !screen->grabWindow(window_->winId()).save(path, "PNG")) {
      fail(QString("cannot write %1").arg(path));
    }
    // Where the video is inside the picture, for whoever checks it.
    QWidget* video = widget<QWidget>(window_, "videoWidget");
    const QPoint at = video->mapTo(window_, QPoint(0, 0));
    step(QString("screenshot %1 video %2,%3,%4,%5").arg(path).arg(at.x()).arg(at.y()).arg(video->width()).arg(
        video->height()));
  }

  ZELCloudSDKDemo* window_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const char* accessKey = std::getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = std::getenv("ZELSIM_SECRET_KEY");
  if (argc != 3 || accessKey == nullptr || secretKey == nullptr) {
    std::fprintf(stderr, "usage: ZELSIM_ACCESS_KEY=.. ZELSIM_SECRET_KEY=.. demo_tour LIVE.png PLAYBACK.png\n");
    return 2;
  }
  ZELCloudSDKDemo window;
  window.show();
  waitUntil([&] { return window.isVisible(); }, 5000);
  Tour tour(&window);

  // 1. Keys, devices, the camera, its capabilities and its talk capability.
  widget<QLineEdit>(&window, "editAK")->setText(QString::fromUtf8(accessKey));
  widget<QLineEdit>(&window, "editSK")->setText(QString::fromUtf8(secretKey));
  tour.click("btnSetAKSK");
  tour.answered("getPagedRootRegionsBtn", "labelRegionOpEC");
  auto* regions = widget<QTreeView>(&window, "regionTreeView");
  if (regions->model()->rowCount() > 0) regions->setCurrentIndex(regions->model()->index(0, 0));
  tour.answered("getDeviceListInProjectApplicationBtn", "labelDeviceOpEC");
  auto* devices = widget<QTreeView>(&window, "deviceTreeView");
  const QModelIndexList found =
      devices->model()->match(devices->model()->index(0, 0), deviceTree::kNameRole, "Front gate", 1,
                               Qt::MatchExactly | Qt::MatchRecursive);
  if (found.isEmpty()) fail("no device \"Front gate\" listed");
  devices->setCurrentIndex(found.first());
  tour.answered("getDeviceCapBtn", "labelDeviceOpEC");
  tour.answered("getTalkCapabilityBtn", "labelDeviceConfigOpEC");
  step(QString("1 keys set, %1 devices listed, \"Front gate\" selected, talk %2")
           .arg(devices->model()->rowCount())
           .arg(widget<QPushButton>(&window, "btnTalk")->isEnabled() ? "two-way" : "one-way only"));

  // 2. Live view.
  tour.streamAddress("radioPreview");
  tour.click("btnPlay");
  const QString unset = tour.text("labelPlayTime");
  auto playTimeShown = [&] { return !tour.text("labelPlayTime").isEmpty() && tour.text("labelPlayTime") != unset; };
  if (!waitUntil(playTimeShown, 30000)) fail(QString("no live play time (%1)").arg(tour.text("labelPlayInfo")));
  const QString firstTime = tour.text("labelPlayTime");
  if (!waitUntil([&] { return tour.text("labelPlayTime") > firstTime; }, 10000)) fail("the play time stands still");
  step(QString("2 live view, play time %1 then %2").arg(firstTime, tour.text("labelPlayTime")));
  tour.screenshot(QString::fromLocal8Bit(argv[1]));

  // 3. Snapshot, then about five seconds of recording.
  tour.click("btnSnapshot");
  if (!waitUntil([&] { return tour.text("labelSnapshotInfo").startsWith("<a "); }, 15000)) {
    fail(QString("no snapshot (%1)").arg(tour.text("labelSnapshotInfo")));
  }
  tour.click("btnRecord");
  if (!waitUntil([&] { return tour.caption("btnRecord") == "停止录像"; }, 15000)) fail("the recording did not start");
  pause(5000);
  tour.click("btnRecord");
  if (!waitUntil([&] { return tour.text("labelRecordInfo").startsWith("<a "); }, 15000)) {
    fail(QString("no recording (%1)").arg(tour.text("labelRecordInfo")));
  }
  step(QString("3 snapshot %1, recording %2").arg(tour.text("labelSnapshotInfo"), tour.text("labelRecordInfo")));

  // 4. Three seconds of two-way talk.
  tour.streamAddress("radioTalk");
  if (!widget<QPushButton>(&window, "btnTalk")->isEnabled()) fail("two-way talk is not offered");
  tour.click("btnTalk");
  auto* speak = widget<QPushButton>(&window, "btnSpeak");
  if (!waitUntil([&] { return tour.caption("btnTalk") == "结束对讲" && !speak->isEnabled(); }, 15000)) {
    fail("the talk did not start");
  }
  pause(3000);
  tour.click("btnTalk");
  if (!waitUntil([&] { return tour.caption("btnTalk") == "开始对讲（双工）" && speak->isEnabled(); }, 15000)) {
    fail("the talk did not end");
  }
  step("4 two-way talk for 3 s");

  // 5. The live view ends.
  tour.click("btnPlay");
  if (tour.caption("btnPlay") != "预览") fail("the live view did not stop");
  step("5 live view stopped");

  // 6. The recordings of 2024-03-05; the first one plays back.
  widget<QDateEdit>(&window, "dateEdit4Playback")->setDate(QDate(2024, 3, 5));
  tour.answered("btnSearchVideo", "labelDeviceConfigOpEC");
  auto* recordings = widget<QTableView>(&window, "playbackEventTableView");
  if (recordings->model()->rowCount() == 0) fail("no recordings on 2024-03-05");
  recordings->setCurrentIndex(recordings->model()->index(0, 0));
  tour.streamAddress("radioPlayback");
  tour.click("btnPlayback");
  step(QString("6 %1 recordings, playing back %2 to %3")
           .arg(recordings->model()->rowCount())
           .arg(recordings->model()->index(0, 0).data().toString(), recordings->model()->index(0, 1).data().toString()));

  // 7. Progress, a seek to 600 s, progress after it.
  auto* current = widget<QLabel>(&window, "labelCurrentTime");
  auto* slider = widget<QSlider>(&window, "sliderPlayback");
  if (!waitUntil([&] { return slider->value() > 0; }, 30000)) fail("no playback progress");
  emit slider->sliderPressed();
  slider->setValue(600);
  emit slider->sliderMoved(600);
  emit slider->sliderReleased();
  if (!waitUntil([&] { return slider->value() > 600; }, 30000)) fail("no progress after the seek");
  step(QString("7 playback at %1 after the seek to 00:10:00").arg(current->text()));
  tour.screenshot(QString::fromLocal8Bit(argv[2]));
  return 0;
}
