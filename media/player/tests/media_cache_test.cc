// The media cache on real frames: ffmpeg-made transport streams cut by our
// TS demultiplexer (so the kinds and key flags are the ones a live program
// gets), checked against ffprobe's packet list and, for a recording, against
// ffmpeg decoding what the cache handed over.
#include "media/player/media_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/formats/tests/mux_support.h"

namespace vmedia::player {
namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using Node = vutil::container::LinkQueue<ESBufferFrame>::Node;

struct Packet {
  int64_t pts;
  bool key;
};

// ffprobe's video packets of a file, in file order.
std::vector<Packet> probeVideo(const std::filesystem::path& file) {
  std::vector<Packet> packets;
  std::istringstream lines(
      zelmedia::runCommand("ffprobe -v error -select_streams v -show_entries packet=pts,flags "
                           "-of csv=p=0 " +
                           zelmedia::quote(file)));
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    packets.push_back({std::stoll(line.substr(0, comma)), line.find('K', comma) != std::string::npos});
  }
  return packets;
}

// Every frame of a stream, demultiplexed into queues on the pools the
// cache then shares.
struct Stream {
  test::Source source;
  std::vector<const ESBufferFrame*> video;
  std::vector<const ESBufferFrame*> audio;
  int32_t codec = -1;
};

std::unique_ptr<Stream> load(const char* name) {
  auto stream = std::make_unique<Stream>();
  const auto file = zelmedia::fixtureDir() / name;
  test::demuxTs(file, &stream->source);
  for (Node* n = stream->source.video->HeadNoLock(); n != nullptr; n = n->next) stream->video.push_back(&n->value);
  for (Node* n = stream->source.audio->HeadNoLock(); n != nullptr; n = n->next) stream->audio.push_back(&n->value);
  stream->codec = stream->source.info.videoCodec;
  return stream;
}

std::vector<const ESBufferFrame*> framesOf(const ESBufferQueue* queue) {
  std::vector<const ESBufferFrame*> frames;
  if (queue == nullptr) return frames;
  for (Node* n = const_cast<ESBufferQueue*>(queue)->HeadNoLock(); n != nullptr; n = n->next)
    frames.push_back(&n->value);
  return frames;
}

bool isPicture(const ESBufferFrame* f) { return f->Kind() == ESBufferFrame::kKindMedia; }

// The play positions a display reports while frames arrive: the picture
// `lag` pictures behind the newest one.
class Feeder {
 public:
  Feeder(const Stream& stream, MediaCache& cache, int lag) : stream_(stream), cache_(cache), lag_(lag) {}

  // Caches video frames [next, end) with the audio of the same span, then
  // reports the play position of each picture. Answers of CacheFrame for
  // video are kept.
  void FeedTo(size_t end, bool play = true) {
    for (; next_ < end && next_ < stream_.video.size(); ++next_) {
      const ESBufferFrame* f = stream_.video[next_];
      while (f->pts >= 0 && audio_ < stream_.audio.size() && stream_.audio[audio_]->pts <= f->pts) {
        cache_.CacheFrame(1, stream_.audio[audio_++]);
      }
      answers.push_back(cache_.CacheFrame(0, f));
      if (!isPicture(f)) continue;
      pictures_.push_back(f->pts);
      if (play && pictures_.size() > static_cast<size_t>(lag_)) {
        playPts = pictures_[pictures_.size() - 1 - lag_];
        cache_.OnPlayPts(playPts, false);
      }
    }
  }
  // The index of the video frame of picture n, and of its access unit's
  // first frame.
  size_t PictureIndex(int n) const {
    int seen = -1;
    for (size_t i = 0; i < stream_.video.size(); ++i) {
      if (isPicture(stream_.video[i]) && ++seen == n) return i;
    }
    return stream_.video.size();
  }
  size_t UnitStart(int n) const {
    size_t i = PictureIndex(n);
    while (i > 0 && !isPicture(stream_.video[i - 1]) && stream_.video[i - 1]->pts == stream_.video[i]->pts) --i;
    return i;
  }
  size_t Next() const { return next_; }

  std::vector<int32_t> answers;
  int64_t playPts = -1;

 private:
  const Stream& stream_;
  MediaCache& cache_;
  const int lag_;
  size_t next_ = 0;
  size_t audio_ = 0;
  std::vector<int64_t> pictures_;
};

class MediaCacheTest : public ::testing::Test {
 protected:
  void Use(const char* name) {
    ASSERT_FALSE(zelmedia::fixtureDir().empty());
    stream = load(name);
    ASSERT_GT(stream->video.size(), 100u);
    cache.CreateQueues(stream->source.video->GetPool(), stream->source.audio->GetPool());
    cache.SetCodec(stream->codec);
    cache.SetClockRates(90000, 90000);
  }
  std::vector<int64_t> CachedPictures() const {
    std::vector<int64_t> pts;
    for (const auto* f : framesOf(cache.VideoCache())) {
      if (isPicture(f)) pts.push_back(f->pts);
    }
    return pts;
  }
  // The picture pts of stream pictures [first, last].
  std::vector<int64_t> Pictures(int first, int last) const {
    std::vector<int64_t> pts;
    int n = -1;
    for (const auto* f : stream->video) {
      if (!isPicture(f)) continue;
      ++n;
      if (n >= first && n <= last) pts.push_back(f->pts);
    }
    return pts;
  }

  std::unique_ptr<Stream> stream;
  MediaCache cache;
};

TEST_F(MediaCacheTest, BeforeTheFirstKeyFrameOnlyDescriptionsAndKeyFlaggedFramesStay) {
  Use("cache_h264_g25.ts");
  Feeder feed(*stream, cache, 0);
  const size_t from = feed.PictureIndex(7);
  const size_t key = feed.UnitStart(25);
  // Join the stream mid-GOP, as a live view does.
  feed.FeedTo(from, false);
  cache.ClearCache();
  feed.FeedTo(key + 20, false);
  std::vector<const ESBufferFrame*> expected;
  for (size_t i = from; i < key + 20; ++i) {
    const ESBufferFrame* f = stream->video[i];
    if (i >= feed.PictureIndex(25) || f->Kind() == ESBufferFrame::kKindParameterSet || f->IsKeyFrame()) {
      expected.push_back(f);
    }
  }
  const auto cached = framesOf(cache.VideoCache());
  ASSERT_EQ(cached.size(), expected.size());
  for (size_t i = 0; i < cached.size(); ++i) EXPECT_EQ(cached[i]->block, expected[i]->block) << i;
  EXPECT_EQ(cache.GopStart(), stream->video[feed.PictureIndex(25)]->pts);
  EXPECT_EQ(CachedPictures().front(), cache.GopStart());
}

TEST_F(MediaCacheTest, FullCacheEvictsWholeGopsAtTheNextGopStart) {
  struct Case {
    const char* file;
    int gop;
  };
  for (const Case& c : {Case{"cache_h264_g50.ts", 50}, Case{"cache_h265_g25.ts", 25}}) {
    SCOPED_TRACE(c.file);
    cache.DestroyQueues();
    cache.ClearCache();
    Use(c.file);
    // Nobody displays: only the cache's own limit evicts.
    Feeder feed(*stream, cache, 0);
    const auto probed = probeVideo(zelmedia::fixtureDir() / c.file);
    int refused = 0;
    for (size_t i = 0; i < stream->video.size(); ++i) {
      const bool wasFull = cache.VideoCache()->Size() >= MediaCache::kCapacity;
      feed.FeedTo(i + 1, false);
      const ESBufferFrame* f = stream->video[i];
      const bool startsGop = (f->Kind() == ESBufferFrame::kKindParameterSet &&
                              MediaCache::IsParameterSet(stream->codec, f->block->data, f->block->length)) ||
                             (isPicture(f) && f->IsKeyFrame());
      EXPECT_EQ(feed.answers.back(), wasFull && !startsGop ? -1 : 0) << i;
      refused += feed.answers.back() == -1;
      ASSERT_LE(cache.VideoCache()->Size(), MediaCache::kCapacity);
      // Whatever is left begins with a whole GOP: its first picture is a
      // key frame of ffprobe's list.
      const auto pictures = CachedPictures();
      if (pictures.empty()) continue;
      const auto at = std::find_if(probed.begin(), probed.end(), [&](const Packet& p) { return p.pts == pictures[0]; });
      ASSERT_NE(at, probed.end());
      EXPECT_TRUE(at->key) << i;
      EXPECT_EQ(cache.GopStart(), pictures[0]);
    }
    EXPECT_GT(refused, 0);
  }
}

TEST_F(MediaCacheTest, PlayPositionsEvictThePassedGopAndRewindsEvictToo) {
  Use("cache_h264_g25.ts");
  Feeder feed(*stream, cache, 3);
  // Display in GOP 2 with GOP 3 already arriving.
  feed.FeedTo(feed.PictureIndex(76) + 1);
  for (int32_t a : feed.answers) ASSERT_EQ(a, 0);
  EXPECT_EQ(CachedPictures(), Pictures(50, 76));
  EXPECT_EQ(cache.GopStart(), Pictures(50, 50)[0]);
  EXPECT_EQ(cache.NextGopStart(), Pictures(75, 75)[0]);
  EXPECT_EQ(cache.LastEvictedPts(), Pictures(49, 49)[0]);
  // The stream's time stamps restart: a position at or before the last
  // evicted one moves the cache on to the next GOP as well.
  cache.OnPlayPts(cache.LastEvictedPts(), false);
  EXPECT_EQ(CachedPictures(), Pictures(75, 76));
  EXPECT_EQ(cache.GopStart(), Pictures(75, 75)[0]);
  // The audio older than the oldest GOP went with it.
  const auto audio = framesOf(cache.AudioCache());
  ASSERT_FALSE(audio.empty());
  EXPECT_GT(audio.front()->pts, cache.GopStart());
}

TEST_F(MediaCacheTest, RefreshPointsKeepTheLastKeyFrameAsReferenceWithItsParameterSets) {
  Use("cache_h264_refresh.ts");
  // x264's refresh pictures come every 25; a device marks them, so the
  // test does what the device would.
  Feeder marks(*stream, cache, 0);
  for (int n = 25; n < 150; n += 25) {
    const_cast<ESBufferFrame*>(stream->video[marks.PictureIndex(n)])->SetSmartCodec(true);
  }
  Feeder feed(*stream, cache, 2);
  feed.FeedTo(feed.PictureIndex(80) + 1);
  const auto cached = framesOf(cache.VideoCache());
  // The key frame at picture 0 stays, flagged as a reference only, behind
  // its parameter sets; then everything from the refresh at 75 on.
  std::vector<int64_t> expected = Pictures(0, 0);
  const auto tail = Pictures(75, 80);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(CachedPictures(), expected);
  int spsPps = 0;
  for (const auto* f : cached) {
    if (f->pts > Pictures(0, 0)[0]) break;
    if (isPicture(f)) {
      EXPECT_TRUE(f->IsKeyFrame());
      EXPECT_TRUE(f->IsDecodeOnly());
    } else if (MediaCache::IsParameterSet(stream->codec, f->block->data, f->block->length)) {
      ++spsPps;
    }
  }
  EXPECT_EQ(spsPps, 2);
  EXPECT_EQ(cache.GopStart(), Pictures(75, 75)[0]);
}

TEST_F(MediaCacheTest, ParameterSetTestLooksOnlyInsideTheFrame) {
  struct Case {
    int32_t codec;
    std::vector<uint8_t> bytes;
    bool expected;
  };
  const Case cases[] = {
      {MediaCache::kCodecH264, {0, 0, 1, 0x67}, true},
      {MediaCache::kCodecH264, {0, 0, 0, 1, 0x68, 0xce}, true},
      {MediaCache::kCodecH264, {0, 0, 1, 0x65}, false},
      {MediaCache::kCodecH264, {0, 0, 1}, false},
      {MediaCache::kCodecH264, {}, false},
      {MediaCache::kCodecH265, {0, 0, 1, 0x40, 1}, true},
      {MediaCache::kCodecH265, {0, 0, 1, 0x44, 1}, true},
      {MediaCache::kCodecH265, {0, 0, 1, 0x26, 1}, false},
      {102, {0, 0, 1, 0x67}, false},
  };
  for (const Case& c : cases) {
    // Exactly the frame's bytes, so a read past them is an ASan report.
    auto bytes = std::make_unique<uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
    EXPECT_EQ(MediaCache::IsParameterSet(c.codec, bytes.get(), static_cast<int>(c.bytes.size())), c.expected)
        << testing::PrintToString(c.bytes);
  }
}

TEST_F(MediaCacheTest, ClearCacheKeepsTheRecordingConnection) {
  Use("cache_h264_g25.ts");
  Feeder feed(*stream, cache, 2);
  feed.FeedTo(feed.PictureIndex(10));
  ESBufferQueue videoOut(1000, stream->source.video->GetPool(), false);
  ESBufferQueue audioOut(1000, stream->source.audio->GetPool(), false);
  cache.OutputCache(&videoOut, &audioOut);
  cache.OnPlayPts(feed.playPts, false);
  const int handed = videoOut.Size();
  EXPECT_GT(handed, 0);
  cache.ClearCache();
  EXPECT_EQ(cache.VideoCache()->Size(), 0);
  EXPECT_EQ(cache.GopStart(), -1);
  feed.FeedTo(feed.PictureIndex(30));
  EXPECT_GT(videoOut.Size(), handed);
  EXPECT_GT(audioOut.Size(), 0);
}

TEST_F(MediaCacheTest, WithoutAVideoCacheNothingIsEvicted) {
  Use("cache_h264_g25.ts");
  MediaCache audioOnly;
  audioOnly.CreateQueues(nullptr, stream->source.audio->GetPool());
  for (const auto* f : stream->audio) audioOnly.CacheFrame(1, f);
  for (const auto* f : stream->video) EXPECT_EQ(audioOnly.CacheFrame(0, f), -1);
  const int held = audioOnly.AudioCache()->Size();
  ASSERT_GT(held, 0);
  audioOnly.OnPlayPts(stream->video.back()->pts, false);
  audioOnly.OnPlayPts(stream->video.back()->pts, true);
  EXPECT_EQ(audioOnly.AudioCache()->Size(), held);
}

// What the recording received, as ffmpeg sees it.
// The delimiter of a picture not handed over yet may end the list; the
// recording gets its picture later.
std::string decodeErrors(std::vector<const ESBufferFrame*> frames, const std::filesystem::path& file) {
  while (!frames.empty() && !isPicture(frames.back())) frames.pop_back();
  std::ofstream out(file, std::ios::binary);
  for (const auto* f : frames) {
    if (f->block != nullptr) out.write(reinterpret_cast<const char*>(f->block->data), f->block->length);
  }
  out.close();
  return zelmedia::runCommand("ffmpeg -nostdin -v error -f h264 -i " + zelmedia::quote(file) + " -f null - 2>&1");
}

TEST_F(MediaCacheTest, RecordingStartsAtTheGopOnScreenAndFollowsTheDisplay) {
  Use("cache_h264_g50.ts");
  const auto probed = probeVideo(zelmedia::fixtureDir() / "cache_h264_g50.ts");
  Feeder feed(*stream, cache, 2);
  // Picture 90 is on screen: frame 40 of the GOP that began at 50.
  feed.FeedTo(feed.PictureIndex(92) + 1);
  ASSERT_EQ(feed.playPts, probed[90].pts);
  ASSERT_TRUE(probed[50].key);
  ESBufferQueue videoOut(1000, stream->source.video->GetPool(), false);
  ESBufferQueue audioOut(1000, stream->source.audio->GetPool(), false);
  cache.OutputCache(&videoOut, &audioOut);
  cache.OnPlayPts(feed.playPts, false);
  std::vector<int64_t> expected;
  for (int n = 50; n <= 90; ++n) expected.push_back(probed[n].pts);
  auto handedPictures = [&] {
    std::vector<int64_t> pts;
    for (const auto* f : framesOf(&videoOut)) {
      if (isPicture(f)) pts.push_back(f->pts);
    }
    return pts;
  };
  EXPECT_EQ(handedPictures(), expected);
  // The first frames are the GOP's own description, then its key frame.
  const auto handed = framesOf(&videoOut);
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.front()->Kind(), ESBufferFrame::kKindParameterSet);
  // Then one more picture per play position.
  for (int n = 93; n < 120; ++n) {
    feed.FeedTo(feed.PictureIndex(n) + 1);
    expected.push_back(probed[n - 2].pts);
    ASSERT_EQ(handedPictures(), expected) << n;
  }
  for (const auto* f : framesOf(&audioOut)) EXPECT_LE(f->pts, feed.playPts);
  EXPECT_GT(audioOut.Size(), 0);
  EXPECT_EQ(decodeErrors(framesOf(&videoOut), zelmedia::fixtureDir() / "cache_record_plain.h264"), "");
}

TEST_F(MediaCacheTest, StalledRecordingResumesAtTheNextKeyFrame) {
  Use("cache_h264_g25.ts");
  Feeder feed(*stream, cache, 2);
  feed.FeedTo(feed.PictureIndex(40) + 1);
  // The recording takes ten frames, then nothing until the pending queue
  // has filled and overflowed.
  ESBufferQueue stalled(10, stream->source.video->GetPool(), false);
  cache.OutputCache(&stalled, nullptr);
  std::vector<const ESBufferFrame*> received;
  feed.FeedTo(feed.PictureIndex(110) + 1);
  ASSERT_EQ(stalled.Size(), 10);
  ASSERT_EQ(cache.VideoPending()->Size(), MediaCache::kCapacity);
  for (const auto* f : framesOf(&stalled)) received.push_back(f);
  // Keep what was handed over alive past the queue's pops.
  ESBufferQueue kept(100000, stream->source.video->GetPool(), false);
  auto drain = [&] {
    while (stalled.Size() > 0) {
      kept.PushFrame(*stalled.Front());
      stalled.PopFront();
    }
  };
  drain();
  for (size_t i = feed.Next(); i < stream->video.size(); ++i) {
    feed.FeedTo(i + 1);
    drain();
  }
  cache.OnPlayPts(stream->video.back()->pts, false);
  drain();
  const auto all = framesOf(&kept);
  // Somewhere the pictures jump; the first one after the jump is a key
  // frame, so what was recorded still decodes.
  const auto probed = probeVideo(zelmedia::fixtureDir() / "cache_h264_g25.ts");
  std::vector<int64_t> order;
  for (const auto& p : probed) order.push_back(p.pts);
  int gaps = 0;
  int64_t previous = -1;
  for (const auto* f : all) {
    if (!isPicture(f)) continue;
    const auto at = std::find(order.begin(), order.end(), f->pts) - order.begin();
    if (previous >= 0 && at != previous + 1) {
      ++gaps;
      EXPECT_TRUE(probed[static_cast<size_t>(at)].key) << at;
    }
    previous = at;
  }
  EXPECT_EQ(gaps, 1);
  EXPECT_EQ(previous, static_cast<ptrdiff_t>(probed.size()) - 1);
  EXPECT_EQ(decodeErrors(all, zelmedia::fixtureDir() / "cache_record_stalled.h264"), "");
}

}  // namespace
}  // namespace vmedia::player
