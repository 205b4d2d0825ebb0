#include "foundation/open_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vutil {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OpenOutputFile, TruncatesARegularFileAndRefusesEverythingElse) {
  zeltest::ScopedTempDir dir;
  const fs::path file = dir.path() / "a.bin";
  std::ofstream(file) << "old contents";
  OutputFile out = openOutputFile(file.string());
  ASSERT_GE(out.fd, 0);
  EXPECT_EQ(fcntl(out.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(writeAll(out.fd, "new", 3), 0);
  close(out.fd);
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(openOutputFile(file.string(), true).error, EEXIST);

  // A FIFO nobody reads: refused at once, not waited on.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(openOutputFile(fifo.string()).fd, -1);
  // A symlink is never followed; its target keeps its bytes.
  const fs::path link = dir.path() / "link";
  fs::create_symlink(file, link);
  EXPECT_EQ(openOutputFile(link.string()).error, ELOOP);
  EXPECT_EQ(contents(file), "new");
  // A device.
  EXPECT_EQ(openOutputFile("/dev/null").fd, -1);
  EXPECT_EQ(openOutputFile("").fd, -1);
}

TEST(OpenOutputFile, RemoveOwnFileLeavesAReplacement) {
  zeltest::ScopedTempDir dir;
  const fs::path file = dir.path() / "rec.ts";
  OutputFile out = openOutputFile(file.string());
  ASSERT_GE(out.fd, 0);
  close(out.fd);
  // Someone moves it away and puts another file in its place: that one
  // stays. (Moved, not deleted, so the inode number is not reused.)
  fs::rename(file, dir.path() / "moved.ts");
  std::ofstream(file) << "other";
  EXPECT_FALSE(removeOwnFile(file.string(), out));
  EXPECT_TRUE(fs::exists(file));
  OutputFile mine = openOutputFile(file.string());
  ASSERT_GE(mine.fd, 0);
  close(mine.fd);
  EXPECT_TRUE(removeOwnFile(file.string(), mine));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vutil
