// The media paths in a temporary root: the three front ends, the length
// limit, hostile device ids, the root forms, a folder that cannot be made,
// the reserved recording names, the ".jpg" renaming of last-frame pictures,
// and the two lookup maps the players share with the cloud layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "business/cloud/platform_config_values.h"
#include "business/media/biz_media_player.h"
#include "business/media/local_media_paths.h"
#include "foundation/clock.h"
#include "tests/support/test_support.h"

namespace vbusiness::media {
namespace {

namespace fs = std::filesystem;

// Each test runs on its own temporary root and a clock frozen at 1735689600123 ms, so expected
// paths can be spelled out to the last digit. The root set through setRootFolder outlives a single
// test, which is why it is set and cleared around each one.
class MediaPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path().string();
    setRootFolder(root_, "");
  }
  // Runs before the members are destroyed, so the root is cleared while the temporary folder still
  // exists.
  void TearDown() override { setRootFolder("", ""); }

  zeltest::ScopedTempDir dir_;
  std::string root_;
  // Must stay declared before useClock_, which refers to it: members are destroyed in reverse, so
  // the override ends before the clock does.
  vutil::ManualClock clock_{1735689600123};
  vutil::ScopedClockOverride useClock_{clock_};
};

// Truncates an existing file and follows a link, so it is called only on names not yet taken.
void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }
// A file that cannot be opened reads as an empty string, so a comparison with "keep" also fails
// when the file is gone.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last argument picks the folder, and values without one give an empty path. Last frames and
// covers carry no time, so a later picture gets the same name; the others end in the frozen
// clock's milliseconds. Picture types 4 and 8 share the preset folder.
TEST_F(MediaPaths, FrontEndsPickFolderExtensionAndTimeSuffix) {
  struct Row {
    std::string got;
    std::string want;  // below the root
  } rows[] = {
      {lastFramePath("AB12", 0, 1), "picture/lastFrame/preview/AB12_0.jpg"},
      {lastFramePath("AB12", 0, 2), "picture/lastFrame/playback/AB12_0.jpg"},
      {lastFramePath("AB12", 0, 3), ""},
      {videoPath("AB12", 1, 0), "video/ts/AB12_1_1735689600123.ts"},
      {videoPath("AB12", 1, 1), "video/mp4/AB12_1_1735689600123.mp4"},
      {videoPath("AB12", 1, 2), ""},
      {picturePath("AB12", 2, 0), "picture/default/AB12_2_1735689600123.jpg"},
      {picturePath("AB12", 2, 4), "picture/preset/AB12_2_1735689600123.jpg"},
      {picturePath("AB12", 2, 8), "picture/preset/AB12_2_1735689600123.jpg"},
      {picturePath("AB12", 2, 5), "picture/cover/AB12_2.jpg"},
      {picturePath("AB12", 2, 6), "picture/heatMap/AB12_2_1735689600123.jpg"},
      {picturePath("AB12", 2, 7), "picture/setting/AB12_2_1735689600123.jpg"},
      {picturePath("AB12", 2, 1), ""},
      {picturePath("AB12", 2, 9), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(row.got, row.want.empty() ? "" : root_ + "/" + row.want);
    if (!row.want.empty()) {
      // Nothing has been written here, so the folder exists only because asking for the path made
      // it.
      EXPECT_TRUE(fs::is_directory(fs::path(row.got).parent_path()));
    }
  }
}

TEST_F(MediaPaths, PathsOf259BytesPassAnd260AreRefused) {
  // root + "/picture/cover/" + id + "_0.jpg"
  const size_t fixed = root_.size() + std::string("/picture/cover/").size() + std::string("_0.jpg").size();
  // The lengths are unsigned: a longer root would wrap 259 - fixed to a huge count. With a 20-byte
  // root, fixed is 20 + 15 + 6 = 41 and the longest accepted id has 218 characters.
  ASSERT_LT(fixed, 200u);
  const std::string id259(259 - fixed, 'a');
  const std::string id260(260 - fixed, 'a');
  EXPECT_EQ(picturePath(id259, 0, 5).size(), 259u);
  EXPECT_EQ(picturePath(id260, 0, 5), "");
}

// Separators, NUL and non-ASCII bytes each become one underscore, so the two-byte é gives two.
// Dots stay, since the "_0.jpg" suffix turns even ".." into an ordinary file name, ".._0.jpg". The
// NUL row passes its length because a plain literal would end at "a".
TEST_F(MediaPaths, HostileDeviceIdsStayInsideTheRoot) {
  struct Row {
    std::string id;
    std::string stem;
  } rows[] = {
      {"../x", ".._x"}, {"a/b", "a_b"}, {"a\\b", "a_b"}, {"\xc3\xa9", "__"}, {std::string("a\0b", 3), "a_b"},
      {"..", ".."},     {".", "."},     {"", ""},
  };
  const fs::path folder = fs::path(root_) / "picture/cover";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stem);
    const std::string path = picturePath(row.id, 0, 5);
    EXPECT_EQ(path, (folder / (row.stem + "_0.jpg")).string());
    // Nothing names a folder above or beside the cover folder.
    EXPECT_EQ(fs::path(path).lexically_normal().parent_path(), folder);
  }
  EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "x_0.jpg"));
}

TEST_F(MediaPaths, RootFormsGiveNoDoubleSeparatorAndNoFilesystemRoot) {
  const fs::path cwd = fs::current_path();
  // Relative roots resolve against the working directory, so moving there keeps the folders they
  // create inside the temporary one.
  fs::current_path(root_);
  setRootFolder("./", "");
  EXPECT_EQ(lastFramePath("AB12", 0, 1), "./picture/lastFrame/preview/AB12_0.jpg");
  setRootFolder("", "");
  EXPECT_EQ(picturePath("AB12", 0, 5), "picture/cover/AB12_0.jpg");
  EXPECT_TRUE(fs::is_directory(fs::path(root_) / "picture/cover"));
  setRootFolder(root_ + "/", "");
  EXPECT_EQ(picturePath("AB12", 0, 5), root_ + "/picture/cover/AB12_0.jpg");
  // The working directory belongs to the whole process and the temporary folder is about to go.
  // The checks above are EXPECTs, so a failed comparison still reaches this line.
  fs::current_path(cwd);
}

TEST_F(MediaPaths, AFileInTheWayGivesNoPath) {
  // A regular file named "video" makes it impossible to create "video/mp4" beneath it.
  touch(fs::path(root_) / "video");
  EXPECT_EQ(videoPath("AB12", 0, 1), "");
  EXPECT_EQ(reserveVideoPath("AB12", 0, 1), "");
}

TEST_F(MediaPaths, RecordingsOfOneMillisecondKeepTheirOwnFiles) {
  const std::string first = reserveVideoPath("AB12", 0, 1);
  // The clock has not moved, so only the file left by the first reservation makes this name
  // differ.
  const std::string second = reserveVideoPath("AB12", 0, 1);
  const std::string base = root_ + "/video/mp4/AB12_0_1735689600123";
  EXPECT_EQ(first, base + ".mp4");
  EXPECT_EQ(second, base + "_1.mp4");
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_TRUE(fs::is_regular_file(second));

  // A link or a FIFO in the way is never written through; the name is taken.
  clock_.AdvanceMs(1);
  const std::string next = root_ + "/video/mp4/AB12_0_1735689600124";
  const fs::path victim = fs::path(root_) / "victim";
  touch(victim, "keep");
  fs::create_symlink(victim, next + ".mp4");
  // Opening a FIFO for writing normally blocks until a reader comes, so a reservation that simply
  // opened the name could hang here.
  ASSERT_EQ(mkfifo((next + "_1.mp4").c_str(), 0644), 0);
  // The link holds the plain name and the FIFO holds "_1", which leaves "_2" as the first free
  // one.
  EXPECT_EQ(reserveVideoPath("AB12", 0, 1), next + "_2.mp4");
  EXPECT_EQ(readAll(victim), "keep");
}

TEST_F(MediaPaths, OnlyTheFileNamesExtensionBecomesJpeg) {
  // The dot in the folder name is the trap: cutting at the last dot of the whole path would turn
  // "a.b/x/AB12_0" into "a.jpg".
  setRootFolder(root_ + "/a.b/", "");
  const std::string path = lastFramePath("AB12", 0, 1);
  EXPECT_EQ(path, root_ + "/a.b/picture/lastFrame/preview/AB12_0.jpg");
  const struct {
    std::string in, out;
  } rows[] = {
      {root_ + "/a.b/x/AB12_0.bmp", root_ + "/a.b/x/AB12_0.jpg"},
      {root_ + "/a.b/x/AB12_0", root_ + "/a.b/x/AB12_0"},
      {"./x/AB12_0", "./x/AB12_0"},
      {"AB12_0.png", "AB12_0.jpg"},
      {"AB12_0", "AB12_0"},
  };
  for (const auto& row : rows) EXPECT_EQ(withJpegExtension(row.in), row.out) << row.in;
}

// Renames as the status path does for a finished last-frame picture.
class RenamingPlayer : public BizMediaPlayer {
 public:
  RenamingPlayer() : BizMediaPlayer(false) {}
  using BizMediaPlayer::renameLastFrame;
};

TEST_F(MediaPaths, RenameReplacesALinkNotItsTargetAndRemovesNoFolder) {
  auto player = std::make_shared<RenamingPlayer>();
  const fs::path folder = fs::path(root_) / "a.b";
  fs::create_directories(folder);
  const fs::path victim = fs::path(root_) / "victim.jpg";
  touch(victim, "keep");
  touch(folder / "frame.bmp", "picture");
  // Copying onto this name would write through the link into the victim; a rename replaces the
  // link itself.
  fs::create_symlink(victim, folder / "frame.jpg");
  player->renameLastFrame((folder / "frame.bmp").string());
  EXPECT_FALSE(fs::is_symlink(folder / "frame.jpg"));
  EXPECT_EQ(readAll(folder / "frame.jpg"), "picture");
  EXPECT_EQ(readAll(victim), "keep");

  // A folder at the target: the rename fails and both stay.
  touch(folder / "other.bmp", "picture");
  fs::create_directories(folder / "other.jpg");
  // Content in the folder shows that it is not emptied or removed to make way for the picture.
  touch(folder / "other.jpg" / "inside", "keep");
  player->renameLastFrame((folder / "other.bmp").string());
  EXPECT_EQ(readAll(folder / "other.bmp"), "picture");
  EXPECT_EQ(readAll(folder / "other.jpg" / "inside"), "keep");

  // No dot in the file name: nothing is renamed, even under "a.b".
  touch(folder / "plain", "picture");
  player->renameLastFrame((folder / "plain").string());
  EXPECT_TRUE(fs::exists(folder / "plain"));
  // The name that would appear if the extension were cut at the folder's dot.
  EXPECT_FALSE(fs::exists(fs::path(root_) / "a.jpg"));
}

TEST(SharedLookupMaps, NormalSceneHasAnEmptySuffixAndPlainRatesAreAbsent) {
  using bizZELDevePlat::vocabulary::kPackedPairTable;
  using bizZELDevePlat::vocabulary::kSceneModeSuffixTable;
  // Tells a scene with an empty suffix from one that is missing, and stops before at() is asked
  // for an absent key.
  ASSERT_TRUE(kSceneModeSuffixTable.contains("normal"));
  EXPECT_EQ(kSceneModeSuffixTable.at("normal"), "");
  EXPECT_FALSE(kPackedPairTable.contains(25));
  // The key packs 1 above the low 16 bits and 25 within them, 65561 in all; 25 alone is no key.
  EXPECT_EQ(kPackedPairTable.at(0x10000 + 25), 25);
}

}  // namespace
}  // namespace vbusiness::media
