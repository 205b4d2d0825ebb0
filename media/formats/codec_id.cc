/*
 * Translates the program's codec ids to libavcodec ids, decoder names and WAVE format tags. The
 * libavcodec side reads one table through findCodec, while the WAVE side uses two switches that
 * have to be kept in step with each other. The audio and video tests look only at the number's
 * range, so an id can pass them without having a table row.
 */
#include "media/formats/codec_id.h"

#include "media/formats/bitstream.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vmedia::codec {

namespace {

struct CodecRow {
  int32_t codec;
  AVCodecID av;
  // A name given here is returned without asking libavcodec, so it does not prove that the decoder
  // is in the build.
  const char* decoder;  // null: looked up by codec id
};

// Three AAC ids share one AVCodecID, so the mapping cannot be reversed by that column.
constexpr CodecRow kCodecs[] = {
    {kCodecH264, AV_CODEC_ID_H264, "h264"},
    {kCodecH265, AV_CODEC_ID_HEVC, "hevc"},
    {kCodecMJPEG, AV_CODEC_ID_MJPEG, "mjpeg"},
    {kCodecAAC, AV_CODEC_ID_AAC, "aac"},
    {kCodecAACLatm, AV_CODEC_ID_AAC, "aac"},
    {kCodecAACVariant, AV_CODEC_ID_AAC, "aac"},
    {kCodecG711A, AV_CODEC_ID_PCM_ALAW, "pcm_alaw"},
    {kCodecG711U, AV_CODEC_ID_PCM_MULAW, "pcm_mulaw"},
    {kCodecPcmS8, AV_CODEC_ID_PCM_S8, nullptr},
    {kCodecPcmU8, AV_CODEC_ID_PCM_U8, nullptr},
    {kCodecPcmS16LE, AV_CODEC_ID_PCM_S16LE, nullptr},
    {kCodecPcmS16BE, AV_CODEC_ID_PCM_S16BE, nullptr},
    {kCodecPcmS24LE, AV_CODEC_ID_PCM_S24LE, nullptr},
    {kCodecPcmS24BE, AV_CODEC_ID_PCM_S24BE, nullptr},
    {kCodecPcmS32LE, AV_CODEC_ID_PCM_S32LE, nullptr},
    {kCodecPcmS32BE, AV_CODEC_ID_PCM_S32BE, nullptr},
    {kCodecMP3, AV_CODEC_ID_MP3, "mp3"},
    {kCodecG722, AV_CODEC_ID_ADPCM_G722, "g722"},
    {kCodecG726, AV_CODEC_ID_ADPCM_G726, "g726"},
    {kCodecG726LE, AV_CODEC_ID_ADPCM_G726LE, "g726le"},
    {kCodecAdpcmImaWav, AV_CODEC_ID_ADPCM_IMA_WAV, "adpcm_ima_wav"},
    {kCodecMP2, AV_CODEC_ID_MP2, "mp2"},
};

const CodecRow* findCodec(int32_t codec) {
  for (const CodecRow& row : kCodecs) {
    if (row.codec == codec) return &row;
  }
  return nullptr;
}

}  // namespace

AVCodecID codecToAVCodecId(int32_t codec) {
  const CodecRow* row = findCodec(codec);
  return row != nullptr ? row->av : AV_CODEC_ID_NONE;
}

bool isAudioCodec(int32_t codec) { return codec > 199; }

// The cast turns negative ids into huge values, so -1 is not video. 199 is neither video nor
// audio.
bool isVideoCodec(int32_t codec) { return static_cast<uint32_t>(codec) <= 198u; }

std::string decoderName(int32_t codec) {
  const CodecRow* row = findCodec(codec);
  if (row == nullptr) return {};
  if (row->decoder != nullptr) return row->decoder;
  // An empty string results when libavcodec has no decoder for the id.
  const AVCodec* decoder = avcodec_find_decoder(row->av);
  return decoder != nullptr && decoder->name != nullptr ? decoder->name : std::string();
}

int32_t wavFormatToCodec(uint16_t formatTag, uint16_t bitsPerSample) {
  switch (formatTag) {
    case 1:
      // Only tag 1 needs the sample width; 24-bit PCM, for one, gives kCodecNone.
      if (bitsPerSample == 8) return kCodecPcmU8;
      if (bitsPerSample == 16) return kCodecPcmS16LE;
      if (bitsPerSample == 32) return kCodecPcmS32LE;
      return kCodecNone;
    case 6:
      return kCodecG711A;
    case 7:
      return kCodecG711U;
    case 17:
      return kCodecAdpcmImaWav;
    case 69:
      return kCodecG726;
    default:
      return kCodecNone;
  }
}

int32_t wavFormatToCodec(const WavHeader& header) { return wavFormatToCodec(header.formatTag, header.bitsPerSample); }

int32_t codecToWavFormat(int32_t codec) {
  switch (codec) {
    case kCodecG711A:
      return 6;
    case kCodecG711U:
      return 7;
    case kCodecPcmU8:
    case kCodecPcmS16LE:
    case kCodecPcmS32LE:
      // The three PCM widths share this tag, so the width must travel in the header's bits per
      // sample for wavFormatToCodec to tell them apart.
      return 1;
    case kCodecG726:
      return 69;
    case kCodecAdpcmImaWav:
      return 17;
    default:
      return -1;
  }
}

}  // namespace vmedia::codec
