// Closing the window while the simulated platform's answer is held back:
// the program ends within 10 s of the close, cleanly, whether the answer
// arrives after the close or is still pending when the process ends.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

class ClosePendingTest : public QObject {
  Q_OBJECT

 private slots:
  // The mode becomes the probe's command-line argument.
  void endsSoonAfterTheClose_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("answer arrives after the close") << "release";
    QTest::newRow("answer pending at exit") << "keep";
  }

  void endsSoonAfterTheClose() {
    QFETCH(QString, mode);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.start(ZEL_DEMO_CLOSE_PROBE, {mode});
    QVERIFY(probe.waitForStarted());
    QByteArray out;
    QElapsedTimer sinceClose;
    while (!out.contains("closing")) {
      // A probe that has ended may still have unread output, so the loop gives up only when it is
      // not running and nothing is left to read.
      QVERIFY2(probe.state() == QProcess::Running || probe.bytesAvailable() > 0,
               (out + probe.readAllStandardError()).constData());
      probe.waitForReadyRead(200);
      out += probe.readAllStandardOutput();
    }
    // The clock starts when the word is read here, just after the probe printed it.
    sinceClose.start();
    const bool finished = probe.waitForFinished(10000);
    const qint64 elapsed = sinceClose.elapsed();
    // Killed before the checks, since a failing check returns from the function at once.
    if (!finished) probe.kill();
    out += probe.readAllStandardOutput();
    const QByteArray err = probe.readAllStandardError();
    QVERIFY2(finished, "still running 10 s after the close");
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, (out + err).constData());
    QVERIFY2(out.contains("closing (answered before close: 0)"), out.constData());
    QVERIFY2(out.contains("closed"), out.constData());
    // A sanitizer may report on stderr and still let the process exit with 0, so the exit code
    // alone is not enough.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"}) {
      QVERIFY2(!err.contains(report), err.constData());
    }
    qInfo("ended %lld ms after the close", static_cast<long long>(elapsed));
  }
};

// No GUI application is needed here: the window lives in the child process.
QTEST_GUILESS_MAIN(ClosePendingTest)
#include "close_pending_peer_test.moc"
