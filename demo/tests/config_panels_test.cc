// The displays of answers that the simulated platform does not produce:
// recording days as "MMdd" entries, fish-eye mounts, speaker capabilities
// without device names. The answer records are built here as the library
// delivers them and handed to the window's panel as its result slot does.
#include "demo/config_panels.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>
#include <cstring>

#include "demo/zel_cloud_sdk_demo.h"

class ConfigPanelsDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = new ZELCloudSDKDemo;
    panels_ = window_->findChild<ConfigPanels*>();
    QVERIFY(panels_ != nullptr);
  }
  void cleanup() { delete window_; }

  // Only the first device's days are listed, with the year the search
  // field shows when the answer arrives.
  void recordDaysTakeTheYearShownAtTheAnswer() {
    ZELSDKVideoDate first[] = {"0315", "0316x"};
    ZELSDKVideoDate second[] = {"0101"};
    ZELSDKDeviceVideoInfo devices[2] = {};
    devices[0].dates = first;
    devices[0].dateCount = 2;
    devices[1].dates = second;
    devices[1].dateCount = 1;
    ZELSDKSearchYearResult result{2, devices, 0, nullptr};
    window_->findChild<QDateEdit*>("date4SearchYear")->setDate(QDate(2024, 6, 1));
    panels_->OnDeviceConfigAnswer(ZELSDKResponse{0, &result}, 55);
    auto* days = qobject_cast<QStandardItemModel*>(window_->findChild<QListView*>("playbackDateListView")->model());
    QCOMPARE(days->rowCount(), 2);
    QCOMPARE(days->item(0)->text(), QString("2024/03/15"));
    QCOMPARE(days->item(1)->text(), QString("2024/03/16"));

    // A failed answer shows nothing more.
    panels_->OnDeviceConfigAnswer(ZELSDKResponse{-20107, nullptr}, 55);
    QCOMPARE(days->rowCount(), 2);
  }

  void fishEyeModesFillTheirMountsLists_data() {
    QTest::addColumn<QString>("firstMount");
    QTest::addColumn<QString>("secondMount");
    QTest::addColumn<QStringList>("top");
    QTest::addColumn<QStringList>("wall");
    QTest::newRow("both") << "top"
                          << "wall" << QStringList{"360度全景", "全景拉伸"} << QStringList{"原图", "竖直全景拉伸"};
    QTest::newRow("wall only") << "wall"
                               << "" << QStringList{} << QStringList{"原图", "竖直全景拉伸"};
    QTest::newRow("case matters") << "Top"
                                  << "WALL" << QStringList{} << QStringList{};
  }
  void fishEyeModesFillTheirMountsLists() {
    QFETCH(QString, firstMount);
    QFETCH(QString, secondMount);
    ZELSDKFishEyeCapability capability{};
    std::strcpy(capability.set_mode[0], firstMount.toUtf8().constData());
    std::strcpy(capability.set_mode[1], secondMount.toUtf8().constData());
    const uint8_t top[5] = {1, 4, 0, 0, 0};
    const uint8_t wall[5] = {8, 0, 9, 0, 0};
    std::memcpy(capability.top_display_mode, top, sizeof top);
    std::memcpy(capability.wall_display_mode, wall, sizeof wall);
    auto* topBox = window_->findChild<QComboBox*>("comboBoxTopDisplay");
    auto* wallBox = window_->findChild<QComboBox*>("comboBoxWallDisplay");
    topBox->addItem("left from before");
    panels_->OnDeviceConfigAnswer(ZELSDKResponse{0, &capability}, 41);
    QTEST(texts(topBox), "top");
    QTEST(texts(wallBox), "wall");
    if (topBox->count() == 2) QCOMPARE(topBox->itemData(1).toInt(), 4);
    if (wallBox->count() == 2) QCOMPARE(wallBox->itemData(1).toInt(), 9);
  }

  // Without device names the flag offers the three standard outputs, after
  // the leading "none"; with neither, the list is disabled and empty.
  void speakerOutputsFromTheTypeFlag() {
    auto* output = window_->findChild<QComboBox*>("comboBoxSpeakerType");
    ZELSDKSpeakerCapability capability{};
    capability.outputDeviceType = true;
    panels_->OnDeviceConfigAnswer(ZELSDKResponse{0, &capability}, 46);
    QVERIFY(output->isEnabled());
    QCOMPARE(texts(output), (QStringList{"none", "LineOut", "SpeakerOut", "Auto"}));

    capability.outputDeviceType = false;
    panels_->OnDeviceConfigAnswer(ZELSDKResponse{0, &capability}, 46);
    QVERIFY(!output->isEnabled());
    QCOMPARE(output->count(), 0);
  }

  // A talk answer decides which talk buttons can be used: none without
  // talk, one-way speaking with it, two-way talk only with a microphone
  // that keeps the speaker out (aec or vad). It still fills the
  // microphone widgets.
  void talkCapabilityEnablesTheTalkButtons() {
    struct Case {
      bool support, aec, vad, speak, talk;
    };
    const Case cases[] = {
        {false, true, true, false, false},
        {true, false, false, true, false},
        {true, true, false, true, true},
        {true, false, true, true, true},
    };
    for (const Case& c : cases) {
      ZELSDKTalkCapability capability{};
      capability.talkSupport = c.support;
      capability.microphone.aec = c.aec;
      capability.microphone.vad = c.vad;
      capability.microphone.mute = true;
      capability.microphone.samplingRate[0] = 16000;
      capability.microphone.samplingRateCount = 1;
      panels_->OnDeviceConfigAnswer(ZELSDKResponse{0, &capability}, 49);
      const QString where = QString("support %1 aec %2 vad %3").arg(c.support).arg(c.aec).arg(c.vad);
      QVERIFY2(window_->findChild<QPushButton*>("btnSpeak")->isEnabled() == c.speak, qPrintable(where));
      QVERIFY2(window_->findChild<QPushButton*>("btnTalk")->isEnabled() == c.talk, qPrintable(where));
    }
    QVERIFY(window_->findChild<QComboBox*>("comboBoxMicMute")->isEnabled());
    QVERIFY(!window_->findChild<QComboBox*>("comboBoxMicNoise")->isEnabled());
    QCOMPARE(texts(window_->findChild<QComboBox*>("micSampleRateBox")), QStringList{"16000"});
  }

 private:
  static QStringList texts(const QComboBox* box) {
    QStringList all;
    for (int i = 0; i < box->count(); ++i) all << box->itemText(i);
    return all;
  }

  ZELCloudSDKDemo* window_ = nullptr;
  ConfigPanels* panels_ = nullptr;
};

QTEST_MAIN(ConfigPanelsDisplayTest)
#include "config_panels_test.moc"
