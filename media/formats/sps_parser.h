// Parsers of H.264 and H.265 sequence parameter sets: the picture size after
// cropping and the frame rate of the VUI timing, plus the fields read on the
// way. The input is one SPS NAL unit from its NAL header on, with the
// emulation-prevention bytes already removed.
//
// The parsers never read outside the given bytes: a set that ends early, a
// count larger than the record's arrays (or than the standards allow), or a
// picture size out of range fails the parse. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace vmedia::codec {

struct H264SpsInfo {
  int32_t width;
  int32_t height;
  int32_t frameRate;
  int32_t profile_idc;
  int32_t reserved[5];
  int32_t chroma_format_idc;
  int32_t cropUnitX;
  int32_t cropUnitY;
  int32_t separate_colour_plane_flag;
  int32_t bit_depth_luma_minus8;
  int32_t bit_depth_chroma_minus8;
  int32_t qpprime_y_zero_transform_bypass_flag;
  int32_t seq_scaling_matrix_present_flag;
  int32_t seq_scaling_list_present_flag[8];
  int32_t log2_max_frame_num_minus4;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  int32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  int32_t max_num_ref_frames;
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs_minus1;
  int32_t pic_height_in_map_units_minus1;
  int32_t frame_mbs_only_flag;
  int32_t mb_adaptive_frame_field_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t frame_crop_left_offset;
  int32_t frame_crop_right_offset;
  int32_t frame_crop_top_offset;
  int32_t frame_crop_bottom_offset;
  int32_t vui_parameters_present_flag;
  int32_t aspect_ratio_info_present_flag;
  int32_t aspect_ratio_idc;
  int32_t sar_width;
  int32_t sar_height;
  int32_t overscan_info_present_flag;
  int32_t overscan_appropriate_flag;
  int32_t video_signal_type_present_flag;
  int32_t video_format;
  int32_t video_full_range_flag;
  int32_t colour_description_present_flag;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t chroma_loc_info_present_flag;
  int32_t chroma_sample_loc_type_top_field;
  int32_t chroma_sample_loc_type_bottom_field;
  int32_t timing_info_present_flag;
  int32_t num_units_in_tick;
  int32_t time_scale;
  int32_t fixed_frame_rate_flag;
  int32_t nal_hrd_parameters_present_flag;
  int32_t vcl_hrd_parameters_present_flag;
  int32_t low_delay_hrd_flag;
  int32_t pic_struct_present_flag;
  int32_t bitstream_restriction_flag;
  int32_t motion_vectors_over_pic_boundaries_flag;
  int32_t max_bytes_per_pic_denom;
  int32_t max_bits_per_mb_denom;
  int32_t log2_max_mv_length_horizontal;
  int32_t log2_max_mv_length_vertical;
  int32_t max_num_reorder_frames;
  int32_t max_dec_frame_buffering;
};

struct H265SpsInfo {
  int32_t num_short_term_ref_pic_sets;
  int32_t num_delta_pocs[64];
  int32_t sps_max_sub_layers_minus1;
  int32_t width;
  int32_t height;
  int32_t min_spatial_segmentation_idc;
  int32_t chroma_format_idc;
  int32_t bit_depth_luma_minus8;
  int32_t bit_depth_chroma_minus8;
  int32_t frameRate;
  int32_t separate_colour_plane_flag;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  int32_t long_term_ref_pics_present_flag;
  int32_t num_long_term_ref_pics_sps;
  int32_t sps_temporal_mvp_enabled_flag;
  int32_t sample_adaptive_offset_enabled_flag;
};

// Results.
constexpr int kSpsOk = 0;
constexpr int kH264SpsNullBuffer = -4;
constexpr int kH264SpsNotSps = -2;
constexpr int kH264SpsInvalid = -3;  // truncated, or a value out of range
constexpr int kH265SpsNullBuffer = -102;
constexpr int kH265SpsNotSps = -100;
constexpr int kH265SpsInvalid = -101;  // truncated, or a value out of range

// The caller zeroes the record.
int parseH264Sps(const uint8_t* rbsp, int length, H264SpsInfo* info);
int parseH265Sps(const uint8_t* rbsp, int length, H265SpsInfo* info);

}  // namespace vmedia::codec
