// The alarm panel and the data-statistics labels.
#include "demo/config_panels.h"

#include <QCheckBox>
#include <vector>

#include "demo/config_panels_support.h"

using namespace configPanels;

namespace {

// The message shown above this limit spells out the 10 itself, so the two have to change together.
constexpr int kMaxAlarmTypes = 10;

}  // namespace

bool ConfigPanels::HandleAlarmClick(QObject* sender) {
  // Foreign senders are turned away before the labels are cleared and a context is made. From here
  // on the result is true even if nothing is sent, because the click belongs to this panel.
  if (sender != ui_.alarmManualBtn && sender != ui_.setByAlarmTypeBtn && sender != ui_.setAlarmInputBtn &&
      sender != ui_.setAlarmOutputBtn) {
    return false;
  }
  ui_.labelLastDeviceConfigOp->clear();
  ui_.labelDeviceConfigOpEC->clear();
  auto context = makeContext_(kAlarmOperation);
  const QModelIndex entry = ui_.deviceTreeView->currentIndex();
  // Returning early frees the context, which is still owned by the local pointer until a send
  // hands it over.
  if (!entry.isValid()) return true;
  const int enable = ui_.checkBoxAlarmEnable->isChecked() ? 1 : 0;
  const ZELSDKVideoDeviceID device = videoDevice(deviceTree::ownAddress(entry));
  if (sender == ui_.alarmManualBtn) {
    // The manual alarm uses the entry's effective address, the other buttons its own address. The
    // local copy must live through the call, since constData() points into its byte arrays.
    const deviceTree::DeviceAddress address = deviceTree::effectiveAddress(entry);
    context->operation = 0;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, ZELSDKTriggerManualAlarm(instance_, cb, address.qrCode.constData(), address.mac.constData(),
                                           address.channel, ui_.comboBoxAlarmAction->currentIndex()));
  } else if (sender == ui_.setByAlarmTypeBtn) {
    // Each number is both the suffix of a check box name and the value sent: 18 looks for
    // checkBoxAlarmType18. A number without a box in the form is skipped.
    static constexpr int kTypes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 20, 22, 23, 29, 40};
    std::vector<int> chosen;
    for (int type : kTypes) {
      const auto* box = ui_.groupBoxAlarmType->findChild<QCheckBox*>(QString("checkBoxAlarmType%1").arg(type));
      if (box != nullptr && box->isChecked()) chosen.push_back(type);
    }
    if (chosen.empty()) {
      ui_.labelAlarm->setText("please choose alarm type!");
      return true;
    }
    // The table has 18 types, so more than the limit can be ticked: 10 pass, 11 are refused.
    if (chosen.size() > kMaxAlarmTypes) {
      ui_.labelAlarm->setText("no more than 10 alarm type!");
      return true;
    }
    context->operation = 1;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context,
         ZELSDKSetEnableByAlarmType(instance_, cb, &device, 1, chosen.data(), static_cast<int>(chosen.size()), enable));
  } else {
    const bool input = sender == ui_.setAlarmInputBtn;
    // The operation is stored before the call, because the answer may arrive from the library's
    // thread as soon as the request is out.
    context->operation = input ? 2 : 3;
    const ZELSDKCallback cb = requestCallbackPair(context.get());
    send(context, input ? ZELSDKSetAlarmInputEnable(instance_, cb, &device, 1, enable)
                        : ZELSDKSetAlarmOutputEnable(instance_, cb, &device, 1, enable));
  }
  return true;
}

void ConfigPanels::OnAlarmAnswer(const ZELSDKResponse& response, int operation) {
  ui_.labelLastDeviceConfigOp->setText(QString::number(operation));
  ui_.labelDeviceConfigOpEC->setText(QString::number(response.code));
}

// 1572864 bytes show as "1.50M". A rate switches to M/s strictly above 1048576, so exactly that
// rate still shows as "1024.0K/s".
void ConfigPanels::SetDataStatistics(long long receivedBytes, double bytesPerSecond) {
  constexpr double kKi = 1024.0;
  constexpr double kMi = 1024.0 * 1024.0;
  ui_.labelDataLength->setText(QString::number(static_cast<double>(receivedBytes) / kMi, 'f', 2) + "M");
  ui_.labelRateOfData->setText(bytesPerSecond > kMi ? QString::number(bytesPerSecond / kMi, 'f', 2) + "M/s"
                                                    : QString::number(bytesPerSecond / kKi, 'f', 1) + "K/s");
}
