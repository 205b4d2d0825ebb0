// A LAN discovery from the demo window lists the simulated devices. The
// window (demo_lan_discovery_probe), its X display and the simulated
// responder run in two network namespaces this test makes and joins with
// one veth pair (TEST-NET-2 addresses, names with the pid), so nothing
// reaches a real network. Needs root; skipped otherwise.
#include <unistd.h>

#include <QProcess>
#include <QtTest>

namespace {

const char kIp[] = "/usr/sbin/ip";
const char kProbeLink[] = "zdprobe0";
const char kResponderLink[] = "zdresp0";

bool run(const QStringList& arguments) { return QProcess::execute(kIp, arguments) == 0; }

}  // namespace

class LanDiscoveryTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (::geteuid() != 0) QSKIP("network namespaces cannot be made here (needs root); test not run");
    const QString pid = QString::number(::getpid());
    probe_ = "zel-demo-p-" + pid;
    responder_ = "zel-demo-r-" + pid;
    if (!run({"netns", "add", probe_})) QSKIP("network namespaces cannot be made here; test not run");
    madeProbe_ = true;
    QVERIFY(run({"netns", "add", responder_}));
    madeResponder_ = true;
    const QList<QStringList> steps = {
        {"-n", probe_, "link", "add", kProbeLink, "type", "veth", "peer", "name", kResponderLink, "netns", responder_},
        {"-n", probe_, "link", "set", "lo", "up"},
        {"-n", responder_, "link", "set", "lo", "up"},
        {"-n", probe_, "addr", "add", "198.51.100.1/24", "dev", kProbeLink},
        {"-n", responder_, "addr", "add", "198.51.100.2/24", "dev", kResponderLink},
        {"-n", probe_, "link", "set", kProbeLink, "up"},
        {"-n", responder_, "link", "set", kResponderLink, "up"},
        {"-n", probe_, "route", "add", "default", "dev", kProbeLink},
        {"-n", responder_, "route", "add", "default", "dev", kResponderLink},
    };
    for (const QStringList& step : steps) QVERIFY2(run(step), qPrintable(step.join(' ')));

    responderProcess_.start(kIp, {"netns", "exec", responder_, "/usr/bin/python3", ZEL_DEMO_RESPONDER_SCRIPT, "--iface",
                                  kResponderLink, "--ip", "198.51.100.2"});
    QVERIFY(responderProcess_.waitForStarted(5000));
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("ready") && clock.elapsed() < 15000) {
      responderProcess_.waitForReadyRead(200);
      said += responderProcess_.readAllStandardOutput();
    }
    QVERIFY2(said.contains("ready"), responderProcess_.readAllStandardError().constData());
  }

  void cleanupTestCase() {
    if (responderProcess_.state() != QProcess::NotRunning) {
      // The responder ends when its standard input closes.
      responderProcess_.closeWriteChannel();
      if (!responderProcess_.waitForFinished(5000)) {
        responderProcess_.kill();
        responderProcess_.waitForFinished(2000);
      }
    }
    if (madeResponder_) run({"netns", "delete", responder_});
    if (madeProbe_) run({"netns", "delete", probe_});
  }

  // The camera and the recorder, each once, with the entry's four lines
  // and its roles; the tree was disabled while the pass ran.
  void theWindowListsTheSimulatedDevices() {
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    window.setProcessEnvironment(environment);
    const QString shot =
        QDir(QDir::tempPath()).filePath("zel-demo-lan-discovery-" + QString::number(::getpid()) + ".png");
    window.start(kIp, {"netns", "exec", probe_, ZEL_DEMO_WITH_XVFB, ZEL_DEMO_LAN_PROBE, shot});
    QVERIFY(window.waitForFinished(60000));
    const QString output = QString::fromUtf8(window.readAllStandardOutput());
    QVERIFY2(window.exitCode() == 0, qPrintable(output + window.readAllStandardError()));
    // The library logs on the same output: keep the probe's own lines.
    QStringList lines;
    for (const QString& line : output.split('\n')) {
      if (line == "discovering" || line == "done" || line.startsWith("entry\t")) lines << line;
    }
    QVERIFY2(lines.size() == 4 && lines.first() == "discovering" && lines.last() == "done", qPrintable(output));

    QMap<QString, QStringList> byMac;
    for (const QString& line : lines) {
      const QStringList fields = line.split('\t');
      if (fields.size() == 6) byMac.insert(fields[3], fields);
    }
    QCOMPARE(byMac.keys(), (QStringList{"00-11-22-AA-BB-CC", "00-11-22-AA-BB-DD"}));
    const QStringList camera = byMac.value("00-11-22-AA-BB-CC");
    QVERIFY2(camera[1].endsWith(" - IPC\\r\\n    IP: 198.51.100.2\\r\\n    QrCode: QR-CAM-0001 \\r\\n"
                                "    Mac: 00-11-22-AA-BB-CC"),
             qPrintable(camera[1]));
    QCOMPARE(camera[2], QString("QR-CAM-0001"));
    QCOMPARE(camera[4], QString("IPC"));
    QCOMPARE(camera[5], QString("8080"));
    QCOMPARE(byMac.value("00-11-22-AA-BB-DD")[4], QString("NVR"));
    qInfo("window picture: %s", qPrintable(shot));
  }

 private:
  QString probe_;
  QString responder_;
  bool madeProbe_ = false;
  bool madeResponder_ = false;
  QProcess responderProcess_;
};

QTEST_MAIN(LanDiscoveryTest)
#include "lan_discovery_peer_test.moc"
