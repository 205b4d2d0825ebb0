// Closes the demo window while the simulated platform's answer to one of
// its requests is held back, then ends the process. Prints "closing" just
// before the window goes; the test that runs it times the rest.
//
//   demo_close_probe release   the held answer is let through after the
//                              close, so it reaches the closed window's gate
//   demo_close_probe keep      the answer is still pending when the
//                              process ends
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

#include "demo/tests/answer_relay.h"
#include "demo/tests/sim_cloud_process.h"
#include "demo/tests/tour_steps.h"
#include "demo/zel_cloud_sdk_demo.h"

using tourSteps::waitUntil;

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const bool keep = argc > 1 && QByteArray(argv[1]) == "keep";
  const int platformPort = SimCloudProcess::freeLoopbackPort();
  SimCloudProcess sim(ZEL_DEMO_WORLD, platformPort);
  if (!sim.ready()) {
    std::fprintf(stderr, "%s\n", qPrintable(sim.error()));
    return 2;
  }
  // Kept alive to the very end in "keep" mode, so the held answer never
  // arrives while the process is still running.
  auto* relay = new AnswerRelay(SimCloudProcess::builtinPort(), platformPort);
  if (!relay->listening()) {
    std::fprintf(stderr, "the built-in endpoint port is taken\n");
    return 2;
  }

  auto* window = new ZELCloudSDKDemo;
  window->show();
  window->findChild<QLineEdit*>("editAK")->setText("demo-access-key");
  window->findChild<QLineEdit*>("editSK")->setText("demo-secret-key");
  window->findChild<QPushButton*>("btnSetAKSK")->click();
  auto* code = window->findChild<QLabel*>("labelRegionOpEC");
  // One answered request first: the relay and the keys work.
  window->findChild<QLineEdit*>("getRegionByNameLikeEdit")->setText("Site 00");
  window->findChild<QPushButton*>("getRegionByNameLikeBtn")->click();
  if (!waitUntil([&] { return !code->text().isEmpty(); }, 35000)) {
    std::fprintf(stderr, "no first answer\n");
    return 3;
  }
  std::printf("first answer %s\n", qPrintable(code->text()));

  relay->Hold();
  const int64_t before = relay->BytesToPlatform();
  window->findChild<QPushButton*>("getPagedRootRegionsBtn")->click();
  if (!waitUntil([&] { return relay->BytesToPlatform() > before; }, 10000)) {
    std::fprintf(stderr, "the request did not leave\n");
    return 3;
  }
  // Give the platform time to answer into the held connection.
  waitUntil([] { return false; }, 500);
  const bool answered = !code->text().isEmpty();
  std::printf("closing (answered before close: %d)\n", answered ? 1 : 0);
  std::fflush(stdout);
  delete window;
  std::printf("closed\n");
  std::fflush(stdout);
  if (!keep) {
    relay->Release();
    // The answer now reaches the library, whose callback meets the closed
    // gate while this process still runs.
    waitUntil([] { return false; }, 1500);
    delete relay;
  }
  return answered ? 4 : 0;
}
