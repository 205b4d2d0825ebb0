// Closes the demo window while a live view of the simulated world's camera
// plays, as a user closes it, then reports the library handles the window
// left behind and ends with status 0 only when it left none.
//
//   demo_live_close_probe      (ZELSIM_ACCESS_KEY, ZELSIM_SECRET_KEY set)
//
// Prints the tour's first two lines, "closing" just before the close and
// "closed: players N instances M" (the handles made and not destroyed)
// once the window is gone.
#include <QApplication>
#include <QTimer>

#include <dlfcn.h>

#include <atomic>

#include "demo/tests/player_call_log.h"
#include "demo/tests/tour_steps.h"

namespace {

std::atomic<int> liveInstances{0};

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The window's instance calls, counted on their way to the library.
extern "C" {

ZELSDKInstance* ZELSDKCreateInstance(void) {
  ZELSDKInstance* instance = real<decltype(&ZELSDKCreateInstance)>("ZELSDKCreateInstance")();
  if (instance != nullptr) ++liveInstances;
  return instance;
}

int32_t ZELSDKDestroyInstance(ZELSDKInstance* instance) {
  if (instance != nullptr) --liveInstances;
  return real<decltype(&ZELSDKDestroyInstance)>("ZELSDKDestroyInstance")(instance);
}

}  // extern "C"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const char* accessKey = std::getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = std::getenv("ZELSIM_SECRET_KEY");
  if (accessKey == nullptr || secretKey == nullptr) {
    std::fprintf(stderr, "usage: ZELSIM_ACCESS_KEY=.. ZELSIM_SECRET_KEY=.. demo_live_close_probe\n");
    return 2;
  }
  {
    // As in the demo's own main: the window outlives the event loop, which
    // ends when the window is closed.
    ZELCloudSDKDemo window;
    window.show();
    tourSteps::waitUntil([&] { return window.isVisible(); }, 5000);
    tourSteps::Tour tour(&window);
    tour.selectFrontGate(accessKey, secretKey);
    tour.liveView();
    if (playerCallLog::LiveHandles() != 1) tourSteps::fail("the live view runs on no player of the window's");
    tourSteps::step("closing");
    QTimer::singleShot(0, &window, &QWidget::close);
    application.exec();
  }
  const int players = playerCallLog::LiveHandles();
  const int instances = liveInstances.load();
  std::printf("closed: players %d instances %d\n", players, instances);
  std::fflush(stdout);
  return players == 0 && instances == 0 ? 0 : 1;
}
