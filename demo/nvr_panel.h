// The NVR panel of the main window: an NVR's search for cameras and the
// polling of what it found, adding cameras to it, a channel's unbinding and
// QR code, and the project's device counts, all in the camera tree.
//
// Threads: GUI thread only; answers are handed over by the window's device
// result slot while the library thread waits.
//
// Ownership: belongs to the window (a Qt child) and borrows its form,
// models and library instance. The polling timer is this object's, so it
// stops with the window.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

#include "ZELCloudSDK.h"
#include "demo/request_bridge.h"
#include "ui_zel_cloud_sdk_demo.h"

class QStandardItemModel;
class QWidget;

class NvrPanel : public QObject {
  Q_OBJECT

 public:
  using ContextMaker = std::function<std::unique_ptr<RequestContext>(SDKOperationGroup)>;
  // Runs poll once, delayMs from now, on the GUI thread. The panel's own
  // uses a single-shot Qt timer owned by the panel; tests put a clock of
  // their own in its place and decide when the time has come.
  using PollTimer = std::function<void(int delayMs, std::function<void()> poll)>;

  // A search that is still running is asked again every pollIntervalMs,
  // at most maxPolls times.
  NvrPanel(QWidget* window, Ui_ZELCloudSDKDemo& ui, ZELSDKInstance* instance, QStandardItemModel* ipcModel,
           ContextMaker makeContext, int pollIntervalMs = 1000, int maxPolls = 120);

  // Replaces the timer of later polls (tests only).
  void SetPollTimer(PollTimer timer) { pollTimer_ = std::move(timer); }

  // False when sender is not one of the panel's buttons.
  bool HandleClick(QObject* sender);
  // False when operation is not one of the panel's.
  bool OnAnswer(const ZELSDKResponse& response, int operation);

 private:
  void requestNotAddedIpcs();
  void showNotAdded(const ZELSDKNotAddedIpcResult& result);
  void showAddResults(const ZELSDKList& failures);
  void showOverview(const ZELSDKApplicationOverview& overview);
  // With no entry of the device tree current, the detail and QR code
  // labels say so instead of standing empty beside their captions; the
  // first entry made current clears that text.
  void showSelectionState();

  QWidget* window_;
  Ui_ZELCloudSDKDemo& ui_;
  ZELSDKInstance* instance_;
  QStandardItemModel* ipcModel_;
  ContextMaker makeContext_;
  const int pollIntervalMs_;
  const int maxPolls_;
  PollTimer pollTimer_;
  // The NVR whose search is being polled, and which search it is: a new
  // search makes the older one's pending poll stale.
  QByteArray pollQrCode_;
  QByteArray pollMac_;
  int polls_ = 0;
  unsigned search_ = 0;
};
