// The scripted tour against the simulated platform (cloud, relay and
// streaming device), checked from the outside: the pictures in both
// screenshots against ffmpeg's own rendering of the device's test patterns,
// the snapshot and the recording with identify and ffprobe, and what the
// device reports of the talk, the playback and the seek.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "demo/tests/with_sim_run.h"

namespace {

// The recording the tour plays back (the world's first one of 2024-03-05)
// and the tour's seek into it.
constexpr long long kPlaybackStart = 1709596800;
constexpr long long kPlaybackEnd = 1709600400;
constexpr long long kSeekTo = kPlaybackStart + 600;
// How far a drawn pixel may be from ffmpeg's, per channel (scaling and
// the YUV round trip).
constexpr int kTolerance = 24;

QString run(const QString& program, const QStringList& arguments, int* status = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(60000);
  if (status != nullptr) *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return QString::fromUtf8(process.readAllStandardOutput());
}

// ffmpeg's own picture of a test pattern at a size.
QImage pattern(const QString& name, const QSize& size) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                          QString("%1=size=%2x%3").arg(name).arg(size.width()).arg(size.height()), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ffmpeg.waitForFinished(30000);
  const QByteArray rgb = ffmpeg.readAllStandardOutput();
  if (rgb.size() != size.width() * size.height() * 3) return {};
  return QImage(reinterpret_cast<const uchar*>(rgb.constData()), size.width(), size.height(), size.width() * 3,
                QImage::Format_RGB888)
      .copy();
}

// The bars across the top of the pattern (seven in smptebars, eight in
// pal75bars), at their centres, in the picture's rect; empty when they all
// match. Off their centres a scaled, encoded picture blends two bars.
QString barsDiffer(const QImage& picture, const QRect& rect, const QString& name, int bars) {
  const QImage expected = pattern(name, rect.size());
  if (expected.isNull()) return "ffmpeg drew no " + name;
  QStringList wrong;
  for (int bar = 0; bar < bars; ++bar) {
    const QPoint at(rect.width() * (2 * bar + 1) / (2 * bars), rect.height() / 3);
    const QColor want = expected.pixelColor(at);
    const QColor got = picture.pixelColor(rect.topLeft() + at);
    if (std::abs(want.red() - got.red()) > kTolerance || std::abs(want.green() - got.green()) > kTolerance ||
        std::abs(want.blue() - got.blue()) > kTolerance) {
      wrong << QString("bar %1 %2 not %3").arg(bar).arg(got.name(), want.name());
    }
  }
  return wrong.join("; ");
}

}  // namespace

class MediaTourTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    // The tour writes its snapshot and recording into its working folder;
    // the talk's microphone is a 1 kHz tone from ALSA's default capture.
    const WithSimRun run =
        runWithSim(folder_.path(), ZEL_DEMO_TOUR, {folder_.filePath("live.png"), folder_.filePath("playback.png")},
                   {"ZELSIM_TONE_MIC=1"}, 240000);
    output_ = run.out;
    simLog_ = run.simLog;
    // The library's log fills the output; the steps and the errors tell.
    const QStringList steps = output_.split('\n').filter(QRegularExpression("^tour: "));
    QVERIFY2(run.status == 0, qPrintable(steps.join('\n') + "\n" + run.err.right(4000)));
  }

  void everyStepRan() {
    for (int step = 1; step <= 7; ++step) {
      QVERIFY2(output_.contains(QString("tour: %1 ").arg(step)), qPrintable(output_));
    }
  }

  void liveViewShowsTheBars() {
    const QRect video = screenshotRect(0);
    QVERIFY(video.isValid());
    const QImage live(folder_.filePath("live.png"));
    QVERIFY(!live.isNull());
    const QString differ = barsDiffer(live, video, "smptebars", 7);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
  }

  void snapshotAndRecordingAreRealFiles() {
    const QString line = tourLine(3);
    const QRegularExpression link("<a href=\"([^\"]+)\">[^<]+</a> whole ([^,\\s]+)");
    auto matches = link.globalMatch(line);
    QVERIFY(matches.hasNext());
    const QRegularExpressionMatch snapshot = matches.next();
    QVERIFY(matches.hasNext());
    const QRegularExpressionMatch recording = matches.next();

    QVERIFY2(QRegularExpression("^\\./VXSnapshot_\\d{14}\\.jpg$").match(snapshot.captured(2)).hasMatch(),
             qPrintable(snapshot.captured(2)));
    const QString picture = QUrl(snapshot.captured(1)).toLocalFile();
    QCOMPARE(picture, QDir(folder_.path()).absoluteFilePath(snapshot.captured(2).mid(2)));

    const QString movie = QUrl(recording.captured(1)).toLocalFile();
    QVERIFY2(movie.startsWith(folder_.filePath("video/mp4/")) && movie.endsWith(".mp4"), qPrintable(movie));
    const QStringList probe = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=codec_name,width,height:format=duration", "-of",
                                              "default=noprint_wrappers=1:nokey=1", movie})
                                  .split('\n', Qt::SkipEmptyParts);
    QVERIFY2(probe.size() == 4, qPrintable(probe.join(' ')));
    QCOMPARE(probe[0], QString("h264"));
    // Five seconds asked, plus the cached pictures before the request back
    // to their key frame (up to one 1 s GOP of the world's film), plus the
    // stop's way through a loaded or sanitized pipeline.
    const double seconds = probe[3].toDouble();
    QVERIFY2(seconds > 4.0 && seconds < 8.0, qPrintable(probe[3]));

    // The snapshot is a picture of the stream, at the stream's size.
    const QString size = run("identify", {"-format", "%w %h", picture});
    QCOMPARE(size, probe[1] + " " + probe[2]);
    const QImage image(picture);
    const QString differ = barsDiffer(image, image.rect(), "smptebars", 7);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
  }

  void talkReachedTheDevice() {
    // The device decodes what it is sent and reports the tone it heard.
    const QRegularExpression tone("talk.*tone\\D*(\\d+(?:\\.\\d+)?)");
    const QRegularExpressionMatch heard = tone.match(simLog_);
    QVERIFY2(heard.hasMatch(), "the device reported no talk tone");
    QVERIFY2(std::abs(heard.captured(1).toDouble() - 1000.0) <= 10.0, qPrintable(heard.captured(0)));
  }

  void playbackSessionAndSeek() {
    bool session = false;
    bool seek = false;
    for (const QString& line : simLog_.split('\n')) {
      if (line.contains("playback") && line.contains(QString::number(kPlaybackStart)) &&
          line.contains(QString::number(kPlaybackEnd))) {
        session = true;
      }
      if (line.contains("seek") && line.contains(QString::number(kSeekTo))) seek = true;
    }
    QVERIFY2(session, "no playback session of the recording in the device's log");
    QVERIFY2(seek, "no seek to start + 600 s in the device's log");
    const QRect video = screenshotRect(1);
    const QImage playback(folder_.filePath("playback.png"));
    QVERIFY(!playback.isNull() && video.isValid());
    const QString differ = barsDiffer(playback, video, "pal75bars", 8);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // The position label and the slider followed the play time past the
    // seek.
    QVERIFY2(QRegularExpression("tour: 7 playback at 00:1\\d:\\d\\d").match(output_).hasMatch(), qPrintable(output_));
  }

 private:
  QString tourLine(int step) const {
    for (const QString& line : output_.split('\n')) {
      if (line.startsWith(QString("tour: %1 ").arg(step))) return line;
    }
    return {};
  }

  // The video's place in the index-th screenshot, as the tour reports it.
  QRect screenshotRect(int index) const {
    const QRegularExpression shot("tour: screenshot \\S+ video (\\d+),(\\d+),(\\d+),(\\d+)");
    auto matches = shot.globalMatch(output_);
    for (int i = 0; matches.hasNext(); ++i) {
      const QRegularExpressionMatch m = matches.next();
      if (i == index)
        return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
    return {};
  }

  QTemporaryDir folder_;
  QString output_;
  QString simLog_;
};

QTEST_MAIN(MediaTourTest)
#include "media_tour_peer_test.moc"
