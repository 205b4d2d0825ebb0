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
#include <QDateEdit>
#include <QSlider>
#include <QTableView>

#include "demo/tests/tour_steps.h"

using namespace tourSteps;  // NOLINT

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

  tour.selectFrontGate(accessKey, secretKey);
  tour.liveView();
  tour.screenshot(QString::fromLocal8Bit(argv[1]), "labelPlayTime");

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
  // The links show as much of a path as their labels have room for; the
  // whole path is in the tool tip.
  step(QString("3 snapshot %1 whole %2, recording %3 whole %4")
           .arg(tour.text("labelSnapshotInfo"), tour.toolTip("labelSnapshotInfo"), tour.text("labelRecordInfo"),
                tour.toolTip("labelRecordInfo")));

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
  step(
      QString("6 %1 recordings, playing back %2 to %3")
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
  tour.screenshot(QString::fromLocal8Bit(argv[2]), "labelCurrentTime");
  return 0;
}
