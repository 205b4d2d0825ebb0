/*
 * Reads H.264 and H.265 sequence parameter sets for picture size, frame rate and the fields kept
 * in the info structs. Both parsers walk the bits in stream order through RbspBits, because most
 * fields have variable length: one field skipped or misread would shift those after it. A bad read
 * sets a lasting failure flag, after which reads return 0, so the parsers test it once before
 * deriving sizes. The skip helpers consume structures whose contents are not wanted.
 */
#include "media/formats/sps_parser.h"

#include <algorithm>
#include <vector>

#include "foundation/bit_reader.h"

namespace vmedia::codec {

namespace {

// A BitReader over a zero-padded copy that counts the bits consumed and stops
// reading, returning zeros, once the next field would pass the end. The word
// reader looks four bytes ahead, which the padding covers.
class RbspBits {
 public:
  // reader_ is built from copy_'s data pointer, so copy_ must stay declared before it. The limit
  // comes from the length without the padding; padding bits thus never count as data.
  RbspBits(const uint8_t* data, int length)
      : copy_(padded(data, length)),
        limit_(static_cast<int64_t>(length) * 8),
        reader_(copy_.data(), static_cast<int>(copy_.size())) {}

  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }

  // A field that does not fit consumes nothing, returns 0 and makes later reads fail too.
  uint32_t U(int n) {
    if (failed_ || n < 0 || n > 32 || used_ + n > limit_) {
      failed_ = true;
      return 0;
    }
    used_ += n;
    return reader_.ReadBits(n);
  }
  bool Flag() { return U(1) != 0; }
  void Skip(int n) {
    // Split because U takes at most 32 bits: 88 goes as 32, 32 and 24.
    while (n > 32 && !failed_) {
      U(32);
      n -= 32;
    }
    U(n);
  }
  // ue(v); values beyond 32 bits fail.
  uint32_t Ue() {
    int zeros = 0;
    while (!failed_ && U(1) == 0) {
      // With 31 leading zeros the largest value is 2^32 - 2, which still fits; one more zero could
      // overflow the result.
      if (++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (failed_) return 0;
    // The bits 00101 have two zeros, the marker 1 and the suffix 01: 4 - 1 + 1 = 4.
    const uint64_t value = (uint64_t{1} << zeros) - 1 + U(zeros);
    return static_cast<uint32_t>(value);
  }
  // ue(v) that must not exceed max.
  uint32_t UeMax(uint32_t max) {
    const uint32_t v = Ue();
    // Returning 0 for a value that is too large lets callers use the result as a count or index at
    // once, before they look at Failed().
    if (v > max) failed_ = true;
    return failed_ ? 0 : v;
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Odd codes are positive and even ones negative: 3 gives 2 and 4 gives -2. The 64-bit step
    // keeps k + 1 from wrapping.
    if (k & 1) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
    return static_cast<int32_t>(-static_cast<int64_t>(k / 2));
  }

 private:
  static constexpr size_t kPadding = 8;
  static std::vector<uint8_t> padded(const uint8_t* data, int length) {
    std::vector<uint8_t> bytes(data, data + length);
    bytes.resize(bytes.size() + kPadding, 0);
    return bytes;
  }
  std::vector<uint8_t> copy_;
  const int64_t limit_;
  int64_t used_ = 0;
  bool failed_ = false;
  vutil::BitReader reader_;
};

constexpr int64_t kMaxSide = 16888;  // the largest picture side any level allows, with margin

// The values are not kept but have to be worked out, because they decide how many deltas follow:
// once next becomes 0 the rest of the list has no bits in the stream. With last 8, a delta of -8
// does that.
void skipH264ScalingList(RbspBits& bits, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !bits.Failed(); ++j) {
    if (next != 0) {
      const int64_t delta = bits.Se();
      if (delta < -128 || delta > 127) {
        bits.Fail();
        return;
      }
      // Adding 256 keeps the left side of % positive. With last 8 and a delta of -20 the result is
      // 244, not -12.
      next = static_cast<int>((last + delta + 256) % 256);
    }
    if (next != 0) last = next;
  }
}

void skipH264Hrd(RbspBits& bits) {
  // UeMax gives 0 on failure, so the count stays between 1 and 32.
  const uint32_t cpbCount = bits.UeMax(31) + 1;
  bits.Skip(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbCount && !bits.Failed(); ++i) {
    bits.Ue();
    bits.Ue();
    bits.U(1);
  }
  bits.Skip(20);  // four 5-bit lengths
}

}  // namespace

// No emulation prevention bytes are removed here: the input must already be free of them and start
// with the NAL header. Fields are stored while reading, so after an error info may be partly
// filled, and a field whose flag is off keeps what the caller had in it.
int parseH264Sps(const uint8_t* rbsp, int length, H264SpsInfo* info) {
  if (rbsp == nullptr || info == nullptr) return kH264SpsNullBuffer;
  if (length < 1) return kH264SpsInvalid;
  if ((rbsp[0] & 0x1F) != 7) return kH264SpsNotSps;
  RbspBits bits(rbsp, length);
  H264SpsInfo& s = *info;
  bits.U(8);  // NAL header
  s.profile_idc = static_cast<int32_t>(bits.U(8));
  bits.U(1);
  bits.U(1);
  bits.U(1);
  bits.U(5);
  bits.U(8);       // level_idc
  bits.UeMax(31);  // seq_parameter_set_id
  const int p = s.profile_idc;
  // Only these profiles carry the chroma, bit depth and scaling fields. Reading them for another
  // profile, or missing one here, would misplace what follows.
  if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 || p == 128 ||
      p == 138 || p == 144) {
    s.chroma_format_idc = static_cast<int32_t>(bits.UeMax(3));
    if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = bits.Flag();
    s.bit_depth_luma_minus8 = static_cast<int32_t>(bits.UeMax(6));
    s.bit_depth_chroma_minus8 = static_cast<int32_t>(bits.UeMax(6));
    s.qpprime_y_zero_transform_bypass_flag = bits.Flag();
    s.seq_scaling_matrix_present_flag = bits.Flag();
    if (s.seq_scaling_matrix_present_flag) {
      // 4:4:4 carries twelve lists; reading only eight would misplace every
      // later field.
      const int lists = s.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists && !bits.Failed(); ++i) {
        const bool present = bits.Flag();
        if (i < 8) s.seq_scaling_list_present_flag[i] = present;
        // The first six lists are 4x4 with 16 values, the later ones 8x8 with 64. Their sizes
        // matter even though the values are dropped.
        if (present) skipH264ScalingList(bits, i < 6 ? 16 : 64);
      }
    }
  } else {
    // Without the field the format is 4:2:0, which the crop units below depend on.
    s.chroma_format_idc = 1;
  }
  s.log2_max_frame_num_minus4 = static_cast<int32_t>(bits.UeMax(12));
  s.pic_order_cnt_type = static_cast<int32_t>(bits.UeMax(2));
  if (s.pic_order_cnt_type == 0) {
    s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(bits.UeMax(12));
  } else if (s.pic_order_cnt_type == 1) {
    s.delta_pic_order_always_zero_flag = bits.Flag();
    s.offset_for_non_ref_pic = bits.Se();
    s.offset_for_top_to_bottom_field = bits.Se();
    // The limit of 255 also bounds the index into offset_for_ref_frame below.
    s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(bits.UeMax(255));
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle && !bits.Failed(); ++i) {
      s.offset_for_ref_frame[i] = bits.Se();
    }
  }
  s.max_num_ref_frames = static_cast<int32_t>(bits.Ue());
  s.gaps_in_frame_num_value_allowed_flag = bits.Flag();
  // The unsigned originals are kept for the size calculation, since a huge value would turn
  // negative in the int32_t fields and slip under the size limit.
  const uint32_t widthMbs = bits.Ue();
  const uint32_t heightMaps = bits.Ue();
  s.pic_width_in_mbs_minus1 = static_cast<int32_t>(widthMbs);
  s.pic_height_in_map_units_minus1 = static_cast<int32_t>(heightMaps);
  s.frame_mbs_only_flag = bits.Flag();
  if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = bits.Flag();
  s.direct_8x8_inference_flag = bits.Flag();
  s.frame_cropping_flag = bits.Flag();
  // Zeros stand for no cropping, so the size calculation needs no separate case.
  uint32_t crop[4] = {0, 0, 0, 0};
  if (s.frame_cropping_flag) {
    for (uint32_t& c : crop) c = bits.Ue();
  }
  s.frame_crop_left_offset = static_cast<int32_t>(crop[0]);
  s.frame_crop_right_offset = static_cast<int32_t>(crop[1]);
  s.frame_crop_top_offset = static_cast<int32_t>(crop[2]);
  s.frame_crop_bottom_offset = static_cast<int32_t>(crop[3]);
  s.vui_parameters_present_flag = bits.Flag();
  if (s.vui_parameters_present_flag) {
    s.aspect_ratio_info_present_flag = bits.Flag();
    if (s.aspect_ratio_info_present_flag) {
      s.aspect_ratio_idc = static_cast<int32_t>(bits.U(8));
      if (s.aspect_ratio_idc == 255) {
        s.sar_width = static_cast<int32_t>(bits.U(16));
        s.sar_height = static_cast<int32_t>(bits.U(16));
      }
    }
    s.overscan_info_present_flag = bits.Flag();
    if (s.overscan_info_present_flag) s.overscan_appropriate_flag = bits.Flag();
    s.video_signal_type_present_flag = bits.Flag();
    if (s.video_signal_type_present_flag) {
      s.video_format = static_cast<int32_t>(bits.U(3));
      s.video_full_range_flag = bits.Flag();
      s.colour_description_present_flag = bits.Flag();
      if (s.colour_description_present_flag) {
        s.colour_primaries = static_cast<int32_t>(bits.U(8));
        s.transfer_characteristics = static_cast<int32_t>(bits.U(8));
        s.matrix_coefficients = static_cast<int32_t>(bits.U(8));
      }
    }
    s.chroma_loc_info_present_flag = bits.Flag();
    if (s.chroma_loc_info_present_flag) {
      s.chroma_sample_loc_type_top_field = static_cast<int32_t>(bits.Ue());
      s.chroma_sample_loc_type_bottom_field = static_cast<int32_t>(bits.Ue());
    }
    s.timing_info_present_flag = bits.Flag();
    if (s.timing_info_present_flag) {
      s.num_units_in_tick = static_cast<int32_t>(bits.U(32));
      s.time_scale = static_cast<int32_t>(bits.U(32));
      s.fixed_frame_rate_flag = bits.Flag();
    }
    // The HRD contents are walked, not kept, so that the fields after them
    // are read where they are.
    s.nal_hrd_parameters_present_flag = bits.Flag();
    if (s.nal_hrd_parameters_present_flag) skipH264Hrd(bits);
    s.vcl_hrd_parameters_present_flag = bits.Flag();
    if (s.vcl_hrd_parameters_present_flag) skipH264Hrd(bits);
    if (s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag) s.low_delay_hrd_flag = bits.Flag();
    s.pic_struct_present_flag = bits.Flag();
    s.bitstream_restriction_flag = bits.Flag();
    if (s.bitstream_restriction_flag) {
      s.motion_vectors_over_pic_boundaries_flag = bits.Flag();
      s.max_bytes_per_pic_denom = static_cast<int32_t>(bits.Ue());
      s.max_bits_per_mb_denom = static_cast<int32_t>(bits.Ue());
      s.log2_max_mv_length_horizontal = static_cast<int32_t>(bits.Ue());
      s.log2_max_mv_length_vertical = static_cast<int32_t>(bits.Ue());
      s.max_num_reorder_frames = static_cast<int32_t>(bits.Ue());
      s.max_dec_frame_buffering = static_cast<int32_t>(bits.Ue());
    }
  }
  // Checked before anything is computed, as fields read after a failure are just zeros.
  if (bits.Failed()) return kH264SpsInvalid;

  int cropX = 1;
  int cropY = 1;
  // Crop offsets count chroma samples, so one unit is 2x2 luma samples for 4:2:0, 2x1 for 4:2:2
  // and 1x1 otherwise.
  if (s.chroma_format_idc == 1) {
    cropX = 2;
    cropY = 2;
  } else if (s.chroma_format_idc == 2) {
    cropX = 2;
    cropY = 1;
  }
  // Without frame_mbs_only_flag the height is coded in field units, so both the crop unit and the
  // coded height double.
  cropY *= 2 - s.frame_mbs_only_flag;
  s.cropUnitX = cropX;
  s.cropUnitY = cropY;
  const int64_t codedWidth = (static_cast<int64_t>(widthMbs) + 1) * 16;
  // Worked for 1080 lines: heightMaps 67 gives 68 * 16 = 1088, and a bottom crop of 4 with cropY 2
  // takes off 8. In 64 bits, as (value + 1) * 16 can pass 32 bits.
  const int64_t codedHeight = (2 - s.frame_mbs_only_flag) * (static_cast<int64_t>(heightMaps) + 1) * 16;
  const int64_t width = codedWidth - cropX * (static_cast<int64_t>(crop[0]) + crop[1]);
  const int64_t height = codedHeight - cropY * (static_cast<int64_t>(crop[2]) + crop[3]);
  // The coded size is limited before cropping, so a large crop cannot hide an oversized picture; a
  // crop that leaves nothing is refused.
  if (codedWidth > kMaxSide || codedHeight > kMaxSide || width <= 0 || height <= 0) return kH264SpsInvalid;
  s.width = static_cast<int32_t>(width);
  s.height = static_cast<int32_t>(height);
  const uint32_t units = static_cast<uint32_t>(s.num_units_in_tick);
  const uint32_t scale = static_cast<uint32_t>(s.time_scale);
  // H.264 ticks count fields, two to a frame, hence the halving: 50 / 1 / 2 = 25. Fractions are
  // cut: 60000 / 1001 gives 59, then 29. The unsigned copies undo the int32_t storage, and units
  // of 0 would divide by zero.
  s.frameRate = s.timing_info_present_flag && units >= 1 ? static_cast<int32_t>((scale / units) / 2) : 0;
  return kSpsOk;
}

namespace {

void skipProfileTierLevel(RbspBits& bits, int maxSubLayersMinus1) {
  bits.Skip(88);  // general profile space .. the reserved and inbld bits
  bits.U(8);      // general_level_idc
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  // The flags of all sub-layers come before the first sub-layer's data, so they are collected
  // first. The caller's limit of 6 keeps the index inside the arrays.
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = bits.Flag();
    levelPresent[i] = bits.Flag();
  }
  if (maxSubLayersMinus1 > 0) {
    // Two bits fill each unused place up to eight: with 2 sub-layers flagged, 4 bits of flags and
    // 12 of filling make 16. With none, the stream has no filling either.
    for (int i = maxSubLayersMinus1; i < 8; ++i) bits.U(2);
  }
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.U(8);
  }
}

void skipH265ScalingListData(RbspBits& bits) {
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    // The largest size has just matrices 0 and 3, the others all six.
    for (int matrixId = 0; matrixId < 6 && !bits.Failed(); matrixId += sizeId == 3 ? 3 : 1) {
      if (!bits.Flag()) {
        bits.UeMax(static_cast<uint32_t>(matrixId));  // scaling_list_pred_matrix_id_delta
      } else {
        // Gives 16 for sizeId 0 and 64 for the rest, as larger matrices are sent as 8x8 and come
        // with a separate DC value, read next.
        const int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
        if (sizeId > 1) bits.Se();
        for (int i = 0; i < coefNum && !bits.Failed(); ++i) bits.Se();
      }
    }
  }
}

// Each entry is two values and a flag, or four values and a flag with sub-picture parameters, so
// subPic must match what the header said.
void skipSubLayerHrd(RbspBits& bits, uint32_t cpbCount, bool subPic) {
  for (uint32_t i = 0; i < cpbCount && !bits.Failed(); ++i) {
    bits.Ue();
    bits.Ue();
    if (subPic) {
      bits.Ue();
      bits.Ue();
    }
    bits.U(1);
  }
}

void skipH265Hrd(RbspBits& bits, int maxSubLayersMinus1) {
  const bool nal = bits.Flag();
  const bool vcl = bits.Flag();
  bool subPic = false;
  if (nal || vcl) {
    subPic = bits.Flag();
    if (subPic) bits.Skip(8 + 5 + 1 + 5);
    bits.Skip(8);
    if (subPic) bits.U(4);
    bits.Skip(15);
  }
  // The bound is inclusive: even a stream with one sub-layer has one round.
  for (int i = 0; i <= maxSubLayersMinus1 && !bits.Failed(); ++i) {
    const bool fixedGeneral = bits.Flag();
    // When the general flag is set the second flag is not in the stream and counts as true.
    bool fixedWithinCvs = true;
    if (!fixedGeneral) fixedWithinCvs = bits.Flag();
    bool lowDelay = false;
    if (fixedWithinCvs) {
      bits.Ue();
    } else {
      lowDelay = bits.Flag();
    }
    // A low-delay sub-layer sends no count and has a single entry.
    uint32_t cpbCount = 1;
    if (!lowDelay) cpbCount = bits.UeMax(31) + 1;
    if (nal) skipSubLayerHrd(bits, cpbCount, subPic);
    if (vcl) skipSubLayerHrd(bits, cpbCount, subPic);
  }
}

}  // namespace

// Takes the same kind of input as parseH264Sps, with a two-byte NAL header, and likewise may leave
// info partly filled on an error.
int parseH265Sps(const uint8_t* rbsp, int length, H265SpsInfo* info) {
  if (rbsp == nullptr || info == nullptr) return kH265SpsNullBuffer;
  if (length < 2) return kH265SpsInvalid;
  // The type is the six bits below the top one: a first byte of 0x42 gives 0x21, which is 33.
  if (((rbsp[0] >> 1) & 0x3F) != 33) return kH265SpsNotSps;
  RbspBits bits(rbsp, length);
  H265SpsInfo& s = *info;
  bits.U(16);  // NAL header
  bits.U(4);   // sps_video_parameter_set_id
  s.sps_max_sub_layers_minus1 = static_cast<int32_t>(bits.U(3));
  // Three bits can hold 7, which is not allowed; the loops and arrays below rely on 6 at most.
  if (s.sps_max_sub_layers_minus1 > 6) return kH265SpsInvalid;
  bits.U(1);  // sps_temporal_id_nesting_flag
  skipProfileTierLevel(bits, s.sps_max_sub_layers_minus1);
  bits.UeMax(15);  // sps_seq_parameter_set_id
  s.chroma_format_idc = static_cast<int32_t>(bits.UeMax(3));
  if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = bits.Flag();
  const uint32_t lumaWidth = bits.Ue();
  const uint32_t lumaHeight = bits.Ue();
  uint32_t window[4] = {0, 0, 0, 0};
  if (bits.Flag()) {
    for (uint32_t& w : window) w = bits.Ue();
  }
  s.bit_depth_luma_minus8 = static_cast<int32_t>(bits.UeMax(8));
  s.bit_depth_chroma_minus8 = static_cast<int32_t>(bits.UeMax(8));
  s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(bits.UeMax(12));
  const bool orderingInfo = bits.Flag();
  // Without per-layer ordering info the stream holds a single triple, so the loop starts at the
  // last layer and runs once; with it, a value of 2 here means three triples.
  for (int i = orderingInfo ? 0 : s.sps_max_sub_layers_minus1; i <= s.sps_max_sub_layers_minus1; ++i) {
    bits.Ue();
    bits.Ue();
    bits.Ue();
  }
  for (int i = 0; i < 6; ++i) bits.Ue();  // block sizes and transform depths
  if (bits.Flag()) {                      // scaling_list_enabled_flag
    if (bits.Flag()) skipH265ScalingListData(bits);
  }
  bits.U(1);  // amp_enabled_flag
  s.sample_adaptive_offset_enabled_flag = bits.Flag();
  if (bits.Flag()) {  // pcm_enabled_flag
    bits.Skip(8);
    bits.Ue();
    bits.Ue();
    bits.U(1);
  }
  s.num_short_term_ref_pic_sets = static_cast<int32_t>(bits.UeMax(64));
  // The sets are walked since there is no length to jump over, and the number of entries in a
  // predicted set follows from the count of the set before it, kept in num_delta_pocs.
  for (int idx = 0; idx < s.num_short_term_ref_pic_sets && !bits.Failed(); ++idx) {
    bool interPrediction = false;
    if (idx != 0) interPrediction = bits.Flag();
    if (interPrediction) {
      // In the SPS a set is predicted from the one just before it.
      bits.U(1);          // delta_rps_sign
      bits.UeMax(32767);  // abs_delta_rps_minus1
      const int ref = idx - 1;
      int used = 0;
      // The reference set's entries plus one more are visited: a reference count of 3 means four
      // rounds. An entry with both flags off is dropped from the new count.
      for (int j = 0; j <= s.num_delta_pocs[ref] && !bits.Failed(); ++j) {
        const bool usedByCurr = bits.Flag();
        bool useDelta = true;
        if (!usedByCurr) useDelta = bits.Flag();
        if (usedByCurr || useDelta) ++used;
      }
      // A count above 16 fails here, as it would otherwise set the length of the next predicted
      // set.
      if (used > 16) bits.Fail();
      s.num_delta_pocs[idx] = used;
    } else {
      const uint32_t negative = bits.UeMax(16);
      const uint32_t positive = bits.UeMax(16);
      if (negative + positive > 16) bits.Fail();
      for (uint32_t j = 0; j < negative + positive && !bits.Failed(); ++j) {
        bits.UeMax(32767);  // delta_poc_sN_minus1
        bits.U(1);
      }
      s.num_delta_pocs[idx] = static_cast<int32_t>(negative + positive);
    }
  }
  s.long_term_ref_pics_present_flag = bits.Flag();
  if (s.long_term_ref_pics_present_flag) {
    s.num_long_term_ref_pics_sps = static_cast<int32_t>(bits.UeMax(32));
    for (int i = 0; i < s.num_long_term_ref_pics_sps && !bits.Failed(); ++i) {
      // The field is as wide as the picture order count's low bits: a stored 4 means 8 bits, and
      // the limit of 12 above keeps it to 16.
      bits.U(s.log2_max_pic_order_cnt_lsb_minus4 + 4);
      bits.U(1);
    }
  }
  s.sps_temporal_mvp_enabled_flag = bits.Flag();
  bits.U(1);  // strong_intra_smoothing_enabled_flag
  uint32_t unitsInTick = 0;
  uint32_t timeScale = 0;
  bool timing = false;
  if (bits.Flag()) {  // vui_parameters_present_flag
    if (bits.Flag()) {
      // The value 255 announces an explicit aspect ratio, two 16-bit numbers.
      if (bits.U(8) == 255) bits.Skip(32);
    }
    if (bits.Flag()) bits.U(1);
    if (bits.Flag()) {
      bits.Skip(4);
      if (bits.Flag()) bits.Skip(24);
    }
    if (bits.Flag()) {
      bits.Ue();
      bits.Ue();
    }
    bits.Skip(3);       // neutral chroma, field_seq, frame_field_info
    if (bits.Flag()) {  // default_display_window_flag
      for (int i = 0; i < 4; ++i) bits.Ue();
    }
    timing = bits.Flag();
    if (timing) {
      unitsInTick = bits.U(32);
      timeScale = bits.U(32);
      if (bits.Flag()) bits.Ue();  // num_ticks_poc_diff_one_minus1
      if (bits.Flag()) skipH265Hrd(bits, s.sps_max_sub_layers_minus1);
    }
    if (bits.Flag()) {  // bitstream_restriction_flag
      bits.Skip(3);
      s.min_spatial_segmentation_idc = static_cast<int32_t>(bits.UeMax(4095));
      for (int i = 0; i < 4; ++i) bits.Ue();
    }
  }
  if (bits.Failed()) return kH265SpsInvalid;

  // Window offsets count chroma units as in H.264, but without the field doubling: 1088 lines in
  // 4:2:0 with a bottom offset of 4 give 1088 - 2 * 4 = 1080.
  const int subWidth = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
  const int subHeight = s.chroma_format_idc == 1 ? 2 : 1;
  const int64_t width = static_cast<int64_t>(lumaWidth) - subWidth * (static_cast<int64_t>(window[0]) + window[1]);
  const int64_t height = static_cast<int64_t>(lumaHeight) - subHeight * (static_cast<int64_t>(window[2]) + window[3]);
  if (lumaWidth > kMaxSide || lumaHeight > kMaxSide || width <= 0 || height <= 0) return kH265SpsInvalid;
  s.width = static_cast<int32_t>(width);
  s.height = static_cast<int32_t>(height);
  // Not halved as for H.264, because the tick here stands for a whole picture: 50 / 1 gives 50.
  // Without timing, or with a tick of 0, the rate is 0 for unknown.
  s.frameRate = timing && unitsInTick >= 1 ? static_cast<int32_t>(timeScale / unitsInTick) : 0;
  return kSpsOk;
}

}  // namespace vmedia::codec
