// Cutting freshly filled queue frames into parameter and media frames, and
// AAC into ADTS frames.
#include "media/formats/es_queue_split.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "fixtures.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"

namespace vmedia::codec {
namespace {

using vutil::RefCountMemPool;
using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

// A copy of one queue frame, so that a test can still read its header and bytes after PopFront.
struct Out {
  uint32_t kind;
  bool key;
  int64_t pts;
  std::vector<uint8_t> bytes;
};

// The default of 128 leaves room for the cuts; AFullQueueKeepsTheRestInOneFrame passes 3 to run
// out of it.
std::unique_ptr<ESBufferQueue> makeQueue(int capacity = 128) {
  return std::make_unique<ESBufferQueue>(capacity, std::make_shared<RefCountMemPool>(1 << 22, true, 0), true);
}

// Puts the bytes and one header on the tail but does not complete it: the split functions do that,
// and a test that uses none of them calls CompleteFrame itself. ASSERT_TRUE needs a void function,
// and when it fails it leaves only this helper, not the calling test.
void fill(ESBufferQueue& q, const std::vector<uint8_t>& bytes, int64_t pts, bool key) {
  ASSERT_TRUE(q.Append(bytes.data(), static_cast<int>(bytes.size()), true));
  ESBufferFrame header;
  header.SetKind(ESBufferFrame::kKindMedia);
  header.SetKeyFrame(key);
  header.pts = pts;
  header.dts = pts;
  q.SetTailInfo(header);
}

// Empties the queue from the front, so that a loop can fill the same queue again without
// leftovers.
std::vector<Out> drain(ESBufferQueue& q) {
  std::vector<Out> out;
  while (q.Size() > 0) {
    ESBufferFrame* f = q.Front();
    Out o{f->Kind(), f->IsKeyFrame(), f->pts, {}};
    // The pointer belongs to the queue, so the bytes are copied before PopFront gives the frame
    // up.
    const uint8_t* d = q.FrontData();
    o.bytes.assign(d, d + q.FrontLength());
    out.push_back(std::move(o));
    q.PopFront();
  }
  return out;
}

// 29 bytes in four units: 0x67 (8 bytes with its start code), 0x68 (7), 0x06 (6) and the 0x65
// slice (8). The 0x06 unit has a three-byte start code and the others have four, so both forms
// must be found for the cuts to fall right.
const std::vector<uint8_t> kAccessUnit = {0, 0, 0, 1,    0x67, 0x42, 0x00, 0x1E, 0, 0, 0,    1,    0x68, 0xCE, 0x38,
                                          0, 0, 1, 0x06, 0x05, 0x01, 0,    0,    0, 1, 0x65, 0x88, 0x84, 0x21};

TEST(SplitNalFrames, ParameterSetsBecomeFramesOfTheirOwn) {
  auto q = makeQueue();
  fill(*q, kAccessUnit, 3000, true);
  splitAccessUnits(1, static_cast<int>(kAccessUnit.size()), kCodecH264, q.get());
  const std::vector<Out> out = drain(*q);
  ASSERT_EQ(out.size(), 4u);
  // The SEI unit (0x06) gets the parameter kind too, like the SPS and PPS before it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].kind, ESBufferFrame::kKindParameterSet);
    EXPECT_EQ(out[i].pts, 3000);  // the tail's header travels with each
  }
  EXPECT_EQ(out[0].bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E}));
  EXPECT_EQ(out[3].kind, ESBufferFrame::kKindMedia);
  EXPECT_TRUE(out[3].key);
  EXPECT_EQ(out[3].bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}));
  // Nothing lost: the frames put together give the access unit back.
  std::vector<uint8_t> joined;
  for (const Out& o : out) joined.insert(joined.end(), o.bytes.begin(), o.bytes.end());
  EXPECT_EQ(joined, kAccessUnit);
}

TEST(SplitNalFrames, TrimKeepsTheFirstSliceOn) {
  auto q = makeQueue();
  fill(*q, kAccessUnit, 0, true);
  // Mode 2 drops what stands before the slice's start code: 8 + 7 + 6 = 21 bytes go and 8 remain.
  splitAccessUnits(2, static_cast<int>(kAccessUnit.size()), kCodecH264, q.get());
  const std::vector<Out> out = drain(*q);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}));

  // Mode 0, MJPEG and bytes without a start code come out unchanged.
  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6};
  // In the last case mode 2 finds no slice to trim to, and must then keep all six bytes rather
  // than drop them.
  for (auto [mode, codec] : {std::pair{0, kCodecH264}, {1, kCodecMJPEG}, {1, kCodecH264}, {2, kCodecH265}}) {
    fill(*q, junk, 0, false);
    splitAccessUnits(mode, 6, codec, q.get());
    const std::vector<Out> same = drain(*q);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].bytes, junk);
  }
}

TEST(SplitNalFrames, AFullQueueKeepsTheRestInOneFrame) {
  auto q = makeQueue(3);
  fill(*q, kAccessUnit, 0, true);
  splitAccessUnits(1, static_cast<int>(kAccessUnit.size()), kCodecH264, q.get());
  const std::vector<Out> out = drain(*q);
  ASSERT_EQ(out.size(), 2u);  // room for one cut only
  EXPECT_EQ(out[0].kind, ESBufferFrame::kKindParameterSet);
  // The units that found no slot stay together behind the one cut, so the two sizes still add up
  // to 29.
  EXPECT_EQ(out[0].bytes.size() + out[1].bytes.size(), kAccessUnit.size());
}

// Each ffprobe packet of each fixture goes through the queue as the stream
// demultiplexer gives it; the media frames' key flags must be ffprobe's.
TEST(SplitNalFrames, FixtureAccessUnitsAgreeWithFfprobe) {
  // directory_iterator throws on an empty path, so a missing fixture folder has to stop the test
  // here.
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  int units = 0;
  for (const char* ext : {".h264", ".h265"}) {
    const int32_t codec = std::string(ext) == ".h264" ? kCodecH264 : kCodecH265;
    for (const auto& file : zelmedia::fixturesWith(ext)) {
      SCOPED_TRACE(file.filename().string());
      const std::vector<uint8_t> stream = zelmedia::readBytes(file);
      std::istringstream packets(zelmedia::probe(file, "packet=pos,size,flags"));
      auto q = makeQueue();
      std::string line;
      int index = 0;
      bool sawParameters = false;
      while (std::getline(packets, line)) {
        long pos = 0;
        long size = 0;
        // Room for the seven characters of %7s and the closing zero.
        char flags[8] = {};
        // ffprobe prints the entries in its own order: size, pos, flags.
        ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%ld,%7s", &size, &pos, flags), 3) << line;
        // The copy below builds iterators from pos and size, so a packet past the end of the file
        // must stop the test first.
        ASSERT_LE(pos + size, static_cast<long>(stream.size()));
        const std::vector<uint8_t> au(stream.begin() + pos, stream.begin() + pos + size);
        // The key flag comes from isKeyFrame, so the comparison with ffprobe below covers that
        // function as well as the split, which has to hand the flag on to the last frame.
        fill(*q, au, index, isKeyFrame(au.data(), static_cast<int>(au.size()), codec));
        splitAccessUnits(1, static_cast<int>(au.size()), codec, q.get());
        const std::vector<Out> out = drain(*q);
        ASSERT_FALSE(out.empty());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < out.size(); ++i) {
          joined.insert(joined.end(), out[i].bytes.begin(), out[i].bytes.end());
          EXPECT_EQ(out[i].kind, i + 1 == out.size() ? ESBufferFrame::kKindMedia : ESBufferFrame::kKindParameterSet);
        }
        EXPECT_EQ(joined, au);
        EXPECT_EQ(out.back().key, flags[0] == 'K') << "packet " << index;
        sawParameters |= out.size() > 1;
        ++index;
        ++units;
      }
      EXPECT_GT(index, 0);
      // A splitter that never cuts would pass each check in the loop, since one uncut media frame
      // equals its access unit. At least one unit per file must therefore give more than one
      // frame.
      EXPECT_TRUE(sawParameters);
    }
  }
  EXPECT_GT(units, 60);
}

// An open GOP, the encoder's default: after the first IDR each random-access
// point is a CRA picture. The decoder's key_frame of every picture, found by
// its packet's position, must be the key flag of that access unit.
TEST(SplitNalFrames, OpenGopRandomAccessPicturesAreKeyFrames) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  const auto file = zelmedia::fixtureDir() / "hevc_320x240_opengop.h265";
  const std::vector<uint8_t> stream = zelmedia::readBytes(file);
  // ffprobe lists frames in display order and packets in decoding order, so the two lists cannot
  // be compared line by line; the byte position ties them together.
  std::map<long, bool> keyAt;  // packet position -> the decoder's key_frame
  std::istringstream frames(zelmedia::probe(file, "frame=pkt_pos,key_frame"));
  std::string line;
  while (std::getline(frames, line)) {
    long pos = -1;
    int key = 0;
    // A line without a numeric position is skipped, and its packet then fails the count check
    // below.
    if (std::sscanf(line.c_str(), "%d,%ld", &key, &pos) == 2) keyAt[pos] = key != 0;
  }
  std::istringstream packets(zelmedia::probe(file, "packet=pos,size"));
  int keys = 0;
  int compared = 0;
  while (std::getline(packets, line)) {
    long size = 0;
    long pos = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%ld", &size, &pos), 2) << line;
    ASSERT_LE(pos + size, static_cast<long>(stream.size()));
    // This comes before keyAt[pos], which would quietly add a false entry for a position that is
    // not there.
    ASSERT_EQ(keyAt.count(pos), 1u) << "no decoded picture for the packet at " << pos;
    const bool key = isKeyFrame(stream.data() + pos, static_cast<int>(size), kCodecH265);
    EXPECT_EQ(key, keyAt[pos]) << "packet at " << pos;
    keys += key ? 1 : 0;
    ++compared;
  }
  // The exact count also catches empty or shortened ffprobe output, with which the loop would
  // compare too little.
  EXPECT_EQ(compared, 100);
  EXPECT_EQ(keys, 4);  // the IDR and the CRA pictures at 25, 50 and 75
}

// Builds a 7-byte header followed by payload bytes that all equal fill. It checks with EXPECT_TRUE
// because ASSERT_TRUE cannot be used in a function that returns a value.
std::vector<uint8_t> adtsFrame(int payload, int rate, int channels, uint8_t fill) {
  std::vector<uint8_t> f(7 + static_cast<size_t>(payload), fill);
  EXPECT_TRUE(makeAdtsHeader(1, payload, rate, channels, f.data()));
  return f;
}

TEST(SplitAdtsFrames, CutsAtEachFrameLengthAndStampsDurations) {
  auto q = makeQueue();
  // The stamps of the cut frames count in ticks of this rate, so it is set before the split.
  q->SetClockRate(90000);
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t> big = adtsFrame(2093, 48000, 2, 0x11);  // 2100 bytes: the length needs 12 bits
  bytes.insert(bytes.end(), big.begin(), big.end());
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> small = adtsFrame(45, 48000, 2, 0x22);
    bytes.insert(bytes.end(), small.begin(), small.end());
  }
  // 2100 + 52 + 52 = 2204 bytes go in as one frame with one pts; the later two stamps have to be
  // worked out by the split.
  fill(*q, bytes, 1000, true);
  splitAdtsFrames(static_cast<int>(bytes.size()), kCodecAAC, q.get());
  const std::vector<Out> out = drain(*q);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].bytes.size(), 2100u);
  EXPECT_EQ(out[1].bytes.size(), 52u);
  EXPECT_EQ(out[0].pts, 1000);
  EXPECT_EQ(out[1].pts, 1000 + 1920);  // 1024 samples at 48 kHz in 90 kHz ticks
  EXPECT_EQ(out[2].pts, 1000 + 2 * 1920);
}

TEST(SplitAdtsFrames, BadLengthsEndTheCuttingWithoutLosingBytes) {
  struct Case {
    const char* name;
    int length;  // frame length written into the second header
  };
  // None of these lengths can be followed: 0 would not advance, 6 is shorter than the 7-byte
  // header, and 4000 runs past the 54 bytes present. The cutting must end at offset 27 and leave
  // the rest as one frame.
  for (const Case c : {Case{"zero", 0}, Case{"below header", 6}, Case{"past the data", 4000}}) {
    SCOPED_TRACE(c.name);
    auto q = makeQueue();
    std::vector<uint8_t> bytes = adtsFrame(20, 16000, 1, 0x33);
    std::vector<uint8_t> second = adtsFrame(20, 16000, 1, 0x44);
    setAdtsFrameLength(c.length, second.data());
    bytes.insert(bytes.end(), second.begin(), second.end());
    fill(*q, bytes, 0, true);
    splitAdtsFrames(static_cast<int>(bytes.size()), kCodecAAC, q.get());
    const std::vector<Out> out = drain(*q);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes.size(), 27u);
    EXPECT_EQ(out[1].bytes.size(), 27u);
  }
  // Not AAC, or not ADTS: completed unchanged.
  auto q = makeQueue();
  const std::vector<uint8_t> bytes = adtsFrame(20, 16000, 1, 0x33);
  fill(*q, bytes, 0, true);
  splitAdtsFrames(static_cast<int>(bytes.size()), kCodecMP3, q.get());
  EXPECT_EQ(drain(*q).size(), 1u);
}

TEST(FrontNalUnit, NarrowsToTheFirstUnit) {
  auto q = makeQueue();
  fill(*q, kAccessUnit, 0, true);
  q->CompleteFrame();
  const uint8_t* data = nullptr;
  int length = 0;
  // The result starts after the start code and ends before the next one, which leaves 0x67 0x42
  // 0x00 0x1E.
  ASSERT_EQ(frontNalUnit(kCodecH264, q.get(), &data, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(data[0], 0x67);
  // For AAC the whole front frame comes back. All 29 bytes are still there because the call above
  // narrowed only data and length, not the queued frame.
  ASSERT_EQ(frontNalUnit(kCodecAAC, q.get(), &data, &length), 0);
  EXPECT_EQ(length, static_cast<int>(kAccessUnit.size()));
  q->PopFront();
  EXPECT_EQ(frontNalUnit(kCodecH264, q.get(), &data, &length), -1);
}

}  // namespace
}  // namespace vmedia::codec
