/*
 * Exercises a file writer that drains a ring buffer from its own thread, checking return codes,
 * callbacks and the bytes that end up on disk. A typical test fills a buffer, opens a file, starts
 * the writer and then closes it, after which the recorder and the file must agree. Errors arrive
 * asynchronously, so tests wait for them before closing. Limits and mounts that would disturb
 * other tests are set up in a forked child, which reports back as a string. The folder-creating
 * helper is tested at the end on its own.
 */
#include "foundation/async_file.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/tests/async_file_recorder.h"
#include "tests/support/private_mount.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

using container::SystemBuffer;

// The bytes must fit in the capacity. Write is expected to return false when it takes the data,
// the reverse of Allocate's true.
std::shared_ptr<SystemBuffer> filledBuffer(int capacity, const std::string& bytes) {
  auto buffer = std::make_shared<SystemBuffer>();
  EXPECT_TRUE(buffer->Allocate(capacity));
  EXPECT_FALSE(buffer->Write(bytes.data(), static_cast<int>(bytes.size())));
  return buffer;
}

using zeltest::LogCapture;

TEST(AsyncFile, OpenRefusals) {
  zeltest::ScopedTempDir dir;
  AsyncFile file;
  // An empty path and a mode of 0 give -1, while a path the system can't open gives -2. The
  // missing parent folder is not created on the way.
  EXPECT_EQ(file.Open("", kWriteMode), -1);
  EXPECT_EQ(file.Open((dir.path() / "a.bin").string(), 0), -1);
  EXPECT_EQ(file.Open((dir.path() / "missing" / "a.bin").string(), kWriteMode), -2);
  EXPECT_FALSE(fs::exists(dir.path() / "a.bin"));
  // A failed open leaves the object usable.
  EXPECT_EQ(file.Open((dir.path() / "a.bin").string(), kWriteMode), 0);
  EXPECT_EQ(file.Path(), (dir.path() / "a.bin").string());
  EXPECT_EQ(file.Close(), 0);
  // Close forgets the path, so Path() tells whether a file is open.
  EXPECT_EQ(file.Path(), "");
}

TEST(AsyncFile, StartWriteRefusals) {
  zeltest::ScopedTempDir dir;
  const std::string path = (dir.path() / "in.bin").string();
  // Opening for input needs an existing file. The temporary stream closes at the end of this
  // statement, before the path is opened again.
  std::ofstream(path) << "x";
  auto buffer = filledBuffer(64, "abc");

  AsyncFile notOpen;
  EXPECT_EQ(notOpen.StartWrite(buffer), -6);

  AsyncFile inputOnly;
  ASSERT_EQ(inputOnly.Open(path, static_cast<int>(std::ios::in | std::ios::binary)), 0);
  EXPECT_EQ(inputOnly.StartWrite(buffer), -6);
  // A refused start must leave the buffer unconnected, which shows as a null write signal.
  EXPECT_EQ(buffer->WriteSignal(), nullptr);

  AsyncFile output;
  ASSERT_EQ(output.Open((dir.path() / "out.bin").string(), kWriteMode), 0);
  LogCapture log;
  EXPECT_EQ(output.StartWrite(nullptr), -1);
  // The object's address sits between the two texts and changes from run to run, so the line is
  // matched in two parts.
  EXPECT_EQ(log.Count("E/AVSyncFile: [0x"), 1);
  EXPECT_EQ(log.Count("] write buffer is nullptr"), 1);
}

TEST(AsyncFile, SecondStartWriteKeepsTheFirstBuffer) {
  zeltest::ScopedTempDir dir;
  const fs::path path = dir.path() / "out.bin";
  auto first = filledBuffer(64, "first buffer");
  auto second = filledBuffer(64, "second buffer");
  Recorder recorder;
  AsyncFile file;
  file.SetCallbacks(recorder.Callbacks());
  ASSERT_EQ(file.Open(path.string(), kWriteMode), 0);
  ASSERT_EQ(file.StartWrite(first), 0);
  // Starting again returns 0 but has no effect: the second buffer gets no signal and keeps its 13
  // bytes, while the 12 bytes of the first reach the file.
  EXPECT_EQ(file.StartWrite(second), 0);
  EXPECT_EQ(second->WriteSignal(), nullptr);
  EXPECT_NE(first->WriteSignal(), nullptr);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(readFile(path), "first buffer");
  EXPECT_EQ(recorder.finishes(), std::vector<int64_t>{12});
  EXPECT_EQ(second->Size(), 13);
}

TEST(AsyncFile, SecondOpenFailsTheStreamAndTheWriterReportsIt) {
  zeltest::ScopedTempDir dir;
  const fs::path path = dir.path() / "out.bin";
  Recorder recorder;
  AsyncFile file;
  file.SetCallbacks(recorder.Callbacks());
  ASSERT_EQ(file.Open(path.string(), kWriteMode), 0);
  // Opening an object that is already open returns -2 and also spoils its stream. StartWrite still
  // succeeds afterwards, and the failure surfaces through the error callback.
  EXPECT_EQ(file.Open(path.string(), kWriteMode), -2);
  ASSERT_EQ(file.StartWrite(filledBuffer(64, "never written")), 0);
  // Waiting before Close shows that the writer reports the error by itself, without being told to
  // finish.
  EXPECT_TRUE(zeltest::waitFor([&] { return !recorder.errors().empty(); }));
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(recorder.errors(), std::vector<int>{AsyncFile::kStreamFailed});
  EXPECT_TRUE(recorder.finishes().empty());
  EXPECT_EQ(readFile(path), "");
}

TEST(AsyncFile, OpenWhileWritingStopsTheWriter) {
  zeltest::ScopedTempDir dir;
  const fs::path path = dir.path() / "out.bin";
  Recorder recorder;
  AsyncFile file;
  file.SetCallbacks(recorder.Callbacks());
  auto buffer = filledBuffer(64, "before");
  ASSERT_EQ(file.Open(path.string(), kWriteMode), 0);
  ASSERT_EQ(file.StartWrite(buffer), 0);
  // An empty buffer means the writer has taken "before", so the failing Open below can't affect
  // those bytes.
  ASSERT_TRUE(zeltest::waitFor([&] { return buffer->Size() == 0; }));
  EXPECT_EQ(file.Open(path.string(), kWriteMode), -2);
  EXPECT_TRUE(zeltest::waitFor([&] { return !recorder.errors().empty(); }));
  // The buffer still accepts data once its writer has stopped, but "after" never reaches the file.
  EXPECT_FALSE(buffer->Write("after", 5));
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(recorder.errors(), std::vector<int>{AsyncFile::kStreamFailed});
  EXPECT_EQ(readFile(path), "before");
}

// A piece ends at 40960 bytes or at the ring's end, whichever comes first. In the second case
// 65536 - 50000 leaves 15536 bytes before the wrap; the remaining 44464 split into 40960 and 3504.
TEST(AsyncFile, WritesPiecesOfAtMost40960StraightFromTheRing) {
  struct Case {
    int capacity;
    int advance;  // where the ring's positions stand when the data goes in
    int size;
    std::vector<int> pieces;
  };
  const Case cases[] = {
      {0x5E000, 0, 100000, {40960, 40960, 18080}},
      // The data wraps after 15536 bytes: that piece is shorter.
      {65536, 50000, 60000, {15536, 40960, 3504}},
      {65536, 0, 40960, {40960}},
  };
  for (const Case& c : cases) {
    zeltest::ScopedTempDir dir;
    const fs::path path = dir.path() / "rec.ts";
    const std::string bytes = patternBytes(static_cast<size_t>(c.size));
    auto buffer = std::make_shared<SystemBuffer>();
    ASSERT_TRUE(buffer->Allocate(c.capacity));
    const std::string skip(static_cast<size_t>(c.advance), 's');
    // Writing and then consuming filler moves both ring positions forward and leaves the buffer
    // empty, so the real data starts at the chosen offset.
    ASSERT_FALSE(buffer->Write(skip.data(), c.advance));
    ASSERT_FALSE(buffer->Consume(c.advance));
    // All data is in place before the writer starts; otherwise the piece sizes would depend on
    // thread timing.
    ASSERT_FALSE(buffer->Write(bytes.data(), c.size));

    Recorder recorder;
    AsyncFile file;
    file.SetCallbacks(recorder.Callbacks());
    ASSERT_EQ(file.Open(path.string(), kWriteMode), 0);
    ASSERT_EQ(file.StartWrite(buffer), 0);
    // Close returns after the writer has drained the buffer and reported, so the checks below need
    // no waiting.
    EXPECT_EQ(file.Close(), 0);

    EXPECT_EQ(recorder.pieces(), c.pieces) << "capacity " << c.capacity << " advance " << c.advance;
    EXPECT_EQ(recorder.finishes(), std::vector<int64_t>{c.size});
    EXPECT_TRUE(recorder.errors().empty());
    // Comparing inside EXPECT_TRUE keeps up to 100,000 bytes of binary data out of a failure
    // message.
    EXPECT_TRUE(readFile(path) == bytes) << "content differs";
    EXPECT_EQ(buffer->Size(), 0);
    EXPECT_EQ(recorder.threadNames(), std::set<std::string>{"AsyncFileWrite"});
  }
}

TEST(AsyncFile, FullDeviceReportsDiskFull) {
  Recorder recorder;
  AsyncFile file;
  file.SetCallbacks(recorder.Callbacks());
  // On Linux this device opens normally and fails every write with ENOSPC, which gives a full disk
  // without filling one.
  ASSERT_EQ(file.Open("/dev/full", kWriteMode), 0);
  LogCapture log;
  ASSERT_EQ(file.StartWrite(filledBuffer(4096, patternBytes(1000))), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return !recorder.errors().empty(); }));
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(recorder.errors(), std::vector<int>{AsyncFile::kDiskFull});
  EXPECT_TRUE(recorder.finishes().empty());
  EXPECT_TRUE(recorder.pieces().empty());
  EXPECT_EQ(recorder.threadNames(), std::set<std::string>{"AsyncFileWrite"});
  EXPECT_EQ(log.Count("E/AVSyncFile: error:" + std::string(std::strerror(ENOSPC))), 1);
}

// Runs body in a forked child, which can change its limits and mounts
// without touching this process.
using zeltest::runInChildProcess;

// Writes 100,000 pattern bytes to path, expecting the writer to stop with
// `expected`: "" when everything it reported is what the file holds.
std::string writeUntilError(const fs::path& path, AsyncFile::Error expected, std::vector<int>* pieces) {
  // Failures come back as text because this runs in a forked child, whose gtest results would not
  // reach the parent process.
  const std::string bytes = patternBytes(100000);
  Recorder recorder;
  AsyncFile file;
  file.SetCallbacks(recorder.Callbacks());
  if (file.Open(path.string(), kWriteMode) != 0) return "open failed";
  if (file.StartWrite(filledBuffer(0x5E000, bytes)) != 0) return "StartWrite failed";
  if (!zeltest::waitFor([&] { return !recorder.errors().empty(); })) return "no error reported";
  // The file is read after Close, when nothing more can be written to it.
  file.Close();
  if (recorder.errors() != std::vector<int>{expected}) return "error " + std::to_string(recorder.errors()[0]);
  if (!recorder.finishes().empty()) return "onFinish after an error";
  const std::string content = readFile(path);
  // A write cut short must be reported with the bytes that did get through, so the reported pieces
  // add up to the file's size.
  if (static_cast<int64_t>(content.size()) != recorder.piecesTotal()) {
    return "file holds " + std::to_string(content.size()) + " bytes, writer reported " +
           std::to_string(recorder.piecesTotal());
  }
  if (content != bytes.substr(0, content.size())) return "file content differs";
  *pieces = recorder.pieces();
  return "";
}

TEST(AsyncFile, FileSizeLimitIsAWriteErrorAfterTheBytesThatFit) {
  zeltest::ScopedTempDir dir;
  const std::string report = runInChildProcess([&]() -> std::string {
    const rlimit limit{50000, 50000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    // By default SIGXFSZ kills a process that writes past its size limit. Ignored, it lets the
    // write fail with an error code that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<int> pieces;
    std::string failure = writeUntilError(dir.path() / "rec.bin", AsyncFile::kWriteFailed, &pieces);
    if (!failure.empty()) return failure;
    // The first piece leaves 50000 - 40960 = 9040 bytes under the limit, so the second one is cut
    // to that.
    if (pieces != std::vector<int>{40960, 9040}) return "unexpected pieces";
    return "";
  });
  EXPECT_EQ(report, "");
}

TEST(AsyncFile, FullFileSystemReportsDiskFullAfterTheBytesThatFit) {
  zeltest::ScopedTempDir dir;
  const std::string report = runInChildProcess([&]() -> std::string {
    // 64k is room for one full piece but far less than the 100,000 bytes to be written. A
    // non-empty result is the reason the mount failed and is passed on as the report.
    const std::string mounted = zeltest::mountPrivateTmpfs(dir.path().string(), "64k");
    if (!mounted.empty()) return mounted;
    std::vector<int> pieces;
    std::string failure = writeUntilError(dir.path() / "rec.bin", AsyncFile::kDiskFull, &pieces);
    if (!failure.empty()) return failure;
    // The first piece fits; the second is cut where the file system filled.
    if (pieces.empty() || pieces[0] != 40960) return "the first piece did not fit";
    const int64_t total = std::accumulate(pieces.begin(), pieces.end(), int64_t{0});
    if (total >= 100000) return "nothing was refused";
    umount(dir.path().c_str());
    return "";
  });
  // The child can't skip the test itself, so it sends a report starting with "SKIP: ", whose 6
  // characters are cut off here.
  if (report.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "");
}

TEST(CreateDirectories, CreatesEveryMissingFolder) {
  zeltest::ScopedTempDir dir;
  const std::string root = dir.path().string();
  ASSERT_TRUE(fs::create_directories(dir.path() / "have" / "this"));

  // Existing folders, written with backslashes and a trailing one.
  EXPECT_EQ(createDirectories(root + "\\have\\this\\"), 0);
  // The count covers "have" and "have/this". A backslash taken as part of a name would have added
  // an entry.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator()), 2);

  // A missing middle folder: it and every folder after it.
  EXPECT_EQ(createDirectories(root + "\\have\\new\\deeper/deepest\\"), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "have" / "new" / "deeper" / "deepest"));

  // Without a trailing separator the last component is a folder too.
  EXPECT_EQ(createDirectories(root + "/snap/shot.jpg"), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "snap" / "shot.jpg"));
  EXPECT_EQ(createDirectories(""), 0);
}

TEST(CreateDirectories, StopsAtTheFirstFolderItCannotCreate) {
  zeltest::ScopedTempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // A regular file stands where a folder is needed, so creation fails with -5 at "sub" and
  // "deeper" is not attempted.
  EXPECT_EQ(createDirectories((dir.path() / "file" / "sub" / "deeper").string() + "/"), -5);
  EXPECT_FALSE(fs::exists(dir.path() / "file" / "sub"));
}

}  // namespace
}  // namespace vutil
