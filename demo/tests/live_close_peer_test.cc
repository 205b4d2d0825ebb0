// Closing the window while a live view of the simulated world's camera
// plays: the program ends cleanly (under the sanitizers too) with every
// player and instance it made destroyed, and the device sees its client go.
#include <QRegularExpression>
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
    // The library's log fills the output; the probe's own lines tell.
    const QString said = run.out.split('\n').filter(QRegularExpression("^(tour|closed): ")).join('\n');
    QVERIFY2(run.status == 0, qPrintable(said + "\n" + run.err.right(4000)));
    QVERIFY2(said.contains("tour: 2 live view") && said.contains("tour: closing"), qPrintable(said));
    QVERIFY2(said.contains("closed: players 0 instances 0"), qPrintable(said));
    // A sanitizer that reports and still lets the status through.
    QVERIFY2(!run.err.contains("Sanitizer"), qPrintable(run.err.right(4000)));
    QVERIFY2(run.simLog.contains("device-session end session 17 client closed"),
             "the device never saw the live view end");
  }
};

QTEST_GUILESS_MAIN(LiveCloseTest)
#include "live_close_peer_test.moc"
