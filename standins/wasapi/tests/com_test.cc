// The COM layer: counted initialisation per thread and the class table,
// over the class the loopback stand-in registers.
#include <gtest/gtest.h>

#include <thread>

#include "standins/com/com.h"
#include "standins/wasapi/wasapi_loopback.h"

namespace vutil::platform {
namespace {

TEST(ComTest, InitialisationIsCountedPerThread) {
  const int before = comInitCount();
  EXPECT_EQ(CoInitialize(), before == 0 ? S_OK : S_FALSE);
  EXPECT_EQ(CoInitialize(), S_FALSE);
  EXPECT_EQ(comInitCount(), before + 2);
  std::thread([] {
    EXPECT_EQ(comInitCount(), 0);
    void* out = nullptr;
    // A thread that did not initialise COM is refused, as on Windows.
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &out), S_OK);
    ASSERT_NE(out, nullptr);
    static_cast<IMMDeviceEnumerator*>(out)->Release();
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IAudioClient, &out), E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(Guid{1, 2, 3, {}}, nullptr, CLSCTX_ALL, IID_IAudioClient, &out), REGDB_E_CLASSNOTREG);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(comInitCount(), before);
}

}  // namespace
}  // namespace vutil::platform
