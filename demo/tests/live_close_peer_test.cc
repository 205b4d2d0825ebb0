// Closing the window while a live view of the simulated world's camera
// plays: the program ends cleanly (under the sanitizers too) with every
// player and instance it made destroyed, and the device sees its client go.
#include <QTemporaryDir>
#include <QtTest>

#include "demo/tests/with_sim_run.h"

class LiveCloseTest : public QObject {
  Q_OBJECT

 private slots:
  void closingDuringALiveViewLeavesNothing() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const WithSimRun run = runWithSim(folder.path(), ZEL_DEMO_LIVE_CLOSE_PROBE, {}, {}, 180000);
    QVERIFY2(run.status == 0, qPrintable(run.out.right(4000) + run.err.right(4000)));
    QVERIFY2(run.out.contains("tour: 2 live view") && run.out.contains("tour: closing"), qPrintable(run.out));
    QVERIFY2(run.out.contains("closed: players 0 instances 0"), qPrintable(run.out.right(2000)));
    // A sanitizer that reports and still lets the status through.
    QVERIFY2(!run.err.contains("Sanitizer"), qPrintable(run.err.right(4000)));
    QVERIFY2(run.simLog.contains("device-session end session 17 client closed"),
             "the device never saw the live view end");
  }
};

QTEST_GUILESS_MAIN(LiveCloseTest)
#include "live_close_peer_test.moc"
