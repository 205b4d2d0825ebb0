// The device-configuration, record-search, stream-address, alarm and NVR
// panels against the simulated platform, through the real library: what
// each button sends, and what the answers show. The world
// (panels_world.json) holds a PTZ camera with presets, cards, OSD labels
// and recordings, an offline camera, and an NVR with two channels and two
// cameras found on its network.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "demo/config_panels.h"
#include "demo/device_tree.h"
#include "demo/nvr_panel.h"
#include "demo/tests/sim_cloud_process.h"
#include "demo/zel_cloud_sdk_demo.h"

namespace {

// Upper limit for one wait; the QTRY macros go on as soon as their condition holds.
constexpr int kWaitMs = 20000;
const char kCameraQr[] = "SIMQR000000000001";
const char kCameraMac[] = "AC:00:00:00:00:01";
const char kNvrQr[] = "SIMQR000000000003";
const char kNvrMac[] = "AC:00:00:00:00:03";

// Text that is not a JSON object gives an empty object, which then fails the comparison it is used
// in.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

}  // namespace

// Drives the real window by widget name and checks both what the platform received and what the
// widgets show. One platform process serves the whole run while init and cleanup give each test
// function a fresh window. The platform's request list therefore keeps growing, and the tests note
// its size first and look only at what came after that mark.
class ConfigPanelsTest : public QObject {
  Q_OBJECT

 private slots:
  // A failure here makes Qt Test skip the test functions, so they can use sim_ without checking
  // it.
  void initTestCase() {
    sim_ = std::make_unique<SimCloudProcess>(ZEL_DEMO_PANELS_WORLD);
    QVERIFY2(sim_->ready(), qPrintable(sim_->error()));
  }
  void cleanupTestCase() { sim_.reset(); }

  // Leaves each test with keys set and the device list loaded. The "0" in the label is awaited
  // before entry() is asked for the camera and the NVR, because the tree is filled from the
  // platform's answer. If a check fails here, the test function does not run.
  void init() {
    window_ = new ZELCloudSDKDemo;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    find<QLineEdit>("editAK")->setText("panels-access-key");
    find<QLineEdit>("editSK")->setText("panels-secret-key");
    find<QPushButton>("btnSetAKSK")->click();
    devices_ = qobject_cast<QStandardItemModel*>(find<QTreeView>("deviceTreeView")->model());
    find<QPushButton>("getDeviceListInProjectApplicationBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelDeviceOpEC")->text(), QString("0"), kWaitMs);
    QVERIFY(entry(kCameraQr) != nullptr && entry(kNvrQr) != nullptr);
  }
  // Item pointers taken from the trees must not be kept across tests; init sets window_ and
  // devices_ again.
  void cleanup() { delete window_; }

  // Every request button sends its export's arguments for the entry it
  // names: a camera's own address, and for an NVR channel the NVR's QR
  // code and MAC with the channel's number.
  void everyButtonSendsItsArguments() {
    // One button press and the request it must cause. setup may be empty, path is the last segment
    // of the request target, and body leaves out the address members, which the loop below adds
    // according to onChannel.
    struct Row {
      const char* button;
      bool onChannel;
      std::function<void()> setup;
      const char* path;
      const char* body;  // the members the request must hold, exactly
    };
    auto set = [this](const char* name, const QString& text) { find<QLineEdit>(name)->setText(text); };
    auto index = [this](const char* name, int i) { find<QComboBox>(name)->setCurrentIndex(i); };
    auto check = [this](const char* name, bool on) { find<QCheckBox>(name)->setChecked(on); };
    // click() does nothing on a disabled button, so a row whose button may be disabled in a fresh
    // window enables it by hand first.
    auto enable = [this](const char* name) { find<QPushButton>(name)->setEnabled(true); };
    const Row rows[] = {
        {"getSDCardInfoBtn", false, {}, "getDeviceSdCardInfo", "{}"},
        {"getCardLoopInfoBtn", true, {}, "getDeviceRecordLoopInfo", "{}"},
        {"modifyCardLoopIbfoBtn", false, [&] { check("checkBoxCardLoop", true); }, "modifyDeviceRecordLoopInfo",
         R"({"ifLoop":true})"},
        {"getOSDCapabilityBtn", false, {}, "getDeviceOsdCapability", "{}"},
        {"getOSDInfo", true, {}, "getDeviceOsdInfo", "{}"},
        {"getOSDFontBlinkBtn", false, {}, "getFontDisplay", "{}"},
        {"setOSDFontBlinkBtn", false, [&] { check("checkBoxFontIfBlink", true); }, "modifyFontDisplay",
         R"({"ifBlink":true})"},
        {"modifyOSDBasicInfoBtn", false,
         [&] {
           find<QSpinBox>("spinBoxDynamicMax")->setValue(3);
           find<QSpinBox>("spinBoxStaticMax")->setValue(2);
           find<QComboBox>("comboBoxWaterFontSize")->setCurrentText("16");
         },
         "modifyDeviceOsdWatermarkBasicInfo", R"({"maxLabelNumber":3,"maxSolidSequence":2,"fontSize":"16"})"},
        {"modifyOSDDynamicBtn", false,
         [&] {
           set("lineEditContentDynamic", "店铺");
           set("lineEditDynamicX", "12");
           set("lineEditDynamicY", "34");
         },
         "addDeviceOsdWatermarkDynamicLabelInfo",
         R"({"content":"店铺","horizontalCoordinate":12,"verticalCoordinate":34})"},
        {"modifyOSDStaticBtn", false,
         [&] {
           // Set again because the window is shared by the rows: the basic-info row above left
           // this box at 2, and its value goes out here as "sequence".
           find<QSpinBox>("spinBoxStaticMax")->setValue(1);
           set("lineEditContentStatic", "ZEL");
           set("lineEditStaticX", "5");
           set("lineEditStaticY", "6");
           index("comboBoxSolidIfShow", 1);
         },
         "modifyDeviceOsdWatermarkSolidLabelInfo",
         R"({"sequence":1,"content":"ZEL","horizontalCoordinate":5,"verticalCoordinate":6,"ifShow":true})"},
        {"clearOSDInfoBtn", false, [&] { index("comboBoxClearType", 2); }, "clearDeviceOsdWatermarkInfo",
         R"({"type":2})"},
        {"getPtzZoomSupportBtn", false, {}, "getDeviceZoomSupport", "{}"},
        {"getPtzResetSupportBtn", false, {}, "getPtzDeviceResetSupport", "{}"},
        {"resetPtzPositionBtn", false, [&] { enable("resetPtzPositionBtn"); }, "resetPtzDevicePosition", "{}"},
        {"getPtzCapabilityBtn", false, {}, "getPtzCapability", "{}"},
        {"ptzMotionStopBtn", false, [&] { find<QSpinBox>("spinBoxPtzSpeed")->setValue(3); }, "motionCtrl",
         R"({"direction":0,"speed":3})"},
        {"ptzMotionLeftTopBtn", true, [&] { find<QSpinBox>("spinBoxPtzSpeed")->setValue(5); }, "motionCtrl",
         R"({"direction":6,"speed":5})"},
        {"ptzMotionFocusStopBtn", false,
         [&] {
           enable("ptzMotionFocusStopBtn");
           find<QSpinBox>("spinBoxPtzSpeed")->setValue(7);
         },
         "motionCtrl", R"({"direction":14,"speed":7})"},
        {"btnGetAllPresets", false, {}, "getAllPresets", "{}"},
        {"btnAddPreset", false, {}, "operatePreset", R"({"override":"0"})"},
        {"getFishEyeCapabilityBtn", false, {}, "getFishEyeCapability", "{}"},
        {"getFocusCapabilityBtn", true, {}, "getFocusCapability", "{}"},
        {"getScaleCapabilityBtn", false, {}, "getScaleCapability", "{}"},
        {"getMicCapabilityBtn", false, {}, "getMicrophoneCapability", "{}"},
        {"getMicConfigBtn", false, {}, "getMicrophoneConfig", "{}"},
        {"setMicConfigBtn", false,
         [&] {
           // In these boxes index 1 sends "on" and index 2 sends "off", while index 0 leaves the
           // member out. So mute goes out as "on", noiseCancelling as "off", and echo does not
           // appear in the expected body.
           index("comboBoxMicMute", 1);
           find<QSpinBox>("spinBoxMicVolume")->setValue(40);
           index("comboBoxMicNoise", 2);
           index("comboBoxMicEcho", 0);
         },
         "setMicrophoneConfig", R"({"mute":"on","volume":"40","noiseCancelling":"off"})"},
        {"getSpeakerCapabilityBtn", false, {}, "getSpeakerCapability", "{}"},
        {"getSpeakerConfigBtn", false, {}, "getSpeakerConfig", "{}"},
        {"setSpeakerConfigBtn", false,
         [&] {
           index("comboBoxSpeakerMute", 2);
           // -1 means no volume chosen. Together with index 0 for the output type, this leaves
           // mute as the one setting in the request.
           find<QSpinBox>("spinBoxSpeakerVolume")->setValue(-1);
           index("comboBoxSpeakerType", 0);
         },
         "setSpeakerConfig", R"({"mute":"off"})"},
        {"getTalkCapabilityBtn", false, {}, "getTalkCapability", "{}"},
        {"getMaskInfoBtn", true, {}, "getMaskInfo", "{}"},
        {"setMaskInfoBtn", false, [&] { check("checkBoxMaskEnable", false); }, "setMaskInfo", R"({"enabled":false})"},
        {"getSwitchTypeBtn", false, {}, "getSwitchType", "{}"},
        {"setSwitchTypeBtn", false,
         [&] {
           index("comboBoxFlip", 1);
           index("comboBoxRotate", 2);
         },
         "setSwitchType", R"({"flip":1,"rotate":2})"},
        {"btnSearchVideo", false, [&] { find<QDateEdit>("dateEdit4Playback")->setDate(QDate(2024, 3, 5)); },
         "searchVideo", R"({"searchDay":"20240305","startIdx":0,"endIdx":99})"},
        {"btnSearchHumanVideo", true, [&] { find<QDateEdit>("dateEdit4Playback")->setDate(QDate(2024, 3, 5)); },
         "searchHumanDetectionVideo", R"({"searchDay":"20240305"})"},
        {"getStreamReqUrlBtn", false,
         [&] {
           find<QRadioButton>("radioPlayback")->setChecked(true);
           index("resolutionComboBox", 1);
         },
         "requestStreamUrl", R"({"streamType":"sdvod","resolution":1,"clientType":"WindowsSDKClient"})"},
        {"alarmManualBtn", true, [&] { index("comboBoxAlarmAction", 1); }, "triggerManualAlarm", R"({"action":"1"})"},
    };
    // Taken before the loop because nvrChannel() asks the platform for the channel list, and that
    // answer replaces the NVR's children; an item fetched earlier could be gone.
    QStandardItem* channel = nvrChannel(1);
    QVERIFY(channel != nullptr);
    for (const Row& row : rows) {
      const QString name = row.button;
      // Widget values carry over from one row to the next, so a row sets what its own request
      // depends on.
      if (row.setup) row.setup();
      select(row.onChannel ? channel : entry(kCameraQr));
      const QJsonObject body = clickAndCapture(row.button, row.path);
      QVERIFY2(!body.isEmpty(), qPrintable(name + ": nothing sent to " + row.path));
      QJsonObject expected = parse(row.body);
      // A channel is addressed by its NVR's QR code and MAC, a camera by its own. The channel
      // number is 1 in both cases, since the chosen channel is number 1 too.
      expected["qrCode"] = row.onChannel ? kNvrQr : kCameraQr;
      expected["mac"] = row.onChannel ? kNvrMac : kCameraMac;
      expected["channelId"] = 1;
      // The comparison runs both ways: first each expected member must have its exact value, then
      // the body may hold no other member. A missing member reads as undefined and so fails here.
      for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(body.value(it.key()) == it.value(),
                 qPrintable(name + ": " + it.key() + " is " +
                            QJsonDocument(QJsonObject{{"v", body.value(it.key())}}).toJson(QJsonDocument::Compact)));
      }
      // Settings left as they are (none, an empty text, -1) stay out of the request.
      for (const QString& key : body.keys()) {
        QVERIFY2(expected.contains(key), qPrintable(name + ": unexpected member " + key));
      }
    }
  }

  // The three buttons of the NVR panel that name a channel go to the NVR;
  // the alarm switches send the entry's own (empty) QR code.
  void channelButtonsUseTheNvrAddress() {
    // The two halves of this test differ in the address they expect for the same entry: the QR
    // code request carries the NVR's MAC ending in 00:03, the alarm request the channel's own MAC
    // ending in 03:01.
    QStandardItem* channel = nvrChannel(1);
    QVERIFY(channel != nullptr);
    select(channel);
    QJsonObject body = clickAndCapture("getQRCodeOfChannelBtn", "getNvrChannelQrCode");
    // The whole body is compared, so a fourth member would fail as well as a wrong value.
    QCOMPARE(body, parse(R"({"qrCode":"SIMQR000000000003","mac":"AC:00:00:00:00:03","channelId":1})"));
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelChannelQrCode")->text(), QString("SIMQR000000000003-CH01"), kWaitMs);

    find<QCheckBox>("checkBoxAlarmEnable")->setChecked(true);
    body = clickAndCapture("setAlarmInputBtn", "setAlarmInputEnable");
    QCOMPARE(body.value("enable").toVariant().toString(), QString("on"));
    const QJsonObject device = body.value("devInfoList").toArray().first().toObject();
    // A missing qrCode and an empty one both pass; a filled one, such as the NVR's, does not.
    QVERIFY2(!device.contains("qrCode") || device.value("qrCode").toString().isEmpty(),
             qPrintable(QJsonDocument(body).toJson()));
    QVERIFY2(device.value("mac").toString() == "AC:00:00:00:03:01", qPrintable(QJsonDocument(body).toJson()));
    QCOMPARE(device.value("channelId").toInt(), 1);
  }

  // Without a device entry nothing is sent and both labels stay empty; a
  // preset button without a chosen preset sends nothing either.
  void withoutASelectionNothingIsSent() {
    // An invalid index clears the current entry, which is what the buttons below are tried
    // against.
    find<QTreeView>("deviceTreeView")->setCurrentIndex(QModelIndex());
    const int before = sim_->Requests().size();
    for (const char* button : {"getSDCardInfoBtn", "getMicConfigBtn", "btnGetAllPresets", "btnSearchVideo",
                               "getStreamReqUrlBtn", "alarmManualBtn", "unbindFromNVRBtn", "discoverIPCbyNVRBtn"}) {
      find<QPushButton>(button)->click();
    }
    // Now a device is selected, but in this fresh window no preset row and no card has been
    // chosen, so these two buttons still have nothing to act on.
    select(entry(kCameraQr));
    find<QPushButton>("btnDeletePreset")->click();
    find<QPushButton>("formatSDCardBtn")->click();
    // That nothing is sent cannot be awaited, so a request gets half a second to show up before
    // the count is compared.
    QTest::qWait(500);
    QCOMPARE(sim_->Requests().size(), before);
    QCOMPARE(find<QLabel>("labelLastDeviceConfigOp")->text(), QString());
    QCOMPARE(find<QLabel>("labelDeviceConfigOpEC")->text(), QString());
  }

  // Adding, renaming and deleting a preset each read the list again;
  // names are UTF-8 both ways.
  void presetChangesRefreshTheList() {
    select(entry(kCameraQr));
    auto* presets = qobject_cast<QStandardItemModel*>(find<QTableView>("tableViewPreset")->model());
    find<QPushButton>("btnGetAllPresets")->click();
    QTRY_VERIFY_WITH_TIMEOUT(presets->rowCount() >= 2, kWaitMs);
    // Later row numbers are counted from this value, so the test does not depend on how many
    // presets the world holds beyond the two it needs.
    const int stored = presets->rowCount();
    QCOMPARE(presets->item(0, 1)->text(), QString("大门"));
    QCOMPARE(presets->item(1, 2)->text(), QString("1"));

    // 36 is the operation number shown for a list read. Waiting for it as well as for the row
    // count shows that the table was filled by a new read after the change.
    auto waitForList = [&](int rows) {
      QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelLastDeviceConfigOp")->text(), QString("36"), kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(presets->rowCount(), rows, kWaitMs);
    };
    find<QPushButton>("btnAddPreset")->click();
    waitForList(stored + 1);

    // The row must be current and its name cell edited before the click, because the request takes
    // the preset's id and the new name from the table. Renaming sends override "1", where adding
    // sends "0".
    find<QTableView>("tableViewPreset")->setCurrentIndex(presets->index(0, 0));
    presets->item(0, 1)->setText("北门");
    const QJsonObject renamed = clickAndCapture("btnModifyPreset", "operatePreset");
    QCOMPARE(renamed.value("presetId").toString(), QString("1"));
    QCOMPARE(renamed.value("presetName").toString(), QString("北门"));
    QCOMPARE(renamed.value("override").toString(), QString("1"));
    waitForList(stored + 1);
    QCOMPARE(presets->item(0, 1)->text(), QString("北门"));

    // Rows count from 0, so with two stored presets the added one sits at row 2, the value of
    // stored. Its id is read from the table because the platform assigned it.
    find<QTableView>("tableViewPreset")->setCurrentIndex(presets->index(stored, 0));
    const QString added = presets->item(stored, 0)->text();
    QCOMPARE(clickAndCapture("btnDeletePreset", "deletePreset").value("presetId").toString(), added);
    waitForList(stored);
    picture("tabPtz", "ptz");
  }

  // An OSD read and written back unchanged leaves the device as it was,
  // non-ASCII label text included.
  void osdWrittenBackUnchangedStaysTheSame() {
    select(entry(kCameraQr));
    find<QPushButton>("getOSDCapabilityBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelLastDeviceConfigOp")->text(), QString("15"), kWaitMs);
    QCOMPARE(find<QLabel>("labelDeviceConfigOpEC")->text(), QString("0"));
    // Two font colours: the colour kind offers the custom entry.
    QCOMPARE(find<QComboBox>("comboBoxFontColorType")->count(), 3);
    // Holds the platform's own answer before the write. It is compared with the answer after the
    // write, so a member that the window drops or alters is noticed even if no widget shows it.
    QJsonObject first;
    osdAnswer(&first);
    QVERIFY(!first.isEmpty());
    auto* table = qobject_cast<QStandardItemModel*>(find<QTableView>("osdTableView")->model());
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 3)->text(), QString("前门"));
    QCOMPARE(find<QLineEdit>("lineEditWeekX")->text(), QString("320"));

    // Nothing is edited between reading and writing: the request is built from what the read put
    // into the widgets. Operation 17 is the write, 16 the read inside osdAnswer().
    clickAndCapture("setDateWeekOSDBtn", "modifyDeviceOsdInfo");
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelLastDeviceConfigOp")->text(), QString("17"), kWaitMs);
    QCOMPARE(find<QLabel>("labelDeviceConfigOpEC")->text(), QString("0"));
    QJsonObject second;
    osdAnswer(&second);
    // QJsonObject compares by content, so the order of the members does not matter.
    QVERIFY2(second == first, qPrintable(QJsonDocument(first).toJson(QJsonDocument::Compact) + "\n" +
                                         QJsonDocument(second).toJson(QJsonDocument::Compact)));
    picture("tabOSD", "osd");
  }

  // A day's recordings fill the event table; the year search lists one
  // entry per recording day; a stream address lands in the preview slot.
  void searchesAndStreamAddressShowTheirResults() {
    select(entry(kCameraQr));
    find<QDateEdit>("dateEdit4Playback")->setDate(QDate(2024, 3, 5));
    find<QPushButton>("btnSearchVideo")->click();
    auto* events = qobject_cast<QStandardItemModel*>(find<QTableView>("playbackEventTableView")->model());
    QTRY_COMPARE_WITH_TIMEOUT(events->rowCount(), 2, kWaitMs);
    // The two roles hold the start and end in milliseconds. Here they lie 3600000 apart, one hour.
    QCOMPARE(events->item(0, 0)->data(Qt::UserRole + 1).toLongLong(), 1709596800000LL);
    QCOMPARE(events->item(0, 0)->data(Qt::UserRole + 2).toLongLong(), 1709600400000LL);
    // The cell shows local time, so the expected text is computed from the same instant; a fixed
    // string would pass in one time zone only.
    QCOMPARE(events->item(0, 0)->text(), QDateTime::fromSecsSinceEpoch(1709596800).toString("hh:mm:ss"));
    QCOMPARE(events->item(0, 3)->text(), QString("IPC"));
    QCOMPARE(events->columnCount(), 6);

    // The request carries the year alone: 1 January 2024 goes out as "2024".
    find<QDateEdit>("date4SearchYear")->setDate(QDate(2024, 1, 1));
    const QJsonObject year = clickAndCapture("btnSearchYear", "searchYear");
    QCOMPARE(year.value("year").toString(), QString("2024"));
    QCOMPARE(year.value("devList").toArray().first().toObject().value("qrCode").toString(), QString(kCameraQr));
    auto* days = qobject_cast<QStandardItemModel*>(find<QListView>("playbackDateListView")->model());
    QTRY_COMPARE_WITH_TIMEOUT(days->rowCount(), 2, kWaitMs);

    auto* panels = window_->findChild<ConfigPanels*>();
    find<QRadioButton>("radioPreview")->setChecked(true);
    find<QPushButton>("getStreamReqUrlBtn")->click();
    // The address is read after the label shows "0", because it comes with the platform's answer.
    // The talk address must stay empty, which shows that the result went to the slot of the chosen
    // stream kind.
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelMediaOpEC")->text(), QString("0"), kWaitMs);
    QVERIFY2(panels->PreviewAddress().contains("streamType=video"), qPrintable(panels->PreviewAddress()));
    QVERIFY(panels->TalkAddress().isEmpty());

    // With no stream kind chosen nothing is asked and the label stays empty.
    for (const char* radio : {"radioPreview", "radioPlayback", "radioTalk"}) {
      // An exclusive group does not let its checked button be unchecked, so exclusivity is
      // switched off first.
      find<QRadioButton>(radio)->setAutoExclusive(false);
      find<QRadioButton>(radio)->setChecked(false);
    }
    const int before = sim_->Requests().size();
    find<QPushButton>("getStreamReqUrlBtn")->click();
    // Time for an unwanted request to arrive before the counts are compared.
    QTest::qWait(300);
    QCOMPARE(sim_->Requests().size(), before);
    QCOMPARE(find<QLabel>("labelMediaOpEC")->text(), QString());
    picture("tabPlayback", "playback");
  }

  // The NVR's search is polled until it finishes (a second apart, not in a
  // tight loop), then adding two cameras colours each by its result.
  void nvrSearchPollsThenAddsCameras() {
    select(entry(kNvrQr));
    auto* cameras = qobject_cast<QStandardItemModel*>(find<QTreeView>("ipcInfoTreeView")->model());
    const int mark = sim_->Requests().size();
    QElapsedTimer clock;
    clock.start();
    find<QPushButton>("discoverIPCbyNVRBtn")->click();
    QCOMPARE(cameras->rowCount(), 0);
    // The first poll brings one camera and is unfinished; the second brings the other a second
    // later. Seeing one row and then two shows that partial results are displayed while the search
    // goes on.
    QTRY_COMPARE_WITH_TIMEOUT(cameras->rowCount(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cameras->rowCount(), 2, kWaitMs);
    // The tree becomes usable again when the search ends, and the selection below needs that.
    QTRY_VERIFY_WITH_TIMEOUT(find<QTreeView>("ipcInfoTreeView")->isEnabled(), kWaitMs);
    // Two polls have one pause of 1000 ms between them; 900 leaves room for a timer that fires a
    // little early.
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(countSince(mark, "getNotAddedIpcInfoByNvr"), 2);
    QCOMPARE(cameras->item(0)->text(), QString("192.168.20.31:80（未激活）"));
    QCOMPARE(cameras->item(1)->text(), QString("192.168.20.32:8000（不支持激活）"));

    find<QLineEdit>("lineEditUsername")->setText("admin");
    find<QLineEdit>("lineEditPassword")->setText("sim-camera-login");
    // One of the two is not activated and the other does not support activation, so the selection
    // is mixed.
    find<QTreeView>("ipcInfoTreeView")->selectAll();
    const QJsonObject body = clickAndCapture("addIPCtoNVRBtn", "addIpcListToNvr");
    // One selected camera is not "not activated": no activation password.
    QVERIFY(body.value("activatePassword").toString().isEmpty());
    QCOMPARE(body.value("list").toArray().size(), 2);
    // The result is written in front of the camera's old text, which is why the first row is
    // matched by its beginning and the second in full, with the error code -20107.
    QTRY_VERIFY_WITH_TIMEOUT(cameras->item(0)->text().startsWith("添加成功:"), kWaitMs);
    QCOMPARE(cameras->item(0)->foreground().color(), QColor("#49CC5B"));
    QCOMPARE(cameras->item(1)->text(), QString("添加失败,-20107: 192.168.20.32:8000（不支持激活）"));
    QCOMPARE(cameras->item(1)->foreground().color(), QColor("#FF3E33"));

    // The overview is shown in the same tree as the cameras, now with 15 rows, the last at index
    // 14.
    find<QPushButton>("btnGetApplicationOverview")->click();
    QTRY_COMPARE_WITH_TIMEOUT(cameras->rowCount(), 15, kWaitMs);
    QCOMPARE(cameras->item(0, 1)->text(), QString("总数"));
    QCOMPARE(cameras->item(14, 0)->text(), QString("太阳能设备"));
    picture("tabAdd", "nvr");
  }

  // A search that never finishes is asked about at most 120 times, a
  // second apart, and then left alone. The panel's timer runs on the test's
  // own clock: each due poll is fired by hand, so no second really passes.
  void nvrSearchPollingStopsAtItsCap() {
    // From here on the platform gives this fixed answer to polls for the NVR, so the search never
    // reports an end.
    const QString notAdded = "/vms/open/deviceManager/v1/getNotAddedIpcInfoByNvr";
    QVERIFY(sim_->ServeAnswer(kNvrQr, notAdded, R"({"finished":false})"));
    // A failing check returns from the function early, so the fixed answer is withdrawn in a
    // destructor. Left in place, it would reach later tests through the shared platform process.
    struct Unserve {
      SimCloudProcess* sim;
      QString path;
      ~Unserve() { sim->ServeAnswer(kNvrQr, path, {}); }
    } unserve{sim_.get(), notAdded};
    std::vector<int> delays;
    std::vector<std::function<void()>> due;
    // Stores the delay and the callback and starts no timer, so a poll happens when the loop below
    // calls it.
    window_->findChild<NvrPanel*>()->SetPollTimer([&](int delayMs, std::function<void()> poll) {
      delays.push_back(delayMs);
      due.push_back(std::move(poll));
    });

    select(entry(kNvrQr));
    const int mark = sim_->Requests().size();
    find<QPushButton>("discoverIPCbyNVRBtn")->click();
    // The search's answer asks at once; every unfinished answer after that
    // sets the next poll a second ahead, until the 120th.
    for (int poll = 1; poll < 120; ++poll) {
      // At the top of round n the platform has received n polls and one more is due. Round 1
      // follows the poll made at once by the search's answer, and round 119 fires the 120th.
      QTRY_COMPARE_WITH_TIMEOUT(due.size(), size_t{1}, kWaitMs);
      QCOMPARE(countSince(mark, "getNotAddedIpcInfoByNvr"), poll);
      // The callback is moved out and the list emptied before the call, so that a poll set during
      // the call is kept and not cleared with the old one.
      const std::function<void()> next = std::move(due.front());
      due.clear();
      next();
    }
    QTRY_COMPARE_WITH_TIMEOUT(countSince(mark, "getNotAddedIpcInfoByNvr"), 120, kWaitMs);
    // Room for the 120th answer to arrive and, were the cap missing, to set
    // a 121st poll.
    QTest::qWait(500);
    QVERIFY(due.empty());
    QCOMPARE(countSince(mark, "getNotAddedIpcInfoByNvr"), 120);
    // 120 polls have 119 pauses between them, each of 1000 ms.
    QCOMPARE(delays, std::vector<int>(119, 1000));
  }

  // Alarm types go out in ascending order, at most ten of them.
  void alarmTypesAreCheckedAndOrdered() {
    select(entry(kCameraQr));
    // Eleven types, one above the limit, listed from high to low; the request below must hold them
    // from low to high.
    const int types[] = {40, 29, 23, 22, 20, 18, 13, 12, 11, 10, 9};
    for (int type : types) find<QCheckBox>(qPrintable(QString("checkBoxAlarmType%1").arg(type)))->setChecked(true);
    // Taken before the refused click, so the count of 1 further down also shows that the refused
    // click sent nothing.
    const int before = sim_->Requests().size();
    find<QPushButton>("setByAlarmTypeBtn")->click();
    QCOMPARE(find<QLabel>("labelAlarm")->text(), QString("no more than 10 alarm type!"));
    // Leaves ten types, exactly the limit, which must be accepted.
    find<QCheckBox>("checkBoxAlarmType29")->setChecked(false);
    const QJsonObject body = clickAndCapture("setByAlarmTypeBtn", "setEnableByAlarmType");
    QCOMPARE(countSince(before, "setEnableByAlarmType"), 1);
    QJsonArray sent = body.value("alarmTypeList").toArray();
    QList<int> codes;
    // Going through a variant accepts the codes as numbers or as numeric strings.
    for (const QJsonValue& value : sent) codes << value.toVariant().toInt();
    QCOMPARE(codes, (QList<int>{9, 10, 11, 12, 13, 18, 20, 22, 23, 40}));
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelLastDeviceConfigOp")->text(), QString("1"), kWaitMs);
    picture("tabAlarm", "alarm");

    // With no box checked the button gives the other message, again without waiting for any
    // answer.
    for (int type : types) find<QCheckBox>(qPrintable(QString("checkBoxAlarmType%1").arg(type)))->setChecked(false);
    find<QPushButton>("setByAlarmTypeBtn")->click();
    QCOMPARE(find<QLabel>("labelAlarm")->text(), QString("please choose alarm type!"));
  }

  // The units are powers of 1024: 1572864 / 1048576 = 1.5, shown as "1.50M". The rate changes to M
  // only above 1048576, so that exact value still reads "1024.0K/s" and one byte more reads
  // "1.00M/s". 1024 bytes are about 0.001 M and round to "0.00M".
  void dataStatisticsLabels_data() {
    QTest::addColumn<qlonglong>("received");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("speed");
    QTest::newRow("1.5 MiB, exactly 1 MiB/s") << 1572864LL << 1048576.0 << "1.50M"
                                              << "1024.0K/s";
    QTest::newRow("just above 1 MiB/s") << 0LL << 1048577.0 << "0.00M"
                                        << "1.00M/s";
    QTest::newRow("slow") << 1024LL << 512.0 << "0.00M"
                          << "0.5K/s";
  }
  void dataStatisticsLabels() {
    QFETCH(qlonglong, received);
    QFETCH(double, rate);
    // The slot is found by name and argument types at run time. invokeMethod returns false when
    // nothing matches, so a renamed slot or a changed signature fails here and not at compile
    // time.
    QVERIFY(QMetaObject::invokeMethod(window_, "slotDataStatistics", Q_ARG(long long, received), Q_ARG(double, rate)));
    // QTEST compares with the named column of the current data row.
    QTEST(find<QLabel>("labelDataLength")->text(), "amount");
    QTEST(find<QLabel>("labelRateOfData")->text(), "speed");
  }

  // The answers fill the capability page: fish-eye modes by name, speed
  // entries, audio widgets enabled by capability, the leading "none" of
  // the output devices kept so that the first device can be chosen.
  void capabilityAnswersFillThePage() {
    select(entry(kCameraQr));
    // Presses a button and waits until its operation number is shown, then requires the code "0".
    // The widgets checked after a call are filled from that answer, so they must not be read
    // earlier.
    auto answered = [this](const char* button, const char* operation) {
      find<QPushButton>(button)->click();
      QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelLastDeviceConfigOp")->text(), QString(operation), kWaitMs);
      QCOMPARE(find<QLabel>("labelDeviceConfigOpEC")->text(), QString("0"));
    };
    answered("getScaleCapabilityBtn", "50");
    QCOMPARE(find<QComboBox>("comboBoxScale")->count(), 3);
    QCOMPARE(find<QComboBox>("comboBoxScale")->itemText(1), QString("2 (1)"));

    answered("getSpeakerCapabilityBtn", "46");
    QComboBox* output = find<QComboBox>("comboBoxSpeakerType");
    QVERIFY(output->isEnabled());
    QCOMPARE(output->count(), 3);
    QCOMPARE(output->itemText(0), QString("none"));
    QCOMPARE(output->itemText(1), QString("speaker"));
    QCOMPARE(find<QComboBox>("speakerSampleRateBox")->itemText(0), QString("8000"));
    // Index 0 is "none", so the first real device is at index 1. The request must carry its name,
    // "speaker".
    output->setCurrentIndex(1);
    QCOMPARE(clickAndCapture("setSpeakerConfigBtn", "setSpeakerConfig").value("outputDeviceType").toString(),
             QString("speaker"));

    answered("getMicCapabilityBtn", "43");
    QVERIFY(find<QComboBox>("comboBoxMicMute")->isEnabled());
    QCOMPARE(find<QComboBox>("micSampleRateBox")->count(), 2);
    QCOMPARE(find<QComboBox>("micSampleRateBox")->itemText(1), QString("16000"));
    // What is set is read back.
    find<QSpinBox>("spinBoxMicVolume")->setValue(55);
    find<QComboBox>("comboBoxMicNoise")->setCurrentIndex(1);
    find<QComboBox>("comboBoxMicEcho")->setCurrentIndex(2);
    answered("setMicConfigBtn", "45");
    // Moves the three widgets away from what was just sent. Otherwise the checks after the read
    // would pass on leftover values even if the answer changed nothing.
    find<QSpinBox>("spinBoxMicVolume")->setValue(0);
    find<QComboBox>("comboBoxMicNoise")->setCurrentIndex(0);
    find<QComboBox>("comboBoxMicEcho")->setCurrentIndex(0);
    answered("getMicConfigBtn", "44");
    QCOMPARE(find<QSpinBox>("spinBoxMicVolume")->value(), 55);
    QCOMPARE(find<QComboBox>("comboBoxMicNoise")->currentIndex(), 1);
    QCOMPARE(find<QComboBox>("comboBoxMicEcho")->currentIndex(), 2);

    answered("getTalkCapabilityBtn", "49");
    // The device can talk; its microphone has neither aec nor vad.
    QVERIFY(find<QPushButton>("btnSpeak")->isEnabled());
    QVERIFY(!find<QPushButton>("btnTalk")->isEnabled());

    answered("getSwitchTypeBtn", "53");
    QCOMPARE(find<QComboBox>("comboBoxFlip")->currentText(), QString("左右"));
    answered("getFishEyeCapabilityBtn", "41");
    // Both mounts are named: each list holds its mount's display modes.
    QCOMPARE(find<QComboBox>("comboBoxTopDisplay")->count(), 2);
    QCOMPARE(find<QComboBox>("comboBoxWallDisplay")->count(), 1);
    picture("tabCpability", "capability");
    answered("getCardLoopInfoBtn", "13");
    QVERIFY(find<QCheckBox>("checkBoxCardLoop")->isChecked());
    answered("getSDCardInfoBtn", "11");
    auto* cards = qobject_cast<QStandardItemModel*>(find<QTreeView>("sdCardInfoTreeView")->model());
    QCOMPARE(cards->rowCount(), 2);
    QCOMPARE(cards->item(1)->text(), QString("2 (0/30720)(full)"));
    // Row 1 is the second card. The format request below must carry 2, the card's own number, and
    // not the row index.
    find<QTreeView>("sdCardInfoTreeView")->setCurrentIndex(cards->index(1, 0));
    QCOMPARE(clickAndCapture("formatSDCardBtn", "formatDeviceSdCard").value("cardIndex").toInt(), 2);
    picture("tabSDCard", "sdcard");
  }

  // The player buttons of the capability page need a player: without one,
  // the error box and no call.
  void playerButtonsWithoutAPlayerShowTheErrorBox() {
    for (const char* button : {"setTopDisplayModeBtn", "setWallDisplayModeBtn", "setScaleSpeedBtn"}) {
      QString title;
      QString text;
      // The error box is modal and click() does not return until it is closed. The timer is
      // therefore set before the click and fires inside the box's own event loop, where it reads
      // the texts and presses OK.
      QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box the strings stay empty and the comparisons below fail.
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
      });
      find<QPushButton>(button)->click();
      QCOMPARE(title, QString("错误"));
      QCOMPARE(text, QString("请先创建播放器"));
    }
  }

  // The copy-and-press buttons of the add page: the chosen found device's
  // MAC asks for its binding at once; binding its QR code first asks the
  // user, and sends nothing when they decline.
  void discoveredDeviceButtons() {
    // The found device is put into the model by hand, so the test needs no network search. Role +1
    // carries its QR code and role +6 its MAC; appendRow hands the item over to the model.
    auto* found = qobject_cast<QStandardItemModel*>(find<QTreeView>("discoverTreeView")->model());
    auto* device = new QStandardItem(
        QString("Gate - IPC\r\n    IP: 192.168.10.21\r\n    QrCode: %1 \r\n    Mac: AC-00-00-00-00-01").arg(kCameraQr));
    device->setData(QString(kCameraQr), Qt::UserRole + 1);
    device->setData(QString("AC-00-00-00-00-01"), Qt::UserRole + 6);
    found->appendRow(device);
    find<QTreeView>("discoverTreeView")->setCurrentIndex(device->index());

    const QJsonObject status = clickAndCapture("getDiscoverBindStatusBtn", "getBindInfo");
    QCOMPARE(find<QLineEdit>("lineEditMAC")->text(), QString("AC-00-00-00-00-01"));
    // The MAC goes out with its dashes, just as it was found; it is not rewritten to the colon
    // form used elsewhere in this test.
    QCOMPARE(status.value("macList").toArray().first().toString(), QString("AC-00-00-00-00-01"));
    QTRY_VERIFY_WITH_TIMEOUT(!find<QLabel>("labelBindStatus")->text().isEmpty(), kWaitMs);
    picture("tabAdd", "add");

    find<QLineEdit>("editAddDevUserName")->setText("admin");
    find<QLineEdit>("editAddDevPwd")->setText("");
    // "No" comes first: the QR field is cleared in each round, so after a refusal it must still be
    // empty, and the request count must not have moved.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
      find<QLineEdit>("lineEditQRCode")->clear();
      bool asked = false;
      // Answers the question from inside the modal box, since the click below returns after the
      // box has closed. That is also why asked can be checked straight after the click.
      QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // The QR code may stand in the main text or in the additional text; either shows the user
        // which device is meant.
        asked = box->text().contains(kCameraQr) || box->informativeText().contains(kCameraQr);
        box->button(answer)->click();
      });
      const int before = sim_->Requests().size();
      find<QPushButton>("bindDiscoverByQRCodeBtn")->click();
      QVERIFY(asked);
      if (answer == QMessageBox::No) {
        QTest::qWait(300);
        QCOMPARE(sim_->Requests().size(), before);
        QVERIFY(find<QLineEdit>("lineEditQRCode")->text().isEmpty());
      } else {
        QTRY_COMPARE_WITH_TIMEOUT(countSince(before, "bindDeviceByQrCode"), 1, kWaitMs);
        const QJsonArray bodies = sim_->BodiesOf("bindDeviceByQrCode");
        // BodiesOf covers the whole run, so the newest entry is the one this click caused.
        const QJsonObject bind = bodies.last().toObject();
        QCOMPARE(bind.value("qrCode").toString(), QString(kCameraQr));
        QCOMPARE(bind.value("deviceUserName").toString(), QString("admin"));
        // The password field was left empty, yet its member must still be sent. This differs from
        // the audio settings, where an unset value is left out.
        QVERIFY(bind.contains("devicePassword"));
      }
    }
  }

 private:
  // Looks a widget up by type and object name. It never returns null: qFatal ends the whole run
  // with the missing name, so callers use the result directly.
  template <typename T>
  T* find(const char* name) const {
    T* widget = window_->findChild<T*>(name);
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
  }

  // With ZEL_DEMO_PICTURES naming a folder, the window is saved there as
  // <file>.png with the tab page showing, to be looked at.
  void picture(const char* tab, const char* file) {
    // With the variable unset this returns at once, and the tests run the same without pictures.
    const QString folder = qEnvironmentVariable("ZEL_DEMO_PICTURES");
    if (folder.isEmpty()) return;
    find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>(tab));
    // Lets the event loop lay out and paint the page before it is grabbed.
    QTest::qWait(200);
    QVERIFY(window_->grab().save(QString("%1/%2.png").arg(folder, file)));
  }

  // Searches the tree from its root by the QR code stored with the item, not by its visible text.
  // init() checks that the camera and the NVR are found, so the tests pass these results on
  // unchecked.
  QStandardItem* entry(const char* qrCode) const {
    return ZELCloudSDKDemo::findItemByRole(devices_->invisibleRootItem(), qrCode, deviceTree::kQrCodeRole);
  }

  // Channel number of the NVR, read from the cloud into the tree first.
  QStandardItem* nvrChannel(int number) {
    QStandardItem* nvr = entry(kNvrQr);
    select(nvr);
    // Cleared so that a "2" left by an earlier channel read is not taken for the new answer.
    find<QLabel>("labelLastDeviceOp")->clear();
    find<QPushButton>("getChannelDeviceListBtn")->click();
    // The answer replaces whatever children the listing gave the NVR.
    for (int i = 0; i < 200 && find<QLabel>("labelLastDeviceOp")->text() != "2"; ++i) QTest::qWait(50);
    // The wait above ends after 200 turns of 50 ms, about 10 s, even without an answer; the search
    // then runs over whatever children are there. Callers must check for null.
    for (int row = 0; row < nvr->rowCount(); ++row) {
      if (nvr->child(row)->data(deviceTree::kChannelRole).toInt() == number) return nvr->child(row);
    }
    return nullptr;
  }

  // Makes the item current, which is what the buttons act on. The item must not be null.
  void select(QStandardItem* item) { find<QTreeView>("deviceTreeView")->setCurrentIndex(item->index()); }

  // Counts the requests after mark whose target ends in path; each comparison adds 0 or 1. mark is
  // an earlier size of the request list, so it is the index of the first newer request.
  int countSince(int mark, const QString& path) const {
    const QJsonArray all = sim_->Requests();
    int count = 0;
    for (int i = mark; i < all.size(); ++i) count += all[i].toObject().value("target").toString().endsWith(path);
    return count;
  }

  // Clicks button and returns the body of the first request to path that
  // the platform received after the click (empty when none came).
  QJsonObject clickAndCapture(const char* button, const QString& path) {
    // Must be read before the click, or a quick request could fall below the mark and be missed.
    const int mark = sim_->Requests().size();
    find<QPushButton>(button)->click();
    QJsonObject body;
    bool sent = false;
    // Looks up to 200 times, 50 ms apart, so about 10 s at most. Once a match is found both loops
    // stop, and a later request to the same path cannot replace the body.
    for (int i = 0; i < 200 && !sent; ++i) {
      const QJsonArray all = sim_->Requests();
      for (int j = mark; j < all.size() && !sent; ++j) {
        const QJsonObject request = all[j].toObject();
        // The slash makes the whole last segment of the target match, not just its ending.
        sent = request.value("target").toString().endsWith("/" + path);
        // The request keeps its body as text, which is parsed here. A body that is not a JSON
        // object comes back empty, like no request at all.
        if (sent) body = QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
      }
      if (!sent) QTest::qWait(50);
    }
    // Let the answer arrive before the next click clears the labels.
    QTest::qWait(150);
    return body;
  }

  // The platform's answer to a fresh OSD read of the camera.
  void osdAnswer(QJsonObject* answer) {
    // A wait that times out returns from this function with *answer untouched. The caller's object
    // is then still empty, which it checks after the first read.
    const int mark = sim_->Requests().size();
    find<QPushButton>("getOSDInfo")->click();
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>("labelLastDeviceConfigOp")->text(), QString("16"), kWaitMs);
    // Exactly one read is expected after the mark, so the loop below finds a single answer to
    // copy.
    QTRY_COMPARE_WITH_TIMEOUT(countSince(mark, "getDeviceOsdInfo"), 1, kWaitMs);
    const QJsonArray all = sim_->Requests();
    for (int i = mark; i < all.size(); ++i) {
      const QJsonObject request = all[i].toObject();
      if (request.value("target").toString().endsWith("getDeviceOsdInfo")) *answer = request.value("answer").toObject();
    }
  }

  // Lives for the whole run, so fixed answers and stored device settings pass from one test to the
  // next unless they are undone.
  std::unique_ptr<SimCloudProcess> sim_;
  ZELCloudSDKDemo* window_ = nullptr;
  QStandardItemModel* devices_ = nullptr;
};

// Creates the full widget application that the window, its message boxes and the grabbed pictures
// need.
QTEST_MAIN(ConfigPanelsTest)
#include "config_panels_peer_test.moc"
