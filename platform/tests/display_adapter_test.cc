/*
 * Checks AMD detection in three stages: the rule on given vendor ids and labels, the scan over a
 * made-up device tree in a temporary directory, and the override of the machine-wide answer.
 */
#include "platform/display_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace vutil::platform {
namespace {

void writeDevice(const std::filesystem::path& root, const char* name, const char* cls, const char* vendor,
                 const char* label) {
  std::filesystem::create_directories(root / name);
  std::ofstream(root / name / "class") << cls << "\n";
  std::ofstream(root / name / "vendor") << vendor << "\n";
  // A null label leaves the file out altogether, so the scan also meets devices without one.
  if (label != nullptr) std::ofstream(root / name / "label") << label << "\n";
}

TEST(DisplayAdapter, ScanFindsAmdDisplayControllersOnly) {
  EXPECT_TRUE(IsAmdAdapter(0x1002, ""));
  EXPECT_TRUE(IsAmdAdapter(0x1022, ""));
  EXPECT_TRUE(IsAmdAdapter(0x8086, "Radeon by amd"));
  EXPECT_FALSE(IsAmdAdapter(0x10de, "NVIDIA"));

  zeltest::ScopedTempDir dir;
  const auto root = dir.path();
  writeDevice(root, "0000:00:01.0", "0x060400", "0x1022", nullptr);  // an AMD bridge, not a display
  writeDevice(root, "0000:00:02.0", "0x030000", "0x8086", "Intel UHD");
  // Each device meets only half the rule: the bridge has an AMD vendor but no display class, the
  // display controller a vendor that is not AMD.
  EXPECT_FALSE(ScanForAmdDisplayAdapter(root.string()));
  writeDevice(root, "0000:01:00.0", "0x030000", "0x1002", nullptr);
  EXPECT_TRUE(ScanForAmdDisplayAdapter(root.string()));
  EXPECT_FALSE(ScanForAmdDisplayAdapter((root / "missing").string()));

  // 1 and 0 force the answer, so these checks do not depend on the machine's real adapters.
  SetDisplayAdapterOverride(1);
  EXPECT_TRUE(HasAmdDisplayAdapter());
  SetDisplayAdapterOverride(0);
  EXPECT_FALSE(HasAmdDisplayAdapter());
  SetDisplayAdapterOverride(-1);
}

}  // namespace
}  // namespace vutil::platform
