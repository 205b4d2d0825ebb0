// Snapshot tasks writing over a picture that is already there: the path
// holds the old picture or the new one whole, whoever reads it and however
// the write ends.
#include "media/player/snapshot_task.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<Frame> greyPicture(int width, int height) {
  auto frame = std::make_shared<Frame>();
  frame->avFrame->format = AV_PIX_FMT_YUV420P;
  frame->avFrame->width = width;
  frame->avFrame->height = height;
  if (av_frame_get_buffer(frame->avFrame, 64) != 0) return nullptr;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    std::fill_n(frame->avFrame->data[plane], static_cast<size_t>(rows) * frame->avFrame->linesize[plane], 128);
  }
  frame->format = toOwnFormat(AV_PIX_FMT_YUV420P);
  return frame;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole JPEG: start and end markers both there.
bool wholeJpeg(const std::vector<uint8_t>& b) {
  return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
}

// Runs one task as the pool does and answers its final status.
SnapshotStatus runTask(const std::string& path, std::shared_ptr<Frame> frame) {
  SnapshotRequest request;
  request.path = path;
  auto task = std::make_shared<SnapshotTask>(request, MediaID{1, 0, 11});
  SnapshotStatus result;
  task->SetCompletion([&result](const SnapshotStatus& status, uint32_t) { result = status; });
  if (frame) task->SetFrame(std::move(frame));
  task->Run();
  task->Finished();
  return result;
}

size_t filesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A folder with a first picture written at path_ by a task.
class SnapshotTaskOverPicture : public ::testing::Test {
 protected:
  void WriteFirst(int width, int height) {
    picture_ = greyPicture(width, height);
    ASSERT_NE(picture_, nullptr);
    ASSERT_EQ(runTask(path_.string(), picture_).code, 0);
    first_ = bytesOf(path_);
    ASSERT_TRUE(wholeJpeg(first_));
  }
  zeltest::ScopedTempDir dir_;
  const fs::path path_ = dir_.path() / "last.jpg";
  std::shared_ptr<Frame> picture_;
  std::vector<uint8_t> first_;
};

TEST_F(SnapshotTaskOverPicture, AFailedWriteLeavesThePreviousPictureWhole) {
  ASSERT_NO_FATAL_FAILURE(WriteFirst(64, 48));
  // A frame without a picture fails inside the writer.
  const SnapshotStatus failed = runTask(path_.string(), std::make_shared<Frame>());
  EXPECT_LT(failed.code, 0);
  EXPECT_EQ(bytesOf(path_), first_);
  EXPECT_EQ(filesIn(dir_.path()), 1u);

  // A good one replaces it, again leaving nothing beside it.
  ASSERT_EQ(runTask(path_.string(), greyPicture(32, 16)).code, 0);
  const std::vector<uint8_t> after = bytesOf(path_);
  EXPECT_TRUE(wholeJpeg(after));
  EXPECT_NE(after, first_);
  EXPECT_EQ(filesIn(dir_.path()), 1u);
}

TEST_F(SnapshotTaskOverPicture, AReaderNeverSeesAPartOfAPictureBeingRewritten) {
  ASSERT_NO_FATAL_FAILURE(WriteFirst(640, 360));
  const size_t size = first_.size();

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (writing.load()) {
      const std::vector<uint8_t> seen = bytesOf(path_);
      ++reads;
      if (seen.size() != size || !wholeJpeg(seen)) ++broken;
    }
  });
  bool written = true;
  for (int i = 0; i < 40 && written; ++i) written = runTask(path_.string(), picture_).code == 0;
  writing.store(false);
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
}

}  // namespace
}  // namespace vmedia::player
