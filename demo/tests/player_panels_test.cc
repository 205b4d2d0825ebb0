// The live and playback panels against the real library: each click's
// calls (as the library receives them) and each status slot's display,
// with device entries and recordings placed in the window's own models.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>
#include <QTreeView>
#include <QtTest>

#include "demo/device_tree.h"
#include "demo/player_bridge.h"
#include "demo/recording_roles.h"
#include "demo/tests/player_call_log.h"
#include "demo/zel_cloud_sdk_demo.h"

namespace {

// 2024-03-05 10:00:00 and 10:30:00 UTC, in milliseconds.
constexpr long long kRecordingStart = 1709632800000LL;
constexpr long long kRecordingEnd = 1709634600000LL;

}  // namespace

class PlayerPanelsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    playerCallLog::Clear();
    window_ = new ZELCloudSDKDemo;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    devices_ = qobject_cast<QStandardItemModel*>(find<QTreeView>("deviceTreeView")->model());
    // A camera of its own, and an NVR with one channel.
    auto* camera = new QStandardItem("Front gate");
    camera->setData("CAMQR", deviceTree::kQrCodeRole);
    camera->setData("CAMMAC", deviceTree::kMacRole);
    camera->setData(1, deviceTree::kChannelRole);
    camera->setData("1.2", deviceTree::kRelayVersionRole);
    camera->setData("2.1", deviceTree::kStreamingVersionRole);
    auto* nvr = new QStandardItem("Yard NVR");
    nvr->setData("NVRQR", deviceTree::kQrCodeRole);
    nvr->setData("NVRMAC", deviceTree::kMacRole);
    nvr->setData("2.0", deviceTree::kRelayVersionRole);
    nvr->setData("3.1", deviceTree::kStreamingVersionRole);
    auto* channel = new QStandardItem("channel 3");
    channel->setData("", deviceTree::kQrCodeRole);
    channel->setData("CHMAC", deviceTree::kMacRole);
    channel->setData(3, deviceTree::kChannelRole);
    channel->setData("NVRQR", deviceTree::kParentQrCodeRole);
    channel->setData("NVRMAC", deviceTree::kParentMacRole);
    nvr->appendRow(channel);
    devices_->appendRow(camera);
    devices_->appendRow(nvr);
    giveAddress("zelsim://stream/video");
  }

  void cleanup() {
    delete window_;
    // Every handle the window made is gone with it.
    QCOMPARE(playerCallLog::LiveHandles(), 0);
  }

  void nvrChannelPlaysThroughItsNvr() {
    select(devices_->item(1)->child(0)->index());
    find<QRadioButton>("radioPreview")->setChecked(true);
    click("btnPlay");
    QCOMPARE(playerCallLog::Calls(),
             (QStringList{"create NVRQR NVRMAC 3 1", "play zelsim://stream/video 2.0 3.1 0 window"}));
    QCOMPARE(find<QPushButton>("btnPlay")->text(), QString("停止"));
    // A camera's own entry has the flag 0 and its own versions; the handle
    // of the play that ended on its own is stopped and destroyed first.
    emit window_->signalOnPlayStop(true, 2, -10901);
    QCOMPARE(find<QPushButton>("btnPlay")->text(), QString("预览"));
    QCOMPARE(find<QLabel>("labelPlayInfo")->text(), QString("Error:-10901"));
    select(devices_->item(0)->index());
    playerCallLog::Clear();
    click("btnPlay");
    QCOMPARE(playerCallLog::Calls(), (QStringList{"stop", "destroy", "create CAMQR CAMMAC 1 0",
                                                  "play zelsim://stream/video 1.2 2.1 0 window"}));
  }

  void withoutPreviewTheNewPlayerStaysIdle() {
    select(devices_->item(0)->index());
    find<QRadioButton>("radioPlayback")->setChecked(true);
    click("btnPlay");
    QCOMPARE(playerCallLog::Calls(), QStringList{"create CAMQR CAMMAC 1 0"});
    QCOMPARE(find<QPushButton>("btnPlay")->text(), QString("停止"));
    click("btnPlay");
    QCOMPARE(playerCallLog::Calls(), (QStringList{"create CAMQR CAMMAC 1 0", "stop", "destroy"}));
    QCOMPARE(find<QPushButton>("btnPlay")->text(), QString("预览"));
    QVERIFY(!find<QPushButton>("btnTalk")->isEnabled());
  }

  void nothingWithoutADevice() {
    for (const char* name : {"btnPlay", "btnPlayback"}) click(name);
    QVERIFY(playerCallLog::Calls().isEmpty());
  }

  void playbackWithoutARecordingStaysIdle() {
    select(devices_->item(0)->index());
    click("btnPlayback");
    QCOMPARE(playerCallLog::Calls(), QStringList{"create CAMQR CAMMAC 1 0"});
    QCOMPARE(find<QPushButton>("btnPlayback")->text(), QString("回放选中文件"));
  }

  void playbackRangeSeekAndProgress() {
    select(devices_->item(0)->index());
    addRecording(kRecordingStart, kRecordingEnd, 5, 1);
    click("btnPlayback");
    QCOMPARE(
        playerCallLog::Calls(),
        (QStringList{
            "create CAMQR CAMMAC 1 0",
            QString("playback zelsim://stream/video 1.2 2.1 %1 %2 [5] 1").arg(kRecordingStart).arg(kRecordingEnd)}));
    auto* slider = find<QSlider>("sliderPlayback");
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 1800);
    QCOMPARE(find<QLabel>("labelDuration")->text(), QString("00:30:00"));
    QCOMPARE(find<QPushButton>("btnPlayback")->text(), QString("停止"));

    // Held and released at 600 s: one seek to the start plus 600000 ms.
    playerCallLog::Clear();
    emit slider->sliderPressed();
    slider->setValue(600);
    emit slider->sliderMoved(600);
    QCOMPARE(find<QLabel>("labelCurrentTime")->text(), QString("00:10:00"));
    // Play time does not move a held slider.
    emit window_->signalOnPlayTime(kRecordingStart + 30000);
    QCOMPARE(slider->value(), 600);
    emit slider->sliderReleased();
    QCOMPARE(playerCallLog::Calls(), QStringList{QString("seek %1").arg(kRecordingStart + 600000)});

    // Progress follows the play time; a time before the start shows zero.
    emit window_->signalOnPlayTime(kRecordingStart + 754000);
    QCOMPARE(find<QLabel>("labelCurrentTime")->text(), QString("00:12:34"));
    QCOMPARE(slider->value(), 754);
    emit window_->signalOnPlayTime(kRecordingStart - 5000);
    QCOMPARE(find<QLabel>("labelCurrentTime")->text(), QString("00:00:00"));
    QCOMPARE(slider->value(), 0);
    QCOMPARE(find<QLabel>("labelPlayTime")->text(),
             QDateTime::fromMSecsSinceEpoch(kRecordingStart - 5000).toString("yyyy-MM-dd hh:mm:ss"));

    // btnPlay during a playback only stops it; the stop report inside the
    // stop call resets the playback buttons.
    playerCallLog::Clear();
    click("btnPlaybackPause");
    QCOMPARE(find<QPushButton>("btnPlaybackPause")->text(), QString("恢复"));
    click("btnPlay");
    QCOMPARE(playerCallLog::Calls(), (QStringList{"stop", "destroy"}));
    QCOMPARE(find<QPushButton>("btnPlayback")->text(), QString("回放选中文件"));
    QCOMPARE(find<QPushButton>("btnPlaybackPause")->text(), QString("暂停"));
  }

  // Without a player the three player-only controls show the error box and
  // send nothing.
  void controlsNeedAPlayer() {
    for (const char* name : {"btnSnapshot", "btnRecord"}) {
      QTimer::singleShot(100, [] { closeErrorBox(); });
      click(name);
      QVERIFY2(errorBoxSeen_, name);
      errorBoxSeen_ = false;
    }
    QVERIFY(playerCallLog::Calls().isEmpty());
  }

  // Snapshots, recordings and talk follow the events, not the clicks: a
  // start the library has not confirmed changes no button.
  void buttonsFollowTheEvents() {
    select(devices_->item(0)->index());
    idlePlayer();
    playerCallLog::Clear();
    click("btnSnapshot");
    click("btnRecord");
    const QStringList calls = playerCallLog::Calls();
    QCOMPARE(calls.size(), 2);
    QVERIFY2(QRegularExpression("^snapshot \\./VXSnapshot_\\d{14}\\.jpg$").match(calls[0]).hasMatch(),
             qPrintable(calls[0]));
    QCOMPARE(calls[1], QString("record ./"));
    QCOMPARE(find<QPushButton>("btnRecord")->text(), QString("本地录像"));

    emit window_->signalOnRecordStart();
    QCOMPARE(find<QPushButton>("btnRecord")->text(), QString("停止录像"));
    emit window_->signalOnRecordDuration(3723000);
    QCOMPARE(find<QLabel>("labelRecordInfo")->text(), QString("01:02:03"));
    emit window_->signalOnRecordStop(-10500, QString());
    QCOMPARE(find<QPushButton>("btnRecord")->text(), QString("录像"));
    QCOMPARE(find<QLabel>("labelRecordInfo")->text(), QString("Error:-10500"));

    // Two-way talk: the click sends, the events move the buttons.
    find<QPushButton>("btnSpeak")->setEnabled(true);
    find<QPushButton>("btnTalk")->setEnabled(true);
    addRate("micSampleRateBox", "8000");
    addRate("micSampleRateBox", "16000");
    addRate("speakerSampleRateBox", "8000");
    giveAddress("zelsim://stream/talk", true);
    playerCallLog::Clear();
    click("btnTalk");
    QCOMPARE(playerCallLog::Calls(), QStringList{"talk zelsim://stream/talk 2 [8000,16000] [8000]"});
    QCOMPARE(find<QPushButton>("btnTalk")->text(), QString("开始对讲（双工）"));
    emit window_->signalOnTalkStart();
    QVERIFY(!find<QPushButton>("btnSpeak")->isEnabled());
    QVERIFY(find<QPushButton>("btnTalk")->isEnabled());
    QCOMPARE(find<QPushButton>("btnTalk")->text(), QString("结束对讲"));
    emit window_->signalOnTalkStop(0);
    QVERIFY(find<QPushButton>("btnSpeak")->isEnabled() && find<QPushButton>("btnTalk")->isEnabled());
    QCOMPARE(find<QPushButton>("btnTalk")->text(), QString("开始对讲（双工）"));
    QCOMPARE(find<QPushButton>("btnSpeak")->text(), QString("开始讲话（单工）"));
  }

  // The capability page's player buttons act on the window's player: the
  // chosen display mode, and the speed read from "N/D (points)".
  void displayModeAndSpeedUseThePlayer() {
    select(devices_->item(0)->index());
    idlePlayer();
    find<QComboBox>("comboBoxTopDisplay")->addItem("top", 3);
    find<QComboBox>("comboBoxWallDisplay")->addItem("wall", 7);
    auto* scale = find<QComboBox>("comboBoxScale");
    for (const char* text : {"1/2 (5)", "4/1", "x (1/2)", "16/1 (0)"}) scale->addItem(text);
    playerCallLog::Clear();
    click("setTopDisplayModeBtn");
    click("setWallDisplayModeBtn");
    for (int i = 0; i < scale->count(); ++i) {
      scale->setCurrentIndex(i);
      click("setScaleSpeedBtn");
    }
    // "4/1" has no blank and sends nothing; in "x (1/2)" the blank comes
    // first, so the denominator is all after the slash.
    QCOMPARE(playerCallLog::Calls(), (QStringList{"display 3", "display 7", "speed 1 2", "speed 0 2", "speed 16 1"}));
  }

  void fileLinks_data() {
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("link");
    const QString here = QUrl::fromLocalFile(QDir::currentPath()).toString(QUrl::FullyEncoded);
    QTest::newRow("relative")
        << "./VXSnapshot_20240302090507.jpg"
        << QString("<a href=\"%1/VXSnapshot_20240302090507.jpg\">./VXSnapshot_20240302090507.jpg</a>").arg(here);
    QTest::newRow("absolute") << "/tmp/video/mp4/a.mp4"
                              << "<a href=\"file:///tmp/video/mp4/a.mp4\">/tmp/video/mp4/a.mp4</a>";
    QTest::newRow("markup") << "/tmp/a\"><b>x</b><\".jpg"
                            << "<a href=\"file:///tmp/a%22%3E%3Cb%3Ex%3C/b%3E%3C%22.jpg\">"
                               "/tmp/a&quot;&gt;&lt;b&gt;x&lt;/b&gt;&lt;&quot;.jpg</a>";
    QTest::newRow("long") << "/home/user/video/mp4/SIMQR000000000001_0_1798839940234.mp4"
                          << "<a href=\"file:///home/user/video/mp4/SIMQR000000000001_0_1798839940234.mp4\">"
                             "/home/user/video/mp4/SIMQR000000000001_0_1798839940234.mp4</a>";
  }
  // The link is whole where there is room; in the panel's narrow labels it
  // keeps its target and shows the end of the path that fits, the whole
  // path in the tool tip.
  void fileLinks() {
    QFETCH(QString, reported);
    QFETCH(QString, link);
    QCOMPARE(playerText::fileLink(reported, QFontMetrics(QFont()), 100000), link);
    const QRegularExpression target("href=\"([^\"]*)\"");
    emit window_->signalOnSnapshotResult(0, reported);
    emit window_->signalOnRecordStop(0, reported);
    for (const char* name : {"labelSnapshotInfo", "labelRecordInfo"}) {
      auto* label = find<QLabel>(name);
      QVERIFY(label->openExternalLinks());
      QCOMPARE(target.match(label->text()).captured(1), target.match(link).captured(1));
      QCOMPARE(label->toolTip(), reported);
      QTextDocument document;
      document.setHtml(label->text());
      const QString shown = document.toPlainText();
      QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(), qPrintable(shown));
      QVERIFY2(shown == reported || (shown.startsWith(QChar(0x2026)) && reported.endsWith(shown.mid(1))),
               qPrintable(shown));
    }
    auto* snapshot = find<QLabel>("labelSnapshotInfo");
    emit window_->signalOnSnapshotResult(-1, reported);
    QCOMPARE(snapshot->text(), QString("截图失败"));
    QCOMPARE(snapshot->toolTip(), QString());
  }

  void snapshotNameAtNinePastFive() {
    QCOMPARE(playerText::snapshotPath(QDateTime(QDate(2024, 3, 2), QTime(9, 5, 7))),
             QString("./VXSnapshot_20240302090507.jpg"));
  }

  // The bridge: which states reach which signal, with what values.
  void callbacksEmitCopies() {
    select(devices_->item(0)->index());
    idlePlayer();
    const ZELSDKPlayerCallbacks callbacks = playerCallLog::LastCallbacks();
    void* context = playerCallLog::LastContext();
    QCOMPARE(context, static_cast<void*>(window_));
    QSignalSpy stops(window_, &ZELCloudSDKDemo::signalOnPlayStop);
    QSignalSpy records(window_, &ZELCloudSDKDemo::signalOnRecordStop);
    QSignalSpy recordStarts(window_, &ZELCloudSDKDemo::signalOnRecordStart);
    QSignalSpy talkStarts(window_, &ZELCloudSDKDemo::signalOnTalkStart);
    QSignalSpy talkStops(window_, &ZELCloudSDKDemo::signalOnTalkStop);
    QSignalSpy qualities(window_, &ZELCloudSDKDemo::signalOnChangeQualitySuccess);
    callbacks.onPlayState(1, 0, 0, nullptr, context);
    callbacks.onPlayState(4, 3, -10901, nullptr, context);
    callbacks.onPlayState(6, 0, 0, nullptr, context);
    QCOMPARE(stops.size(), 2);
    QCOMPARE(stops[0], (QList<QVariant>{true, 3, -10901}));
    QCOMPARE(stops[1], (QList<QVariant>{false, 0, 0}));
    QCOMPARE(find<QLabel>("labelPlayInfo")->text(), QString("Error:-10901"));
    char path[] = "./video/mp4/x.mp4";
    callbacks.onRecordState(0, 0, path, nullptr, context);
    path[0] = 'X';  // the library's buffer changes once the call returns
    callbacks.onRecordState(0, 0, nullptr, nullptr, context);
    callbacks.onRecordState(1, 0, "", nullptr, context);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0][1].toString(), QString("./video/mp4/x.mp4"));
    QVERIFY(records[1][1].toString().isNull());
    QCOMPARE(recordStarts.size(), 1);
    for (int state : {1, 3, 7}) callbacks.onTalkState(state, 0, nullptr, context);
    QCOMPARE(talkStarts.size() + talkStops.size(), 0);
    callbacks.onTalkState(2, 0, nullptr, context);
    callbacks.onTalkState(5, -3, nullptr, context);
    QCOMPARE(talkStarts.size(), 1);
    QCOMPARE(talkStops[0][0].toInt(), -3);
    // A quality report counts only from the window's current handle.
    ZELSDKPlayerHandle* other = reinterpret_cast<ZELSDKPlayerHandle*>(&path);
    callbacks.onQualityChanged(2, other, context);
    callbacks.onQualityChanged(2, nullptr, context);
    QCOMPARE(qualities.size(), 0);
    // Null contexts reach nothing.
    callbacks.onPlayTime(1, nullptr, nullptr);
    callbacks.onPlayState(6, 0, 0, nullptr, nullptr);
    QCOMPARE(stops.size(), 2);
  }

 private:
  template <typename T>
  T* find(const char* name) {
    T* found = window_->findChild<T*>(name);
    if (found == nullptr) qFatal("no widget %s", name);
    return found;
  }
  void click(const char* name) { find<QPushButton>(name)->click(); }
  // A player that starts nothing, so only the test's own events reach the
  // window.
  void idlePlayer() {
    find<QRadioButton>("radioPlayback")->setChecked(true);
    click("btnPlay");
    find<QRadioButton>("radioPreview")->setChecked(true);
  }
  void select(const QModelIndex& index) { find<QTreeView>("deviceTreeView")->setCurrentIndex(index); }

  // Hands the window a stream address the way the cloud's answer does.
  void giveAddress(const char* address, bool talk = false) {
    (talk ? find<QRadioButton>("radioTalk") : find<QRadioButton>("radioPreview"))->setChecked(true);
    QVERIFY(QMetaObject::invokeMethod(window_, "slotMediaReqCallback",
                                      Q_ARG(ZELSDKResponse, (ZELSDKResponse{0, const_cast<char*>(address)})),
                                      Q_ARG(int, 0)));
    find<QRadioButton>("radioPreview")->setChecked(true);
  }

  void addRecording(long long start, long long end, int type, int storage) {
    auto* table = find<QTableView>("playbackEventTableView");
    auto* model = qobject_cast<QStandardItemModel*>(table->model());
    auto* first = new QStandardItem("10:00:00");
    first->setData(start, recordingRoles::kStartMsRole);
    first->setData(end, recordingRoles::kEndMsRole);
    first->setData(type, recordingRoles::kVideoTypeRole);
    first->setData(storage, recordingRoles::kSourceTypeRole);
    model->appendRow({first, new QStandardItem("10:30:00")});
    table->setCurrentIndex(model->index(model->rowCount() - 1, 0));
  }

  void addRate(const char* box, const char* rate) { find<QComboBox>(box)->addItem(rate); }

  static void closeErrorBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      errorBoxSeen_ = box->windowTitle() == "错误" && box->text() == "请先创建播放器";
      box->accept();
    }
  }

  ZELCloudSDKDemo* window_ = nullptr;
  QStandardItemModel* devices_ = nullptr;
  static inline bool errorBoxSeen_ = false;
};

QTEST_MAIN(PlayerPanelsTest)
#include "player_panels_test.moc"
