// The demo window as it stands once constructed: every widget of the form
// against the table in form_table.inc, then the window's own settings and
// the start state its constructor leaves.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "demo/zel_cloud_sdk_demo.h"

namespace {

// The include drops bare string literals into this initialiser, so form_table.inc may hold nothing
// else. Each row describes one widget in six cells parted by bars: name, class, parent, caption,
// geometry and settings.
const char kFormTable[] =
#include "demo/tests/form_table.inc"
    ;

// The nearest ancestor that has a name of the form's (Qt's own helpers,
// such as a tab widget's page stack, are named "qt_...").
QString formParent(const QWidget* widget) {
  // The walk starts at the parent, so a widget never names itself. For the page tabAdd it passes
  // over Qt's page stack and returns "tabWidget"; for the window, which has no parent, it returns
  // an empty string.
  for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    const QString name = parent->objectName();
    if (!name.isEmpty() && !name.startsWith("qt_")) return name;
  }
  return {};
}

// The text the table's fourth cell is held against, picked by the widget's kind. A tab page
// carries no text of its own, so its tab's text stands for it; anything else yields an empty
// string, which the table must then show as an empty cell.
QString caption(QWidget* widget, QTabWidget* tabs) {
  if (auto* w = qobject_cast<QAbstractButton*>(widget)) return w->text();
  if (auto* w = qobject_cast<QLabel*>(widget)) return w->text();
  if (auto* w = qobject_cast<QGroupBox*>(widget)) return w->title();
  if (auto* w = qobject_cast<QLineEdit*>(widget)) return w->text();
  if (auto* w = qobject_cast<QMainWindow*>(widget)) return w->windowTitle();
  const int page = tabs->indexOf(widget);
  return page >= 0 ? tabs->tabText(page) : QString();
}

}  // namespace

// Qt Test calls init and cleanup around every test slot, so each one works on a newly built window
// and may click, type or resize without disturbing the others.
class MainWindowFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Raw ownership: cleanup deletes this window, and the next init overwrites the pointer.
    window_ = new ZELCloudSDKDemo;
    window_->show();
    // Geometry and text room are only settled once the window is really on the display, so no test
    // starts before that.
    QVERIFY(QTest::qWaitForWindowExposed(window_));
  }
  void cleanup() { delete window_; }

  // Checks both directions: each row must find a matching widget, and each named widget must have
  // a row. A failed check returns from the slot, so a run reports the first mismatch only.
  void everyWidgetMatchesTheForm() {
    auto* tabs = window_->findChild<QTabWidget*>("tabWidget");
    QVERIFY(tabs != nullptr);
    QSet<QString> listed;
    for (const QString& line : QString::fromUtf8(kFormTable).split('\n', Qt::SkipEmptyParts)) {
      const QStringList cells = line.split('|');
      // Empty cells still count, so a row without geometry or settings keeps all five bars. A bar
      // inside a caption would break the row.
      QCOMPARE(cells.size(), 6);
      const QString& name = cells[0];
      listed.insert(name);
      // findChild looks at descendants only, so the window's own row has to be matched by name
      // here.
      QWidget* widget = name == window_->objectName() ? window_ : window_->findChild<QWidget*>(name);
      QVERIFY2(widget != nullptr, qPrintable(name));
      const QString where = name + ": ";
      // This is the exact class, so a subclass of the one listed does not pass.
      const QString className = widget->metaObject()->className();
      QVERIFY2(className == cells[1], qPrintable(where + className));
      QVERIFY2(formParent(widget) == cells[2], qPrintable(where + formParent(widget)));
      QVERIFY2(caption(widget, tabs) == cells[3], qPrintable(where + caption(widget, tabs)));
      // The cell reads x,y,width,height relative to the direct parent widget: "10,20,300,40" means
      // 300 by 40 pixels at (10, 20). An empty cell leaves the geometry unchecked.
      if (!cells[4].isEmpty()) {
        const QStringList n = cells[4].split(',');
        const QRect expected(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
        QVERIFY2(
            widget->geometry() == expected,
            qPrintable(
                where +
                QString("%1,%2,%3,%4").arg(widget->x()).arg(widget->y()).arg(widget->width()).arg(widget->height())));
      }
      // Settings are parted by spaces, so no value may contain one. "off" is read here and "cut"
      // in everyTextShowsWhole; a word no branch below knows is passed over without failing.
      const QStringList settings = cells[5].split(' ', Qt::SkipEmptyParts);
      const bool disabled = settings.contains("off");
      // isEnabled also reports a disabled ancestor, so the children of a disabled group need "off"
      // in their own rows too.
      QVERIFY2(widget->isEnabled() == !disabled, qPrintable(where + "enabled state"));
      // Pages that are not current are hidden by the tab widget, and so is what lies on them. That
      // is why the tab widget's descendants are exempt from the visibility check.
      QVERIFY2(
          widget->isVisibleTo(window_) || widget == window_ || tabs->indexOf(widget) >= 0 || tabs->isAncestorOf(widget),
          qPrintable(where + "hidden"));
      for (const QString& setting : settings) {
        const QString key = setting.section('=', 0, 0);
        // Everything after the first equals sign is the value, so a placeholder may itself contain
        // one.
        const QString value = setting.section('=', 1);
        if (key == "ph") {
          QVERIFY2(qobject_cast<QLineEdit*>(widget)->placeholderText() == value, qPrintable(where + setting));
        } else if (key == "pw") {
          QVERIFY2(qobject_cast<QLineEdit*>(widget)->echoMode() == QLineEdit::Password, qPrintable(where + setting));
        } else if (key == "items") {
          auto* combo = qobject_cast<QComboBox*>(widget);
          QStringList items;
          for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
          // "-" stands for a box with no choices, because splitting an empty string would give a
          // list of one empty item. "a;b" means two choices in that order.
          const QStringList expected = value == "-" ? QStringList() : value.split(';');
          QVERIFY2(items == expected, qPrintable(where + items.join(';')));
        } else if (key == "index") {
          // The key serves combo boxes and tab widgets; a row for any other class must not use it,
          // since the second cast would then give null.
          const int index = qobject_cast<QComboBox*>(widget) ? qobject_cast<QComboBox*>(widget)->currentIndex()
                                                             : qobject_cast<QTabWidget*>(widget)->currentIndex();
          QVERIFY2(index == value.toInt(), qPrintable(where + setting));
        } else if (key == "range") {
          // "0..100" splits into 0 and 100, both inclusive. The bounds belong to a spin box or,
          // failing that, a slider.
          const int low = value.section("..", 0, 0).toInt();
          const int high = value.section("..", 1).toInt();
          if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            QVERIFY2(spin->minimum() == low && spin->maximum() == high, qPrintable(where + setting));
          } else {
            auto* slider = qobject_cast<QSlider*>(widget);
            QVERIFY2(slider->minimum() == low && slider->maximum() == high, qPrintable(where + setting));
          }
        } else if (key == "value") {
          const int current = qobject_cast<QSpinBox*>(widget) ? qobject_cast<QSpinBox*>(widget)->value()
                                                              : qobject_cast<QSlider*>(widget)->value();
          QVERIFY2(current == value.toInt(), qPrintable(where + setting));
        } else if (key == "nohead") {
          QVERIFY2(qobject_cast<QTreeView*>(widget)->isHeaderHidden(), qPrintable(where + setting));
        } else if (key == "minw") {
          QVERIFY2(widget->minimumWidth() == value.toInt(), qPrintable(where + setting));
        }
      }
    }
    // Nothing of the form is missing from the table.
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
      const QString name = widget->objectName();
      // Qt's own helpers: "qt_..." names, and the tab bar's scroll buttons.
      if (name.isEmpty() || name.startsWith("qt_") || qobject_cast<QTabBar*>(widget->parentWidget())) continue;
      QVERIFY2(listed.contains(name), qpr(name + " is not in the table"));
    }
  }

  void windowIsFixedAndBare() {
    QCOMPARE(window_->objectName(), QString("ZELCloudSDKDemo"));
    QCOMPARE(window_->styleSheet(), QString("font-family:Microsoft YaHei;"));
    QCOMPARE(window_->size(), QSize(1600, 900));
    // Trying a larger and then a smaller size shows that both the maximum and the minimum hold the
    // window at 1600 by 900.
    window_->resize(1800, 1000);
    QCOMPARE(window_->size(), QSize(1600, 900));
    window_->resize(800, 600);
    QCOMPARE(window_->size(), QSize(1600, 900));
    QCOMPARE(window_->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(window_->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Looked up with findChild because QMainWindow's menuBar() and statusBar() create the bar when
    // there is none, which would spoil the check.
    QVERIFY(window_->findChild<QMenuBar*>() == nullptr);
    QVERIFY(window_->findChild<QStatusBar*>() == nullptr);
    QVERIFY(window_->findChild<QToolBar*>() == nullptr);
    auto* tabs = window_->findChild<QTabWidget*>("tabWidget");
    const QStringList expected{"录像查询", "能力集", "SD卡", "OSD", "云台和画面", "监控点报警", "添加设备"};
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    QCOMPARE(texts, expected);
    QCOMPARE(tabs->maximumSize(), QSize(451, 851));
    QCOMPARE(window_->findChild<QDateEdit*>("date4SearchYear")->displayFormat(), QString("yyyy"));
    auto* events = window_->findChild<QTableView*>("playbackEventTableView");
    QCOMPARE(events->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(events->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(events->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(events->verticalHeader()->isHidden());
    auto* ipcs = window_->findChild<QTreeView*>("ipcInfoTreeView");
    QCOMPARE(ipcs->selectionMode(), QAbstractItemView::MultiSelection);
    QCOMPARE(ipcs->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!window_->findChild<QTreeView*>("sdCardInfoTreeView")->isHeaderHidden());
    QVERIFY(window_->findChild<QWidget*>("videoWidget")->styleSheet().contains("background-color: #acacac;"));
  }

  void constructorStartState() {
    const QDate today = QDate::currentDate();
    QCOMPARE(window_->findChild<QDateEdit*>("dateEdit4Playback")->date(), today);
    QCOMPARE(window_->findChild<QDateEdit*>("date4SearchYear")->date(), today);

    // The position fields take integers only, signed ones included.
    for (const char* name : {"lineEditDateX", "lineEditDateY", "lineEditWeekX", "lineEditWeekY"}) {
      // keyClicks types one character at a time, so the "a" is refused on its own and the digits
      // around it stay: "-12a3" ends as "-123". The field is cleared first so that old text cannot
      // mix in.
      auto* edit = window_->findChild<QLineEdit*>(name);
      edit->clear();
      QTest::keyClicks(edit, "-12a3");
      QCOMPARE(edit->text(), QString("-123"));
    }

    struct Model {
      const char* view;
      QStringList headers;
    };
    // An empty header list means the model has no columns at all at the start, not that its
    // headers are blank.
    const Model models[] = {
        {"regionTreeView", {}},
        {"deviceTreeView", {}},
        {"ipcInfoTreeView", {}},
        {"sdCardInfoTreeView", {}},
        {"playbackDateListView", {}},
        {"playbackEventTableView", {"开始时间", "结束时间", "录像类型", "存储类型", "存储名称", "存储索引"}},
        {"tableViewPreset", {"预置点ID", "预置点名称", "是否只读"}},
        {"discoverTreeView", {}},
        {"osdTableView", {"X坐标", "Y坐标", "是否显示", "显示的内容", "名称", "是否联动", "对齐方式"}},
    };
    for (const Model& expected : models) {
      auto* view = window_->findChild<QAbstractItemView*>(expected.view);
      auto* model = qobject_cast<QStandardItemModel*>(view->model());
      // The view must be the model's parent, so that deleting the window frees the model along
      // with the view.
      QVERIFY2(model != nullptr && model->parent() == view, expected.view);
      QCOMPARE(model->rowCount(), 0);
      QStringList headers;
      for (int column = 0; column < model->columnCount(); ++column) {
        headers << model->horizontalHeaderItem(column)->text();
      }
      QCOMPARE(headers, expected.headers);
    }
    auto* osd = window_->findChild<QTableView*>("osdTableView");
    QCOMPARE(osd->columnWidth(0), 40);
    QCOMPARE(osd->columnWidth(1), 40);

    // The stream kinds exclude each other.
    auto* preview = window_->findChild<QRadioButton*>("radioPreview");
    auto* playback = window_->findChild<QRadioButton*>("radioPlayback");
    // Preview is clicked first so that it is checked, and the second click has something to undo.
    preview->click();
    playback->click();
    QVERIFY(playback->isChecked() && !preview->isChecked());
  }

  // Every caption, placeholder, choice of a box and tab text shows whole at the font the
  // window draws it with: each page of the tab widget in turn, so that its
  // layouts have run.
  void everyTextShowsWhole() {
    // Measures each text with the widget's own font against the room its style leaves for it.
    // Findings are collected in one list, so a single failure names them all.
    auto* tabs = window_->findChild<QTabWidget*>("tabWidget");
    QSet<QString> statedCut;
    for (const QString& line : QString::fromUtf8(kFormTable).split('\n', Qt::SkipEmptyParts)) {
      // A row with the word "cut" among its settings admits that its text does not fit, and that
      // widget is left out below.
      if (line.section('|', 5).split(' ').contains("cut")) statedCut.insert(line.section('|', 0, 0));
    }
    QStringList cut;
    for (int page = 0; page < tabs->count(); ++page) {
      tabs->setCurrentIndex(page);
      // Lets the event loop run so that the new page is laid out before it is measured.
      QTest::qWait(50);
      for (QWidget* widget : window_->findChildren<QWidget*>()) {
        // Widgets on the other pages are not visible now and get their turn later. Those outside
        // the tab widget are measured again on each page, so one of them can be listed several
        // times.
        if (!widget->isVisible() || statedCut.contains(widget->objectName())) continue;
        const QString where = widget->objectName() + ": ";
        const QFontMetrics metrics = widget->fontMetrics();
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
          // The widgets' initStyleOption is protected, so here and in the branches below the
          // option is filled by hand with the fields the style's answer depends on.
          QStyleOptionButton option;
          option.initFrom(button);
          option.text = button->text();
          const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
          if (metrics.horizontalAdvance(button->text()) > room.width()) cut << where + button->text();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
          // A label that wraps may run over several lines, so its full width on one line says
          // nothing.
          if (!label->text().isEmpty() && !label->wordWrap() &&
              metrics.horizontalAdvance(label->text()) > label->contentsRect().width()) {
            cut << where + label->text();
          }
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
          if (edit->placeholderText().isEmpty()) continue;
          QStyleOptionFrame option;
          option.initFrom(edit);
          // initFrom does not set the frame width. Left at 0 it would make the room look wider
          // than it is by the frame on both sides.
          option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
          const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
          // The line edit keeps a margin of 2 pixels inside its contents.
          const int room = contents.width() - edit->textMargins().left() - edit->textMargins().right() - 4;
          if (metrics.horizontalAdvance(edit->placeholderText()) > room) cut << where + edit->placeholderText();
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
          // Each choice, once chosen, shows whole in the box's text field.
          QStyleOptionComboBox option;
          option.initFrom(box);
          option.editable = box->isEditable();
          const QRect field =
              box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
          for (int i = 0; i < box->count(); ++i) {
            if (metrics.horizontalAdvance(box->itemText(i)) > field.width()) cut << where + box->itemText(i);
          }
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
          QStyleOptionGroupBox option;
          option.initFrom(group);
          option.text = group->title();
          option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
          const QRect title =
              group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
          // Both right() values are the last pixel inside the rect, so a title ending exactly on
          // the group's edge still passes.
          if (!group->title().isEmpty() && title.right() > group->rect().right()) cut << where + group->title();
        }
      }
    }
    QVERIFY2(cut.isEmpty(), qpr(cut.join("; ")));

    // All seven tabs inside the bar, none elided, no scroll buttons.
    QTabBar* bar = tabs->tabBar();
    QCOMPARE(bar->elideMode(), Qt::ElideNone);
    QVERIFY(!bar->usesScrollButtons());
    for (QToolButton* scroll : bar->findChildren<QToolButton*>()) QVERIFY(!scroll->isVisible());
    for (int i = 0; i < bar->count(); ++i) {
      const QRect tab = bar->tabRect(i);
      // right() is the last pixel of the tab: in a bar 400 wide, 399 is the furthest that passes.
      QVERIFY2(tab.left() >= 0 && tab.right() < bar->width(), qpr(bar->tabText(i) + " outside the bar"));
      QVERIFY2(bar->fontMetrics().horizontalAdvance(bar->tabText(i)) <= tab.width(), qpr(bar->tabText(i)));
    }
    QVERIFY(bar->width() <= tabs->width());
  }

  // The day field shows the Chinese short date by default; the year field
  // keeps its own format.
  void datesInTheChineseShortFormat() {
    auto* day = window_->findChild<QDateEdit*>("dateEdit4Playback");
    QCOMPARE(QLocale().name(), QString("zh_CN"));
    QCOMPARE(day->displayFormat(), QLocale(QLocale::Chinese, QLocale::China).dateFormat(QLocale::ShortFormat));
    day->setDate(QDate(2024, 1, 1));
    // The fixed date pins the visible form, without leading zeros; the comparison with QLocale's
    // pattern alone would accept whatever that pattern is.
    QCOMPARE(day->text(), QString("2024/1/1"));
    QCOMPARE(window_->findChild<QDateEdit*>("date4SearchYear")->text(), QString::number(QDate::currentDate().year()));
  }

  // Buttons that need a selected entry send nothing without one: the
  // labels they clear stay as they were, with no answer to fill them.
  void buttonsWithoutSelectionSendNothing() {
    for (const char* name :
         {"editRegionBtn", "deleteRegionBtn", "getRegionAncestorBtn", "batchGetRegionAncestorBtn",
          "getPagedRegionChildrenBtn", "getChannelDeviceListBtn", "modifyDeviceNameBtn", "deleteDeviceBtn",
          "rebootDeviceBtn", "moveDeviceToRegionBtn", "getDeviceCapBtn", "getDeviceDetailBtn"}) {
      window_->findChild<QPushButton*>(name)->click();
    }
    // Gives an answer time to arrive: had a click sent a request, its result could fill the labels
    // read below.
    QTest::qWait(300);
    for (const char* name : {"labelLastRegionOp", "labelRegionOpEC", "labelLastDeviceOp", "labelDeviceOpEC"}) {
      QVERIFY2(window_->findChild<QLabel*>(name)->text().isEmpty(), name);
    }
    for (const char* name : {"labelDeviceModel", "labelDeviceMac", "labelDeviceIP"}) {
      QCOMPARE(window_->findChild<QLabel*>(name)->text(), QString("未选择设备"));
    }
  }

  // The NVR panel's value labels name a missing selection, from the start,
  // when the current entry goes and when the tree is cleared; an entry made
  // current clears that text for the answers to fill.
  void nvrPanelNamesAMissingSelection() {
    const char* const names[] = {"labelDeviceModel", "labelDeviceMac", "labelDeviceIP", "labelChannelQrCode"};
    // True only when all four labels read exactly the given text.
    auto labelsRead = [&](const QString& text) {
      for (const char* name : names) {
        if (window_->findChild<QLabel*>(name)->text() != text) return false;
      }
      return true;
    };
    auto* tree = window_->findChild<QTreeView*>("deviceTreeView");
    auto* devices = qobject_cast<QStandardItemModel*>(tree->model());
    QVERIFY(labelsRead("未选择设备"));
    // The model takes ownership of the item, so the clear() further down frees it.
    devices->appendRow(new QStandardItem("camera"));
    tree->setCurrentIndex(devices->index(0, 0));
    QVERIFY(labelsRead(""));
    // Plays the part of an answer that filled the label, so the next check shows real content
    // being replaced.
    window_->findChild<QLabel*>("labelDeviceModel")->setText("ZC-100");
    tree->setCurrentIndex(QModelIndex());
    QVERIFY(labelsRead("未选择设备"));
    // Made current again so that the labels are empty; otherwise they would already hold the
    // expected text and the clear would prove nothing.
    tree->setCurrentIndex(devices->index(0, 0));
    // Clearing resets the model, and the selection model then drops its current entry without a
    // currentChanged signal, so this case is separate from setting an invalid index.
    devices->clear();
    QVERIFY(labelsRead("未选择设备"));
  }

 private:
  // The bytes live in one static buffer that the next call overwrites, so use the result at once
  // and never hold two of them in one statement.
  static const char* qpr(const QString& text) {
    static QByteArray keep;
    keep = text.toUtf8();
    return keep.constData();
  }

  ZELCloudSDKDemo* window_ = nullptr;
};

// With Qt Widgets in use this macro creates the QApplication that must exist before any widget is
// built.
QTEST_MAIN(MainWindowFormTest)
#include "main_window_form_test.moc"
