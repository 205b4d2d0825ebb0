#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "foundation/async_file.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "foundation/tests/async_file_recorder.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

// The producer streams into a ring much smaller than the recording, sleeping
// on the ring's read signal while it is full, and closes right after its
// last write: every byte still reaches the file, in order, and onFinish
// reports the whole length once.
TEST(AsyncFileThreads, CloseAfterTheLastWriteStillWritesEverything) {
  constexpr int kTotal = 3'000'000;
  zeltest::ScopedTempDir dir;
  const fs::path path = dir.path() / "rec.mp4";
  const std::string bytes = patternBytes(kTotal);
  auto buffer = std::make_shared<container::SystemBuffer>();
  ASSERT_TRUE(buffer->Allocate(65536));
  auto room = std::make_shared<threads::Semaphore>();
  buffer->SetReadSignal(room);

  Recorder recorder;
  AsyncFile file;
  file.SetCallbacks(recorder.Callbacks());
  ASSERT_EQ(file.Open(path.string(), kWriteMode), 0);
  ASSERT_EQ(file.StartWrite(buffer), 0);

  std::mt19937 random(7);
  std::uniform_int_distribution<int> chunkSize(1, 20000);
  int position = 0;
  while (position < kTotal) {
    const int n = std::min(chunkSize(random), kTotal - position);
    room->Wait([&] { return buffer->FreeSpace() < n; });
    ASSERT_FALSE(buffer->Write(bytes.data() + position, n));
    position += n;
  }
  EXPECT_EQ(file.Close(), 0);

  EXPECT_TRUE(recorder.errors().empty());
  EXPECT_EQ(recorder.finishes(), std::vector<int64_t>{kTotal});
  EXPECT_EQ(recorder.piecesTotal(), kTotal);
  for (int piece : recorder.pieces()) EXPECT_LE(piece, 40960);
  EXPECT_TRUE(readFile(path) == bytes) << "content differs";
  EXPECT_EQ(buffer->Consumed(), kTotal);
}

}  // namespace
}  // namespace vutil
