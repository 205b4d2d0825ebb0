// Start codes, NAL lists, key frames, emulation bytes, hand-made parameter
// sets and the ADTS and WAVE header bytes.
#include "media/formats/bitstream.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/formats/codec_id.h"
#include "media/formats/sps_parser.h"

namespace vmedia::codec {
namespace {

// Writes fields most significant bit first, with ue/se codes.
class BitWriter {
 public:
  // Writes the low n bits of v; higher bits are dropped without notice, and n = 0 writes nothing.
  void U(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its leading one. For
  // v = 4, x is 101 in binary, bits is 2 and the output is 00101.
  void Ue(uint32_t v) {
    // In 64 bits the increment cannot wrap, so even the largest 32-bit value gets a proper code.
    const uint64_t x = uint64_t{v} + 1;
    int bits = 0;
    while ((x >> bits) > 1) ++bits;
    U(bits, 0);
    U(bits + 1, x);
  }
  // Positive values take the odd codes, zero and negative ones the even codes: 1 becomes 1, -1
  // becomes 2, 2 becomes 3.
  void Se(int32_t v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  // Call it once, after the last field: the stop bit and the zero padding become part of the
  // stored bytes.
  std::vector<uint8_t> Finish() {
    bit(1);  // rbsp stop bit
    while (count_ % 8 != 0) bit(0);
    return bytes_;
  }

 private:
  // A zero byte is appended whenever the previous one is full, so only one bits have to be stored.
  // With count_ at 10 the mask is 0x80 >> 2, or 0x20, in the second byte.
  void bit(uint64_t b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

// Values as the bitstream codes them: sizes in macroblocks or map units less one, and the crop in
// crop units, not in pixels.
struct H264Shape {
  uint32_t widthMbsMinus1;
  uint32_t heightMapsMinus1;
  bool frameMbsOnly;
  uint32_t cropBottom;
  bool timing;
  uint32_t unitsInTick;
  uint32_t timeScale;
  uint32_t pocCycle;  // > 0: pic_order_cnt_type 1 with this many offsets
};

// Emits the SPS fields in syntax order from the NAL header on, without emulation bytes, which is
// the form parseH264Sps takes. The order and the widths are the format itself: one field too many
// or too few shifts everything after it.
std::vector<uint8_t> makeH264Sps(const H264Shape& s) {
  BitWriter w;
  w.U(8, 0x67);
  w.U(8, 66);  // baseline: no chroma fields
  w.U(8, 0);
  w.U(8, 30);
  w.Ue(0);
  w.Ue(0);  // log2_max_frame_num_minus4
  if (s.pocCycle > 0) {
    w.Ue(1);
    w.U(1, 0);
    w.Se(0);
    w.Se(0);
    w.Ue(s.pocCycle);
    // The cap bounds the output for absurd counts, yet lies above 256, so a set with 256 offsets
    // is complete and can only be refused for its count.
    for (uint32_t i = 0; i < s.pocCycle && i < 300; ++i) w.Se(-1);
  } else {
    // Type 2 has no further fields.
    w.Ue(2);
  }
  // One reference frame, then no gaps allowed in frame_num.
  w.Ue(1);
  w.U(1, 0);
  w.Ue(s.widthMbsMinus1);
  w.Ue(s.heightMapsMinus1);
  w.U(1, s.frameMbsOnly);
  // mb_adaptive_frame_field_flag exists only when field coding is possible.
  if (!s.frameMbsOnly) w.U(1, 0);
  // direct_8x8_inference_flag, which the standard requires to be 1 when frame_mbs_only_flag is 0.
  w.U(1, 1);
  w.U(1, s.cropBottom != 0);
  // The offsets go in the order left, right, top, bottom.
  if (s.cropBottom != 0) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(s.cropBottom);
  }
  w.U(1, 1);  // vui
  // Aspect ratio, overscan, video signal type and chroma location are all absent, so the timing
  // flag follows directly.
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, s.timing);
  if (s.timing) {
    w.U(32, s.unitsInTick);
    w.U(32, s.timeScale);
    w.U(1, 1);
  }
  // NAL HRD, VCL HRD, pic_struct and bitstream restriction flags. With both HRD flags at 0,
  // low_delay_hrd_flag is not coded between them.
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, 0);
  return w.Finish();
}

// The NAL unit as a stream carries it: start code, then the RBSP with an
// emulation byte after every two zeros that precede a byte of 3 or less.
std::vector<uint8_t> withStartCode(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> nal = {0, 0, 0, 1};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // The inserted 3 breaks the run, so counting restarts: four zeros become 0 0 3 0 0. The zeros
    // of the start code are not counted.
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

TEST(Bitstream, FindStartCode) {
  const uint8_t data[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68};
  int offset = 0;
  int type = 0;
  ASSERT_EQ(findH264NalStart(data, sizeof(data), &offset, &type), 0);
  // The offset is that of the NAL header byte, past the start code; the type is its low five bits,
  // 0x67 & 0x1F = 7.
  EXPECT_EQ(offset, 4);
  EXPECT_EQ(type, 7);
  const uint8_t hevc[] = {0, 0, 1, 0x40, 0x01};
  ASSERT_EQ(findH265NalStart(hevc, sizeof(hevc), &offset, &type), 0);
  // H.265 keeps the type in the six bits above the lowest one: 0x40 >> 1 is 32, a VPS.
  EXPECT_EQ(type, 32);
  // A start code with no header byte after it does not count.
  const uint8_t cut[] = {5, 0, 0, 1};
  EXPECT_EQ(findH264NalStart(cut, sizeof(cut), &offset, &type), -1);
  EXPECT_EQ(findH264NalStart(nullptr, 10, &offset, &type), -1);
}

TEST(Bitstream, SplitListsTheUnitsOfAnAccessUnit) {
  // SPS, PPS (after a four-byte start code), SEI, IDR slice.
  const std::vector<uint8_t> au = {0, 0,    0, 1, 0x67, 1, 2, 0,    0, 0, 1, 0x68, 3, 0,    0,
                                   1, 0x06, 4, 4, 0,    0, 1, 0x65, 9, 9, 0, 0,    1, 0x65, 8};
  int offsets[8], lengths[8], types[8];
  int filled = 0;
  // With false, listing ends at the first slice, whose entry swallows the second one. With true,
  // as below, the slice at offset 28 gets an entry of its own, which makes five.
  ASSERT_EQ(splitH264Nalus(au.data(), static_cast<int>(au.size()), false, 8, &filled, offsets, lengths, types), 0);
  ASSERT_EQ(filled, 4);
  EXPECT_EQ(std::vector<int>(types, types + 4), (std::vector<int>{7, 8, 6, 5}));
  EXPECT_EQ(offsets[0], 4);
  EXPECT_EQ(lengths[0], 3);  // the zero of the next four-byte start code is not counted
  EXPECT_EQ(offsets[3], 22);
  EXPECT_EQ(lengths[3], static_cast<int>(au.size()) - 22);  // the first slice runs to the end
  ASSERT_EQ(splitH264Nalus(au.data(), static_cast<int>(au.size()), true, 8, &filled, offsets, lengths, types), 0);
  EXPECT_EQ(filled, 5);
  // Two entries only: the second takes the rest.
  ASSERT_EQ(splitH264Nalus(au.data(), static_cast<int>(au.size()), true, 2, &filled, offsets, lengths, types), 0);
  EXPECT_EQ(filled, 2);
  EXPECT_EQ(offsets[1] + lengths[1], static_cast<int>(au.size()));
  EXPECT_EQ(splitH264Nalus(au.data(), static_cast<int>(au.size()), true, 0, &filled, offsets, lengths, types), -1);
  const uint8_t none[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(splitH265Nalus(none, sizeof(none), true, 8, &filled, offsets, lengths, types), -1);
}

TEST(Bitstream, NextNalStaysInsideTheBuffer) {
  const std::vector<uint8_t> data = {9, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x65, 7, 7};
  const uint8_t* cursor = data.data();
  int length = static_cast<int>(data.size());
  int type = 0;
  // Cursor and length go in as the remaining bytes and come out as the unit found, without its
  // start code.
  ASSERT_EQ(nextH264Nal(&cursor, &length, &type), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(cursor, data.data() + 4);
  EXPECT_EQ(length, 3);
  // The caller has to step over the unit and work out the remaining length again, as the call has
  // replaced it with the unit's own: 7 of the 14 bytes are left here.
  cursor += length;
  length = static_cast<int>(data.data() + data.size() - cursor);
  ASSERT_EQ(nextH264Nal(&cursor, &length, &type), 0);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(cursor + length, data.data() + data.size());
}

TEST(Bitstream, KeyFramesByNalType) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t codec;
    bool key;
  };
  // The first picture NAL decides; parameter sets and SEI before it are passed over. H.265 types
  // are the first header byte shifted right by one, so 0x26 is 19, 0x2A is 21 and 0x2C is 22.
  // MJPEG counts as key without any start code, and AAC never does, even with bytes that look like
  // an IDR.
  const Case cases[] = {
      {{0, 0, 1, 0x67, 0, 0, 1, 0x65, 1}, kCodecH264, true},
      {{0, 0, 1, 0x05, 1}, kCodecH264, false},  // IDR type with nal_ref_idc 0
      {{0, 0, 1, 0x41, 1, 0, 0, 1, 0x65}, kCodecH264, false},
      {{0, 0, 1, 0x40, 1, 0, 0, 1, 0x26, 1}, kCodecH265, true},   // VPS, IDR_W_RADL
      {{0, 0, 1, 0x28, 1}, kCodecH265, true},                     // IDR_N_LP
      {{0, 0, 1, 0x02, 1, 0, 0, 1, 0x26, 1}, kCodecH265, false},  // TRAIL_R first
      {{0, 0, 1, 0x2A, 1}, kCodecH265, true},                     // CRA (open GOP)
      {{0, 0, 1, 0x20, 1}, kCodecH265, true},                     // BLA_W_LP
      {{0, 0, 1, 0x24, 1}, kCodecH265, true},                     // BLA_N_LP
      {{0, 0, 1, 0x4E, 1, 0, 0, 1, 0x2A, 1}, kCodecH265, true},   // SEI, then CRA
      {{0, 0, 1, 0x2C, 1}, kCodecH265, false},                    // reserved type 22: not a picture we know
      {{1, 2, 3}, kCodecMJPEG, true},
      {{0, 0, 1, 0x65, 1}, kCodecAAC, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isKeyFrame(c.bytes.data(), static_cast<int>(c.bytes.size()), c.codec), c.key);
  }
}

TEST(Bitstream, EmulationBytesAreRemovedEverywhere) {
  const std::vector<uint8_t> in = {0x67, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 3, 0, 0, 3};
  // Removal only shrinks the data, so a buffer of the input's size is enough.
  std::vector<uint8_t> out(in.size());
  int n = 0;
  removeEmulationPrevention(in.data(), static_cast<int>(in.size()), out.data(), &n);
  out.resize(static_cast<size_t>(n));
  // Each removed 3 restarts the zero count. In 0 0 3 3 the first 3 goes and the second stays as
  // data, and a 3 at the very end is removed too.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x67, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0}));
}

TEST(SpsParser, H264PictureSizeAndFrameRate) {
  struct Case {
    H264Shape shape;
    int width;
    int height;
    int frameRate;
  };
  // 68 rows of 16 give 1088 lines, and 4 crop units of 2 lines leave 1080. With field coding, 34
  // map units count double and the crop unit is 4 lines, so a crop of 2 gives the same height. The
  // rate is time_scale / (2 * units), rounded down: 50 / 2 is 25 and 60000 / 2002 is 29. Without
  // timing, or with a zero tick, it is 0.
  const Case cases[] = {
      {{119, 67, true, 4, true, 1, 50, 0}, 1920, 1080, 25},     // 120 x 68 macroblocks, bottom crop 4
      {{119, 33, false, 2, true, 1, 50, 0}, 1920, 1080, 25},    // field coding, 34 map units, crop 2
      {{19, 14, true, 0, false, 0, 0, 0}, 320, 240, 0},         // no timing
      {{19, 14, true, 0, true, 0, 50, 0}, 320, 240, 0},         // a zero tick
      {{19, 14, true, 0, true, 1001, 60000, 3}, 320, 240, 29},  // 29.97 with a POC cycle
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> sps = makeH264Sps(c.shape);
    H264SpsInfo info{};
    ASSERT_EQ(parseH264Sps(sps.data(), static_cast<int>(sps.size()), &info), 0);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.frameRate, c.frameRate);
    VideoInfo video;
    const std::vector<uint8_t> nal = withStartCode(sps);
    // This entry point takes the unit as a stream carries it, with start code and emulation bytes,
    // while parseH264Sps above gets the bare RBSP.
    ASSERT_TRUE(parseFrameResolution(kCodecH264, nal.data(), static_cast<int>(nal.size()), &video));
    EXPECT_EQ(video.width, c.width);
  }
}

TEST(SpsParser, H264RefusesWhatItCannotHold) {
  H264SpsInfo info{};
  EXPECT_EQ(parseH264Sps(nullptr, 10, &info), kH264SpsNullBuffer);
  const uint8_t pps[] = {0x68, 0xCE};
  EXPECT_EQ(parseH264Sps(pps, sizeof(pps), &info), kH264SpsNotSps);
  // 256 offsets do not fit the 255 the standard allows.
  const std::vector<uint8_t> tooMany = makeH264Sps({19, 14, true, 0, true, 1, 50, 256});
  info = {};
  EXPECT_EQ(parseH264Sps(tooMany.data(), static_cast<int>(tooMany.size()), &info), kH264SpsInvalid);
  const std::vector<uint8_t> justFits = makeH264Sps({19, 14, true, 0, true, 1, 50, 255});
  info = {};
  EXPECT_EQ(parseH264Sps(justFits.data(), static_cast<int>(justFits.size()), &info), 0);
  // A width that would overflow the arithmetic.
  const std::vector<uint8_t> huge = makeH264Sps({0xFFFFFFF0u, 14, true, 0, false, 0, 0, 0});
  info = {};
  // In 32 bits, 0xFFFFFFF1 macroblocks times 16 would wrap to 0xFFFFFF10, which is -240 as a
  // signed width.
  EXPECT_EQ(parseH264Sps(huge.data(), static_cast<int>(huge.size()), &info), kH264SpsInvalid);
  // A codec that has no parameter sets.
  VideoInfo video;
  const std::vector<uint8_t> nal = withStartCode(justFits);
  EXPECT_FALSE(parseFrameResolution(kCodecMJPEG, nal.data(), static_cast<int>(nal.size()), &video));
  // Read as H.265, the header byte 0x67 gives type 51 instead of 33, so no SPS is found.
  EXPECT_FALSE(parseFrameResolution(kCodecH265, nal.data(), static_cast<int>(nal.size()), &video));
}

std::vector<uint8_t> makeH265Sps(uint32_t width, uint32_t height, uint32_t bottom, bool timing, uint32_t scale,
                                 uint32_t stRpsSets) {
  // Unlike H.264, width and height are coded directly in luma samples; bottom is in chroma rows,
  // which are 2 luma lines each in 4:2:0.
  BitWriter w;
  // The two-byte NAL header: type 33 (SPS), layer 0, temporal id 0.
  w.U(16, 0x4201);
  w.U(4, 0);
  // Zero means a single sub-layer, so no sub-layer profile data follows the level and one group of
  // buffering values is enough further down.
  w.U(3, 0);
  w.U(1, 1);
  w.U(32, 0x01600000);  // general profile space, tier, idc, first compatibility bits
  // Together with the 32 bits before and the 24 after, this fills the 88 bits that precede the
  // level byte.
  w.U(32, 0);
  w.U(24, 0);
  w.U(8, 93);  // level
  w.Ue(0);
  w.Ue(1);  // 4:2:0
  w.Ue(width);
  w.Ue(height);
  w.U(1, bottom != 0);
  if (bottom != 0) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(bottom);
  }
  // Two 8-bit depths, then the picture order count width less 4: the lsb field has 8 bits.
  w.Ue(0);
  w.Ue(0);
  w.Ue(4);
  w.U(1, 1);
  w.Ue(4);
  w.Ue(0);
  w.Ue(0);
  // Four coding and transform block sizes, then the two transform hierarchy depths.
  for (int i = 0; i < 6; ++i) w.Ue(0);
  w.U(1, 0);  // scaling lists
  w.U(1, 0);
  w.U(1, 1);
  w.U(1, 0);  // pcm
  w.Ue(stRpsSets);
  // Every set has one negative picture and no positive one, which is why num_delta_pocs is 1. The
  // cap of 70 still lets all 65 sets of the refusal test be written in full.
  for (uint32_t i = 0; i < stRpsSets && i < 70; ++i) {
    // The inter prediction flag is not coded for the first set, which has no earlier one to
    // predict from.
    if (i != 0) w.U(1, 0);
    w.Ue(1);
    w.Ue(0);
    w.Ue(0);
    w.U(1, 1);
  }
  w.U(1, 0);  // long-term
  w.U(1, 1);
  w.U(1, 1);
  w.U(1, 1);  // vui
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, 0);
  w.U(1, 0);
  // The neutral chroma, field sequence and frame field info flags.
  w.U(3, 0);
  w.U(1, 0);
  w.U(1, timing);
  if (timing) {
    w.U(32, 1);
    w.U(32, scale);
    w.U(1, 0);
    w.U(1, 0);
  }
  w.U(1, 0);
  w.U(1, 0);  // sps_extension_present_flag
  return w.Finish();
}

TEST(SpsParser, H265PictureSizeAndFrameRate) {
  const std::vector<uint8_t> sps = makeH265Sps(1920, 1088, 4, true, 50, 1);
  H265SpsInfo info{};
  ASSERT_EQ(parseH265Sps(sps.data(), static_cast<int>(sps.size()), &info), 0);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  // The H.265 rate is time_scale / units without the halving of H.264, so 50 over 1 gives 50.
  EXPECT_EQ(info.frameRate, 50);
  EXPECT_EQ(info.num_short_term_ref_pic_sets, 1);
  EXPECT_EQ(info.num_delta_pocs[0], 1);

  const std::vector<uint8_t> untimed = makeH265Sps(640, 360, 0, false, 0, 0);
  info = {};
  ASSERT_EQ(parseH265Sps(untimed.data(), static_cast<int>(untimed.size()), &info), 0);
  EXPECT_EQ(info.frameRate, 0);

  // 65 short-term sets do not fit the record's 64.
  const std::vector<uint8_t> tooMany = makeH265Sps(640, 360, 0, true, 25, 65);
  info = {};
  EXPECT_EQ(parseH265Sps(tooMany.data(), static_cast<int>(tooMany.size()), &info), kH265SpsInvalid);
  EXPECT_EQ(parseH265Sps(nullptr, 4, &info), kH265SpsNullBuffer);
  const uint8_t vps[] = {0x40, 0x01, 0x0c};
  EXPECT_EQ(parseH265Sps(vps, sizeof(vps), &info), kH265SpsNotSps);
}

TEST(Adts, HeaderBytesAndFrameLength) {
  uint8_t h[7];
  ASSERT_TRUE(makeAdtsHeader(1, 100, 48000, 2, h));
  // The frame length of 107 is spread over three bytes: its top two bits end the fourth byte, 107
  // >> 3 = 0x0D is the fifth, and the low bits 011 open the sixth, which the ones of the buffer
  // fullness complete to 0x7F.
  EXPECT_EQ(std::vector<uint8_t>(h, h + 7), (std::vector<uint8_t>{0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC}));
  EXPECT_EQ(adtsFrameLength(h), 107);
  // 2100 exceeds 2047, so the change reaches the length bits that share the fourth byte with the
  // channels.
  setAdtsFrameLength(2100, h);
  EXPECT_EQ(adtsFrameLength(h), 2100);
  EXPECT_EQ(h[2], 0x4C);
  EXPECT_EQ(h[3] & 0xC0, 0x80);  // the channel bits are kept
  EXPECT_EQ(h[6], 0xFC);
  EXPECT_FALSE(makeAdtsHeader(1, 100, 47000, 2, h));
  EXPECT_FALSE(makeAdtsHeader(1, 8185, 48000, 2, h));  // 8192 does not fit 13 bits
  EXPECT_TRUE(makeAdtsHeader(1, 8184, 48000, 2, h));
  EXPECT_FALSE(makeAdtsHeader(1, 10, 48000, 2, nullptr));
  EXPECT_EQ(aacSampleRateIndex(7350), 12);
  EXPECT_EQ(aacSampleRateIndex(1234), -1);
  EXPECT_EQ(aacSampleRateFromIndex(3), 48000);
  // An index outside the table falls back to 8000 Hz instead of reporting an error, unlike the
  // lookup in the other direction.
  EXPECT_EQ(aacSampleRateFromIndex(13), 8000);
  EXPECT_EQ(aacSampleRateFromIndex(-2), 8000);
}

TEST(Wav, HeaderWrittenAndRead) {
  struct Case {
    int32_t codec;
    uint16_t tag;
    uint16_t bits;
    uint16_t align;
  };
  // For all but IMA ADPCM the alignment is bits * channels / 8: 16 * 2 / 8 is 4 for S16 and 4 * 2
  // / 8 is 1 for G.726. IMA ADPCM has a fixed block of 1024 here.
  const Case cases[] = {
      {kCodecG711A, 6, 8, 2},     {kCodecG711U, 7, 8, 2}, {kCodecPcmU8, 1, 8, 2},           {kCodecPcmS16LE, 1, 16, 4},
      {kCodecPcmS32LE, 1, 32, 8}, {kCodecG726, 69, 4, 1}, {kCodecAdpcmImaWav, 17, 4, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    uint8_t out[44] = {};
    // The sample size is passed as 0, so the bits expected below must come from the codec.
    ASSERT_TRUE(writeWavHeader(AudioInfo{c.codec, -1, 8000, 2, 0}, out));
    WavHeader h;
    ASSERT_TRUE(parseWavHeader(out, 44, &h));
    EXPECT_EQ(std::string(h.chunkId, 4), "RIFF");
    // 44 header bytes less the 8 of the RIFF id and size: a file with no samples yet.
    EXPECT_EQ(h.riffSize, 36u);
    EXPECT_EQ(std::string(h.dataChunkId, 4), "data");
    EXPECT_EQ(h.formatTag, c.tag);
    EXPECT_EQ(h.bitsPerSample, c.bits);
    EXPECT_EQ(h.blockAlign, c.align);
    EXPECT_EQ(h.bitRate, static_cast<uint32_t>(c.bits) * 8000u * 2u);
    // G.711 and the codecs with a tag of their own must map back to themselves. Tag 1 is shared by
    // the PCM formats, so those are compared with the lookup by tag and bits.
    EXPECT_EQ(wavFormatToCodec(h),
              c.codec == kCodecG711A || c.codec == kCodecG711U || c.tag != 1 ? c.codec : wavFormatToCodec(1, c.bits));
  }
  uint8_t out[44];
  EXPECT_FALSE(writeWavHeader(AudioInfo{kCodecAAC, -1, 8000, 1, 16}, out));
  EXPECT_FALSE(writeWavHeader(AudioInfo{kCodecPcmS24LE, -1, 8000, 1, 24}, out));

  // 43 bytes are too few; a mono 8 kHz header with byte rate 8000 reads 64 kbit/s.
  uint8_t bytes[44] = {};
  ASSERT_TRUE(writeWavHeader(AudioInfo{kCodecG711A, -1, 8000, 1, 8}, bytes));
  WavHeader h;
  EXPECT_FALSE(parseWavHeader(bytes, 43, &h));
  ASSERT_TRUE(parseWavHeader(bytes, 44, &h));
  EXPECT_EQ(h.bitRate, 64000u);
  EXPECT_EQ(h.sampleRate, 8000u);
}

}  // namespace
}  // namespace vmedia::codec
