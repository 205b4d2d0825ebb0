// The GL warm-up an instance starts, under Xvfb against the simulated world
// (cloud, relay and the streaming device): an instance destroyed at once
// waits for it, a process that does so and exits exits cleanly, and a live
// start after it shows its picture in an X window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "media/render/gl_warm_up.h"
#include "sdk/bench/sim_world_rig.h"
#include "sdk/include/ZELCloudSDK.h"
#include "tests/support/mesa_gl.h"
#include "tests/support/test_support.h"

// Last: Xlib's macros (Status, None) would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Set for the test's own program run again as a child, which creates and
// destroys instances at once and exits.
constexpr char kChild[] = "ZEL_TEST_WARM_UP_CHILD";
constexpr int kInstances = 10;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr char kQrCode[] = "SIMQR000000000001";

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  bool urlArrived = false;
  int32_t urlCode = 1;
  std::string url;
  bool failed = false;
};

void onUrl(void* userData, ZELSDKResponse* response) {
  auto* seen = static_cast<Seen*>(userData);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->urlCode = response->code;
  if (response->code == 0 && response->data != nullptr) seen->url = static_cast<const char*>(response->data);
  seen->urlArrived = true;
  seen->changed.notify_all();
}

void onPlayState(int32_t state, int32_t, int32_t, ZELSDKPlayerHandle*, void* context) {
  auto* seen = static_cast<Seen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  if (state == ZELSDK_PLAY_STATE_FAILED || state == ZELSDK_PLAY_STATE_FINISHED) seen->failed = true;
  seen->changed.notify_all();
}

// Whether a strip across the window's middle, which every bar of the
// device's test picture crosses, shows anything but black.
bool showsPicture(Display* display, Window window) {
  XImage* strip = XGetImage(display, window, 0, kHeight / 3, kWidth, 2, AllPlanes, ZPixmap);
  if (strip == nullptr) return false;
  bool lit = false;
  for (int x = 0; x < kWidth && !lit; x += 8) lit = (XGetPixel(strip, x, 0) & 0xFFFFFF) != 0;
  XDestroyImage(strip);
  return lit;
}

std::string ownProgram() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string currentTestFilter() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

TEST(InstanceGlWarmUp, IsJoinedByDestroyAndAtExitAndAStartAfterItShowsItsPicture) {
  // Before the first EGL call, so that what Mesa keeps until exit is
  // reported under its own names, which the leak suppressions match.
  zeltest::keepMesaLoaded();
  const bool child = std::getenv(kChild) != nullptr;
  std::unique_ptr<vsdk::bench::SimWorldRig> rig;
  if (!child) {
    rig = std::make_unique<vsdk::bench::SimWorldRig>(kWidth, kHeight);
    ASSERT_EQ(rig->problem, "");
  }
  ASSERT_FALSE(vmedia::render::glWarmedUp());
  for (int i = 0; i < kInstances; ++i) {
    ZELSDKInstance* instance = ZELSDKCreateInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(ZELSDKDestroyInstance(instance), 0);
    // The first destroy, right after its creation, waited for the whole
    // warm-up; the later ones start none. (The child only has to exit
    // cleanly: on a loaded host it may find no X server to warm up on.)
    if (!child) {
      ASSERT_TRUE(vmedia::render::glWarmedUp()) << "after destroy " << i;
    }
  }
  // The same in a process of its own that exits right after, while Mesa's
  // libraries and LLVM hold everything the warm-up made: it must end with
  // status 0, not a crash in an exit handler.
  if (child) std::exit(testing::Test::HasFailure() ? 1 : 0);
  std::string output;
  EXPECT_EQ(zeltest::runCommand(std::string(kChild) + "=1 " + zeltest::shellQuoted(ownProgram()) +
                                    " --gtest_filter=" + currentTestFilter(),
                                &output),
            0)
      << output;

  Display* x = rig->display;
  Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(ZELSDKSetAKSK(instance, rig->accessKey.c_str(), rig->secretKey.c_str()), 0);
  Seen seen;
  ZELSDKCallback callback{};
  callback.function = onUrl;
  callback.userData = &seen;
  ASSERT_GT(ZELSDKGetStreamRequestUrl(instance, callback, kQrCode, "", "video", 2, 1), 0);
  {
    std::unique_lock<std::mutex> lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.urlArrived; }));
    ASSERT_EQ(seen.urlCode, 0);
  }
  ZELSDKPlayerHandle* player = ZELSDKCreatePlayer(instance, kQrCode, "", 1, 0);
  ASSERT_NE(player, nullptr);
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayState = onPlayState;
  ZELSDKPlayerSetCallbackContext(player, callbacks, &seen);
  ZELSDKPlayerStartPlay(player, seen.url.c_str(), "1.3", "1.0", 2,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
  EXPECT_TRUE(zeltest::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.failed || showsPicture(x, window);
      },
      30000));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_FALSE(seen.failed);
  }
  EXPECT_TRUE(showsPicture(x, window));
  ZELSDKPlayerStopPlay(player);
  ZELSDKDestroyPlayer(player);
  EXPECT_EQ(ZELSDKDestroyInstance(instance), 0);
  XDestroyWindow(x, window);
}

}  // namespace
