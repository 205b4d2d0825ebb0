#include "demo/form_fit.h"

#include <QComboBox>
#include <QFont>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>

#include "ui_zel_cloud_sdk_demo.h"

namespace {

// The tightest margins and gaps that still keep the rows apart.
constexpr int kRowSpacing = 3;
constexpr int kPanelMargin = 6;

// The width at which a line edit shows its whole placeholder.
int placeholderWidth(const QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  const QMargins text = edit->textMargins();
  // The line edit keeps 2 pixels free on either side of its text.
  const int inner = edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + text.left() + text.right() + 4;
  return edit->style()
      ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, edit->fontMetrics().height()), edit)
      .width();
}

// Applies pointSize to the panel and sizes every row to it; true when the
// rows need no more than the panel's width.
bool fitRegionRows(QWidget* panel, QGridLayout* grid, double pointSize) {
  panel->setStyleSheet(QStringLiteral("font-size:%1pt;").arg(pointSize));
  for (QPushButton* button : panel->findChildren<QPushButton*>()) {
    button->ensurePolished();
    button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
  }
  for (QLineEdit* edit : panel->findChildren<QLineEdit*>()) {
    edit->ensurePolished();
    edit->setMinimumWidth(edit->placeholderText().isEmpty() ? 0 : placeholderWidth(edit));
  }
  grid->invalidate();
  return grid->minimumSize().width() <= panel->width();
}

void fitRegionPanel(Ui_ZELCloudSDKDemo& ui) {
  QGridLayout* grid = ui.gridLayout_region;
  grid->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  grid->setSpacing(kRowSpacing);
  for (QLayout* row : ui.regionGroup->findChildren<QLayout*>()) row->setSpacing(kRowSpacing);
  // The largest size that fits; the smallest one is kept even if it does not.
  for (double size : {9.0, 8.5, 8.0}) {
    if (fitRegionRows(ui.regionGroup, grid, size)) break;
  }
}

// The play settings' boxes get the width their longest choice needs; the
// panel's stated width has room for it once its margins and gap are the
// tightest ones, taken from the captions beside the boxes.
void fitPlaySettings(Ui_ZELCloudSDKDemo& ui) {
  QGridLayout* grid = ui.gridLayout_playSettings;
  const QMargins margins = grid->contentsMargins();
  grid->setContentsMargins(kPanelMargin, margins.top(), kPanelMargin, margins.bottom());
  grid->setHorizontalSpacing(kRowSpacing);
  for (QComboBox* box : {ui.comboBoxDecodeMode, ui.resolutionComboBox}) {
    box->ensurePolished();
    box->setMinimumWidth(box->minimumSizeHint().width());
  }
}

}  // namespace

void useWindowLocale() {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  // The style sheet names a family this platform does not have; the closest
  // in metrics keeps the form's stated widths wide enough for their texts.
  if (QFont::substitutes(QStringLiteral("Microsoft YaHei")).isEmpty()) {
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"));
  }
}

void fitForm(Ui_ZELCloudSDKDemo& ui) {
  fitRegionPanel(ui);
  fitPlaySettings(ui);
  // Seven short tabs fit the page width once their padding is smaller;
  // scrolling or eliding would hide the page names.
  QTabBar* bar = ui.tabWidget->tabBar();
  bar->setUsesScrollButtons(false);
  bar->setElideMode(Qt::ElideNone);
  bar->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 5px; }"));
}
