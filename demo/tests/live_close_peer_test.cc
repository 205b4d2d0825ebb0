// Closing the window while a live view of the simulated world's camera
// plays: the program ends cleanly (under the sanitizers too) with every
// player and instance it made destroyed, and the device sees its client go.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class LiveCloseTest : public QObject {
  Q_OBJECT

 private slots:
  void closingDuringALiveViewLeavesNothing() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZELSIM_KEEP_LOG", folder.filePath("sim.log"));
    probe.setProcessEnvironment(environment);
    // The library keeps the last picture of a view in the working folder.
    const QString command = QString("cd '%1' && exec '%2'").arg(folder.path(), QString(ZEL_DEMO_LIVE_CLOSE_PROBE));
    probe.start("bash", {QString(ZEL_DEMO_SOURCE_ROOT) + "/scripts/with_sim.sh", "sh", "-c", command});
    QVERIFY(probe.waitForFinished(180000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(out + err.right(4000)));
    QVERIFY2(out.contains("tour: 2 live view") && out.contains("tour: closing"), qPrintable(out));
    QVERIFY2(out.contains("closed: players 0 instances 0"), qPrintable(out));
    // A sanitizer that reports and still lets the status through.
    QVERIFY2(!err.contains("Sanitizer"), qPrintable(err.right(4000)));

    QFile log(folder.filePath("sim.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QByteArray text = log.readAll();
    text.replace('\0', ' ');
    QVERIFY2(text.contains("device-session end session 17 client closed"), "the device never saw the live view end");
  }
};

QTEST_GUILESS_MAIN(LiveCloseTest)
#include "live_close_peer_test.moc"
