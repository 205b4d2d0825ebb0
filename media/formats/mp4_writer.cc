/*
 * Turns queued audio and video frames into an MP4 file: sample bytes go to the sink as they
 * arrive, while their sizes, times and offsets stay in memory until the index is appended.
 * WriteNextSample picks a track by time, decides whether the file must be cut first, and passes
 * the frame to WriteVideo or WriteAudio, which record each stored sample through AddSample.
 * WriteHeader must come before the first sample, and Finalize builds the moov from the sample
 * lists. Reopen then clears the per-file state, applies formats that were left pending by the cut
 * and writes the next header, so it has to follow Finalize.
 */
#include "media/formats/mp4_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/formats/bitstream.h"
#include "media/formats/box_writer.h"
#include "media/formats/codec_id.h"
#include "media/formats/sps_parser.h"

namespace vmedia::player {
namespace {

using namespace vmedia::codec;  // NOLINT

constexpr const char* kTag = "MP4Mux";
constexpr int kVps = 0, kSps = 1, kPps = 2;

// A kind of 1 is audio, 2 is video, 3 is both and -1 is not known yet.
bool namesVideo(int kind) { return kind == 2 || kind == 3; }
bool namesAudio(int kind) { return kind == 1 || kind == 3; }

// Which stored set a NAL type is, -1 for none.
int parameterSetKind(int32_t codec, int type) {
  if (codec == kCodecH264) return type == 7 ? kSps : type == 8 ? kPps : -1;
  if (codec == kCodecH265) return type == 32 ? kVps : type == 33 ? kSps : type == 34 ? kPps : -1;
  return -1;
}

// The QuickTime sample entry of an audio codec: its type and sample size.
struct AudioEntry {
  const char* type;
  int sampleSize;
  bool littleEndian;  // needs an 'enda' child for the wider integer forms
};

// 'twos' and 'sowt' fix the byte order by their type, while 'in24' and 'in32' are big-endian
// unless an 'enda' child says otherwise. A null type means the codec has no entry here;
// WAV-wrapped sound is among these, so its inner codec must be looked up instead.
AudioEntry audioEntryOf(int32_t codec) {
  switch (codec) {
    case kCodecAAC:
    case kCodecAACLatm:
    case kCodecAACVariant:
      return {"mp4a", 16, false};
    case kCodecG711A:
      return {"alaw", 16, false};
    case kCodecG711U:
      return {"ulaw", 16, false};
    case kCodecPcmS8:
      return {"twos", 8, false};
    case kCodecPcmU8:
      return {"raw ", 8, false};
    case kCodecPcmPassthrough:
    case kCodecPcmS16LE:
      return {"sowt", 16, false};
    case kCodecPcmS16BE:
      return {"twos", 16, false};
    case kCodecPcmS24LE:
      return {"in24", 24, true};
    case kCodecPcmS24BE:
      return {"in24", 24, false};
    case kCodecPcmS32LE:
      return {"in32", 32, true};
    case kCodecPcmS32BE:
      return {"in32", 32, false};
    default:
      return {nullptr, 16, false};
  }
}

// Relies on the PCM codec ids from S8 to S32BE being one unbroken range.
bool isPcm(int32_t codec) { return codec == kCodecPcmPassthrough || (codec >= kCodecPcmS8 && codec <= kCodecPcmS32BE); }

// Converts between clocks, cutting off the fraction: 3000 ticks of a 90000 clock become 33 ms. An
// unknown clock of 0 gives 0 instead of a division by zero.
int64_t scale(int64_t value, int64_t to, int64_t from) { return from > 0 ? value * to / from : 0; }

}  // namespace

// A codec is accepted only while none is known or when it is the same one. Any other codec is
// ignored here, because a change during recording has to go through the pending fields and a new
// file.
void MP4Writer::ConfigureMedia(const MediaInfo& info) {
  const AudioInfo& a = info.audio;
  if (a.codec != -1 && (audioCodec_ == -1 || audioCodec_ == a.codec)) {
    audioCodec_ = a.codec;
    // G.711 may come without a rate, so mono at 8000 or 16000 is assumed first; a stated rate
    // below replaces both the rate and the channel count.
    if (a.codec == kCodecG711A) {
      sampleRateIndex_ = aacSampleRateIndex(8000);
      channels_ = 1;
    } else if (a.codec == kCodecG711U) {
      sampleRateIndex_ = aacSampleRateIndex(16000);
      channels_ = 1;
    }
    if (a.sampleRate > 0) {
      sampleRateIndex_ = aacSampleRateIndex(a.sampleRate);
      channels_ = a.channels;
    }
    if (a.bitsPerSample > 0) bitsPerSample_ = a.bitsPerSample;
  }
  if (info.videoCodec != -1 && (videoCodec_ == -1 || videoCodec_ == info.videoCodec)) videoCodec_ = info.videoCodec;
  const bool video = info.videoCodec != -1, audio = a.codec != -1;
  const int kind = video && audio ? 3 : video ? 2 : audio ? 1 : -1;
  // Here the kind can widen but not narrow: after a video-only call set 2, a call with both tracks
  // makes it 3, while an audio-only call leaves it at 2.
  if (kind != -1 && (mediaKind_ == -1 || kind == 3)) {
    mediaKind_ = kind;
    AllocateTracks();
  }
}

void MP4Writer::AllocateTracks() {
  // Tables grow with the recording; only a little room is taken up front.
  if (namesVideo(mediaKind_)) tracks_[0].samples.reserve(1024);
  if (namesAudio(mediaKind_)) tracks_[1].samples.reserve(1024);
}

// Writes the ftyp, an empty free box and the mdat header, all at once or not at all. On failure
// headerWritten_ stays false and the sink is untouched.
bool MP4Writer::WriteHeader() {
  // MP4 counts seconds from 1904, so the Unix time is moved by the 2082844800 seconds between 1904
  // and 1970.
  creationTime_ = static_cast<uint64_t>(vutil::systemClockMs() / 1000) + 2082844800ull;
  BoxWriter b(&header_);
  header_.clear();
  const size_t ftyp = b.Begin("ftyp");
  b.Tag("isom");
  b.U32(512);
  b.Tag("isom");
  b.Tag("iso2");
  if (videoCodec_ == kCodecH264) b.Tag("avc1");
  b.Tag("mp41");
  b.End(ftyp);
  b.U32(8);
  b.Tag("free");
  // Finalize comes back to this position to fill in the size left at zero below. For H.264 the
  // ftyp takes 32 bytes and the free box 8, so the size field is at 40 and the first sample starts
  // at 48.
  mdatSizeOffset_ = static_cast<int64_t>(header_.size());
  b.U32(0);
  b.Tag("mdat");
  if (sink_ == nullptr || sink_->FreeSpace() <= static_cast<int>(header_.size())) return false;
  sink_->Write(header_.data(), static_cast<int>(header_.size()));
  fileBytes_ = static_cast<int64_t>(header_.size());
  headerWritten_ = true;
  return true;
}

// Returns 0 for video, 1 for audio, or a result code when there is nothing to write. The caller
// tells them apart by sign, so kWaiting and kDropped must stay negative.
int MP4Writer::ChooseTrack(ESBufferFrame* video, bool* haveVideo, ESBufferFrame* audio, bool* haveAudio) {
  *haveVideo = namesVideo(mediaKind_) && videoQueue_ != nullptr && videoQueue_->PeekFrontInfo(video) >= 0;
  *haveAudio = namesAudio(mediaKind_) && audioQueue_ != nullptr && audioQueue_->PeekFrontInfo(audio) >= 0;
  // When one of two tracks runs dry, the other is held back for up to 200 ms so that samples are
  // stored in time order. waited_ stays set until ClearFile, so a track that has stalled once does
  // not hold up the rest of the file again. Ended input skips the wait.
  if (mediaKind_ == 3 && started_) {
    if (*haveVideo && *haveAudio) {
      waitStartMs_ = -1;
    } else if (!waited_ && !inputEnded_) {
      const int64_t now = vutil::steadyClockMs();
      if (waitStartMs_ == -1) waitStartMs_ = now;
      if (now - waitStartMs_ < 200) return kWaiting;
      waited_ = true;
    }
  }
  // Frames that are not media go ahead of the time comparison, audio first, so that codec settings
  // are handled before the media that depends on them. They also pass the key frame gate below,
  // which lets parameter sets in before the first picture.
  if (*haveAudio && audio->Kind() != ESBufferFrame::kKindMedia) return 1;
  if (*haveVideo && video->Kind() != ESBufferFrame::kKindMedia) return 0;
  if (namesVideo(mediaKind_)) {
    // A file with video has to open on a key frame, as nothing before it could be decoded. Earlier
    // pictures are dropped one per call, and audio media is held until the key frame is there.
    if (!started_) {
      if (!*haveVideo) return kWaiting;
      if (!video->IsKeyFrame()) {
        videoQueue_->PopFront();
        return kDropped;
      }
      started_ = true;
      // A decode-only key frame is never shown, so the start time is then taken from the first
      // later picture that is.
      if (!video->IsDecodeOnly()) firstKeyPts_ = video->pts;
      return 0;
    }
    if (*haveVideo && firstKeyPts_ == -1 && !video->IsDecodeOnly()) firstKeyPts_ = video->pts;
  }
  const int64_t vclock = tracks_[0].clock, aclock = tracks_[1].clock;
  // Sound from before the first picture is dropped, except after a split, where it belongs to the
  // running recording. Cross-multiplying compares times on different clocks without division: with
  // a 90000 video clock, a first picture at 90000 and an 8000 audio clock, audio at 7840 gives
  // 705600000 < 720000000 and is dropped, while audio at 8000 is equal and kept.
  if (*haveAudio && started_ && !continuation_ && firstKeyPts_ != -1 && vclock * audio->pts < aclock * firstKeyPts_) {
    audioQueue_->PopFront();
    return kDropped;
  }
  // The earlier frame goes first, and video wins a tie.
  if (*haveVideo && *haveAudio) return vclock * audio->pts < aclock * video->pts ? 1 : 0;
  if (*haveVideo) return 0;
  if (*haveAudio) return 1;
  return kWaiting;
}

// Handles at most one frame of the chosen track. After kConsumed or kDropped the frame has already
// been popped; after kVideoDone or kAudioDone it is still at the front, and the caller must remove
// it or it would be written again.
int MP4Writer::WriteNextSample() {
  if (videoQueue_ == nullptr && audioQueue_ == nullptr) return kNoQueues;
  // A queue the declared kind does not name is drained, one frame a call.
  if (mediaKind_ == 1 && videoQueue_ != nullptr && videoQueue_->Size() > 0) videoQueue_->PopFront();
  if (mediaKind_ == 2 && audioQueue_ != nullptr && audioQueue_->Size() > 0) audioQueue_->PopFront();
  int track = 0;
  // A half-written video sample must be finished before anything else goes to the sink, as a
  // sample has one offset and one size and so must be contiguous. The choice of track is skipped
  // and stays at video.
  if (resumeNal_ < 0) {
    ESBufferFrame v, a;
    bool hv = false, ha = false;
    if (videoQueue_ != nullptr) tracks_[0].clock = videoQueue_->ClockRate();
    if (audioQueue_ != nullptr) tracks_[1].clock = audioQueue_->ClockRate();
    track = ChooseTrack(&v, &hv, &a, &ha);
    if (track < 0) return track;
  }
  ESBufferQueue* queue = track == 0 ? videoQueue_ : audioQueue_;
  if (queue == nullptr) return kWaiting;
  Track& tr = tracks_[track];
  tr.clock = queue->ClockRate();
  ESBufferFrame info;
  if (queue->PeekFrontInfo(&info) < 0) return kWaiting;
  // The checks below were passed when this sample began; repeating them could cut the file in the
  // middle of it.
  if (resumeNal_ >= 0) return WriteVideo(queue, info);

  // A track has a single sample entry, so its codec can change in place only while it has no
  // samples. Otherwise the new codec is left pending for Reopen and the file is cut. The frame
  // announcing a different codec is popped in both cases.
  if (info.HasCodecChange()) {
    queue->UpdateCodecFromFront();
    const int32_t codec = info.CodecId();
    int32_t& current = track == 0 ? videoCodec_ : audioCodec_;
    if (codec != current) {
      queue->PopFront();
      if (!tr.samples.empty()) {
        (track == 0 ? pendingVideoCodec_ : pendingAudioCodec_) = codec;
        return kFormatChanged;
      }
      current = codec;
      if (track == 1 && (codec == kCodecG711A || codec == kCodecG711U)) {
        sampleRateIndex_ = aacSampleRateIndex(codec == kCodecG711A ? 8000 : 16000);
        channels_ = 1;
      }
      return kDropped;
    }
  }
  if (info.HasClockRateChange()) {
    queue->UpdateClockRateFromFront();
    tr.clock = queue->ClockRate();
  }
  const int length = queue->FrontLength();
  // These are the frames at which video can be cut so that the next file starts with a key frame.
  const bool limitCheck = track == 0 && (info.Kind() == ESBufferFrame::kKindParameterSet ||
                                         (info.Kind() == ESBufferFrame::kKindMedia && info.IsKeyFrame()));
  const int count = static_cast<int>(tr.samples.size());
  if (track == 1) {
    if (count >= kCapacity) return kTableFull;
  } else if (info.Kind() == ESBufferFrame::kKindParameterSet) {
    // A parameter set announces a new group of pictures, so the table needs room for a whole one.
    // With gopLength_ at 50, 49 free slots end the file here instead of partway through the group.
    if (gopLength_ > 0 ? kCapacity - count < gopLength_ : count >= kCapacity) return kTableFull;
  } else if (count >= kCapacity) {
    return kTableFull;
  }
  // An empty file is not cut for size: the next file would meet the same frame, find it just as
  // large and split again without end.
  if (!tracks_[0].samples.empty() || !tracks_[1].samples.empty()) {
    // Cut at a key frame while the coming group of pictures still fits, and
    // at once when a single sample would cross the limit.
    const int64_t room = kFileLimit - fileBytes_;
    if (limitCheck && !tracks_[0].samples.empty() && std::max(largestGopBytes_, gopBytes_) >= room) return kSizeLimit;
    // Each NAL gets a four-byte length in the file, so the frame is charged for the largest number
    // of NALs it may have.
    if (length + 4 * kMaxNals >= room) return kSizeLimit;
  }
  // Both flags outlive this frame, since it may be consumed below without being stored. They are
  // set after the split checks because ClearFile resets them; a frame left queued by a size or
  // table split passes here again in the next file.
  if (info.IsDiscontinuityEnd()) tr.discontinuity = true;
  if (track == 0 && info.IsDropped()) tr.waitForKey = true;
  // Without a codec there is no sample entry that could describe the data, so the frame is
  // discarded.
  if (info.Kind() == ESBufferFrame::kKindControl || (track == 0 ? videoCodec_ : audioCodec_) == -1) {
    queue->PopFront();
    return kConsumed;
  }
  // After a loss, pictures up to the next key frame may refer to data that is gone, so they are
  // left out.
  if (track == 0 && tr.waitForKey && info.Kind() == ESBufferFrame::kKindMedia) {
    if (!info.IsKeyFrame()) {
      queue->PopFront();
      return kConsumed;
    }
    tr.waitForKey = false;
  }
  return track == 0 ? WriteVideo(queue, info) : WriteAudio(queue, info);
}

// Audio is written whole or not at all, unlike video, so kSinkFull leaves nothing to resume and
// the same frame is simply tried again.
int MP4Writer::WriteAudio(ESBufferQueue* queue, const ESBufferFrame& info) {
  Track& tr = tracks_[1];
  const uint8_t* data = queue->FrontData();
  const int length = queue->FrontLength();
  if (info.Kind() == ESBufferFrame::kKindParameterSet) {
    if (length < static_cast<int>(sizeof(AudioInfo))) {
      queue->PopFront();
      return kConsumed;
    }
    AudioInfo a;
    // The payload is an AudioInfo in raw bytes; copying it out avoids relying on the alignment of
    // the queue's buffer.
    std::memcpy(&a, data, sizeof(a));
    const int index = aacSampleRateIndex(a.sampleRate);
    // Rates are kept as AAC table indexes, so a rate without one cannot be recorded.
    if (index < 0) return kBadFormat;
    const int32_t codec = a.codec != -1 ? a.codec : audioCodec_;
    // Before the first audio sample any settings can still be taken over, and later a repeat of
    // the current ones is harmless. Anything else needs a new sample entry and thus a new file.
    if (tr.samples.empty() || (codec == audioCodec_ && index == sampleRateIndex_ && a.channels == channels_)) {
      audioCodec_ = codec;
      sampleRateIndex_ = index;
      channels_ = a.channels;
      if (a.bitsPerSample > 0) bitsPerSample_ = a.bitsPerSample;
      return kAudioDone;
    }
    // With these cleared, the next header inside the data is adopted as it stands instead of being
    // compared with the old format.
    aacHeaderSeen_ = false;
    wavHeaderSeen_ = false;
    pendingRateIndex_ = index;
    pendingChannels_ = a.channels;
    if (codec != audioCodec_) pendingAudioCodec_ = codec;
    // This frame can go, as all that the next file needs from it is in the pending fields.
    queue->PopFront();
    vutil::logPrint(vutil::kLogDebug, kTag, "new audio info codec:%d, samplerate:%d, numberChannels:%d", codec,
                    a.sampleRate, a.channels);
    return kFormatChanged;
  }
  if (length <= 0 || data == nullptr) {
    queue->PopFront();
    return kConsumed;
  }
  int skip = 0;
  // The bytes 0xFF 0xFx mark an ADTS header. MP4 stores bare AAC frames, with rate and channels in
  // the sample entry, so the header is read and then skipped.
  if (audioCodec_ == kCodecAAC && length >= 7 && data[0] == 0xFF && data[1] >= 0xF0) {
    // The rate index is four bits of byte 2, and the channel count straddles bytes 2 and 3. For
    // 0x50 0x80 that gives index 4, which is 44100 Hz, and 2 channels.
    const int index = (data[2] >> 2) & 0x0F;
    const int channels = ((data[2] & 1) << 2) | (data[3] >> 6);
    // The first header overrides the configured values, as it describes the actual data.
    if (!aacHeaderSeen_) {
      sampleRateIndex_ = index;
      channels_ = channels;
      aacHeaderSeen_ = true;
    } else if (index != sampleRateIndex_ || channels != channels_) {
      // Unlike a settings frame, this one carries sound and stays queued. Reopen applies the
      // pending values, so the same header then matches and the frame is stored in the new file.
      pendingRateIndex_ = index;
      pendingChannels_ = channels;
      vutil::logPrint(vutil::kLogDebug, kTag, "new aac info: samplerate index:%d, numberChannels:%d", index, channels);
      return kFormatChanged;
    }
    // A header with CRC (protection_absent 0) is two bytes longer.
    skip = (data[1] & 1) ? 7 : 9;
  } else if (audioCodec_ == kCodecWavWrapped) {
    // Each frame brings its own WAV header, and a frame whose header cannot be parsed is dropped.
    // The inner codec found here is what the sample entry names in place of the wrapper.
    WavHeader h;
    if (!parseWavHeader(data, length, &h)) {
      queue->PopFront();
      return kDropped;
    }
    const int32_t inner = wavFormatToCodec(h);
    const int index = aacSampleRateIndex(static_cast<int>(h.sampleRate));
    if (!wavHeaderSeen_) {
      wavInnerCodec_ = inner;
      sampleRateIndex_ = index;
      channels_ = h.channels;
      bitsPerSample_ = h.bitsPerSample;
      wavHeaderSeen_ = true;
    } else if (inner != wavInnerCodec_ || index != sampleRateIndex_ || h.channels != channels_) {
      pendingWavCodec_ = inner;
      pendingRateIndex_ = index;
      pendingChannels_ = h.channels;
      vutil::logPrint(vutil::kLogDebug, kTag, "new wav info codec:%d, samplerate index:%d, numberChannels:%d", inner,
                      index, h.channels);
      return kFormatChanged;
    }
    // Only the sound behind the 44-byte header is stored.
    skip = 44;
  }
  const int size = length - skip;
  // A frame that was nothing but a header adds no sample.
  if (size <= 0) {
    queue->PopFront();
    return kConsumed;
  }
  if (sink_ == nullptr || sink_->FreeSpace() < size) return kSinkFull;
  sink_->Write(data + skip, size);
  AddSample(1, static_cast<uint32_t>(size), info, false);
  return kAudioDone;
}

// Returns 0 when the file can go on with this set and kParameterSetChanged when it cannot. A
// differing set is not stored: its frame stays queued, and the next file, whose sets start out
// empty, picks it up from there.
int MP4Writer::StoreParameterSet(int kind, const uint8_t* nal, int length) {
  std::vector<uint8_t>& stored = sets_[kind];
  // Before the file's first picture a new set replaces the stored one: a
  // split would open the next file with the same frame, and a frame that
  // carries two differing sets would split without end.
  if (stored.empty() || tracks_[0].samples.empty()) {
    stored.assign(nal, nal + length);
    return 0;
  }
  if (static_cast<int>(stored.size()) == length && std::memcmp(stored.data(), nal, static_cast<size_t>(length)) == 0) {
    return 0;
  }
  static const char* const kH264[] = {"", "[%p] h264 sps changed, the video may be broken", "[%p] h264 pps changed"};
  static const char* const kH265[] = {"[%p] h265 vps changed", "[%p] h265 sps changed", "[%p] h265 pps changed"};
  vutil::logPrint(vutil::kLogWarning, kTag, videoCodec_ == kCodecH264 ? kH264[kind] : kH265[kind],
                  static_cast<void*>(this));
  return kParameterSetChanged;
}

// Stores one picture as a sample. H.264 and H.265 NALs lose their start codes and get four-byte
// lengths, and the work may spread over several calls when the sink is small. The NAL offsets
// found on the first call are used on the later ones, so the frame must stay at the front of the
// queue until kVideoDone.
int MP4Writer::WriteVideo(ESBufferQueue* queue, const ESBufferFrame& info) {
  const uint8_t* data = queue->FrontData();
  const int length = queue->FrontLength();
  if (length <= 0 || data == nullptr) return kNoBytes;
  if (videoCodec_ == kCodecH264 || videoCodec_ == kCodecH265) {
    if (resumeNal_ < 0) {
      // Frames in which no NAL is found, or which the splitter refuses, are dropped before any
      // byte reaches the sink.
      const auto split = videoCodec_ == kCodecH264 ? splitH264Nalus : splitH265Nalus;
      nalCount_ = 0;
      if (split(data, length, true, kMaxNals, &nalCount_, nalOffsets_, nalLengths_, nalTypes_) != 0 || nalCount_ <= 0) {
        queue->PopFront();
        return kDropped;
      }
      // All sets in the frame are checked before its first byte is written, so a changed set cuts
      // the file between two samples and not within one.
      for (int i = 0; i < nalCount_; ++i) {
        const int kind = parameterSetKind(videoCodec_, nalTypes_[i]);
        if (kind < 0) continue;
        if (StoreParameterSet(kind, data + nalOffsets_[i], nalLengths_[i]) != 0) return kParameterSetChanged;
      }
      // A frame of parameter sets is not a picture; its content reaches the file through the
      // sample entry.
      if (info.Kind() == ESBufferFrame::kKindParameterSet) return kVideoDone;
      resumeNal_ = 0;
      resumeBytes_ = -1;
      resumeSampleSize_ = 0;
    }
    // A resumeBytes_ of -1 means that the length prefix of the current NAL is still to be written;
    // from 0 on it counts the NAL bytes already sent.
    for (; resumeNal_ < nalCount_; ++resumeNal_, resumeBytes_ = -1) {
      const int nalLength = nalLengths_[resumeNal_];
      if (resumeBytes_ < 0) {
        // The prefix is not split across calls, as resumeBytes_ has no state for a partial one.
        if (sink_ == nullptr || sink_->FreeSpace() < 4) return kSinkFull;
        const uint8_t prefix[4] = {static_cast<uint8_t>(nalLength >> 24), static_cast<uint8_t>(nalLength >> 16),
                                   static_cast<uint8_t>(nalLength >> 8), static_cast<uint8_t>(nalLength)};
        sink_->Write(prefix, 4);
        resumeBytes_ = 0;
        // The full NAL is counted once, along with its prefix, so resuming does not count it
        // again. NALs of 30 and 500 bytes make a sample of 34 + 504 = 538.
        resumeSampleSize_ += 4 + static_cast<uint32_t>(nalLength);
      }
      // Sends whatever fits; when bytes remain, the state is already set for the next call to
      // continue at this point.
      const int n = std::min(std::max(sink_->FreeSpace(), 0), nalLength - resumeBytes_);
      if (n > 0) sink_->Write(data + nalOffsets_[resumeNal_] + resumeBytes_, n);
      resumeBytes_ += n;
      if (resumeBytes_ < nalLength) return kSinkFull;
    }
    // Ends the resume state, so that the next call chooses a track again.
    resumeNal_ = -1;
    AddSample(0, resumeSampleSize_, info, info.IsKeyFrame());
    return kVideoDone;
  }
  if (videoCodec_ == kCodecMJPEG) {
    if (info.Kind() != ESBufferFrame::kKindMedia) return kVideoDone;
    // MJPEG has no parameter sets, so the picture size comes from the baseline frame header,
    // marker FF C0. Height is at bytes 5 and 6 and width at 7 and 8: 02 D0 and 05 00 mean 1280 by
    // 720. The search stops for good once a height is known.
    for (int i = 0; height_ == 0 && i + 9 < length; ++i) {
      if (data[i] == 0xFF && data[i + 1] == 0xC0) {
        height_ = (data[i + 5] << 8) | data[i + 6];
        width_ = (data[i + 7] << 8) | data[i + 8];
      }
    }
    if (sink_ == nullptr || sink_->FreeSpace() < length) return kSinkFull;
    sink_->Write(data, length);
    AddSample(0, static_cast<uint32_t>(length), info, info.IsKeyFrame());
    return kVideoDone;
  }
  // A codec that cannot be stored is drained, so that it does not block the queue.
  queue->PopFront();
  return kConsumed;
}

// Must run after the sample's last byte went to the sink and before any other write: the sample's
// offset is the value of fileBytes_, which only then moves past it. An unfinished sample is
// therefore never in the lists nor in the byte count.
void MP4Writer::AddSample(int track, uint32_t size, const ESBufferFrame& info, bool key) {
  Track& tr = tracks_[track];
  const int64_t pts = info.pts;
  // A negative dts means none was given, and decoding order then follows the pts.
  const int64_t dts = info.dts >= 0 ? info.dts : pts;
  // A marked discontinuity, or a jump of more than 10 s either way, is taken out of the stored
  // times. At clock 90000, going from 90000 to 1890000 adds 1800000 to the offset, so the new
  // sample is stored at 90000, the time of the one before it. lastPts is 0 in a new file, so a
  // first pts beyond 10 s is likewise stored as 0.
  if (tr.discontinuity) {
    tr.ptsOffset += pts - tr.lastPts;
    tr.discontinuity = false;
  } else if (pts - tr.lastPts > 10LL * tr.clock || tr.lastPts - pts > 10LL * tr.clock) {
    tr.ptsOffset += pts - tr.lastPts;
  }
  const bool noTime = info.IsDecodeOnly();
  // Decode-only pictures get -1 as their times, which MakeTables takes to mean that they have no
  // display time.
  Sample s{size, noTime ? -1 : pts - tr.ptsOffset, noTime ? -1 : dts - tr.ptsOffset, fileBytes_, key};
  tr.lastPts = pts;
  if (track == 0) {
    // A key frame closes the group before it. The first group's length becomes the estimate used
    // for table room, and the largest group's bytes the one used for the size limit; if the second
    // key frame follows 50 samples, gopLength_ is 50.
    if (key && !tr.samples.empty()) {
      if (gopLength_ == 0) gopLength_ = static_cast<int>(tr.samples.size());
      largestGopBytes_ = std::max(largestGopBytes_, gopBytes_);
      gopBytes_ = 0;
    }
    gopBytes_ += size;
    // Compares the raw pts, as firstKeyPts_ was taken before any offset was removed.
    if (pts == firstKeyPts_) hasContent_ = true;
  } else if (!tracks_[0].samples.empty()) {
    // Audio between two key frames uses up file room too, so it counts towards the group once
    // video has begun.
    gopBytes_ += size;
  }
  tr.samples.push_back(s);
  fileBytes_ += size;
}

// Gives -1 until the first shown picture is stored, and after that the time of the latest sample.
// The maximum keeps the value from falling back when a reordered or decode-only picture has a
// smaller pts.
int64_t MP4Writer::GetDurationMs() {
  if (!hasContent_) return -1;
  const Track& tr = tracks_[mediaKind_ == 1 ? 1 : 0];
  if (tr.samples.empty()) return lastDurationMs_;
  const int64_t ms = scale(tr.samples.back().pts, 1000, tr.clock);
  lastDurationMs_ = std::max(lastDurationMs_, ms);
  return lastDurationMs_;
}

void MP4Writer::SetSegmentInfo(const std::string& uri, int index) {
  segmentUri_ = uri;
  segmentIndex_ = index;
  // ClearFile does not reset this, so audio ahead of the first picture is kept in the files that
  // follow.
  continuation_ = true;
}

// Resets what belongs to one file. Codecs, rate, channels, media kind and picture size stay, as
// the next file continues the same streams.
void MP4Writer::ClearFile() {
  started_ = false;
  for (Track& tr : tracks_) {
    tr.samples.clear();
    tr.lastPts = 0;
    tr.ptsOffset = 0;
    tr.discontinuity = false;
    tr.waitForKey = false;
    tr.durationTs = tr.durationMs = tr.editDelayMs = 0;
  }
  fileBytes_ = 0;
  firstKeyPts_ = -1;
  hasContent_ = false;
  waitStartMs_ = -1;
  waited_ = false;
  gopLength_ = 0;
  gopBytes_ = 0;
  largestGopBytes_ = 0;
  lastDurationMs_ = -1;
  resumeNal_ = -1;
  resumeBytes_ = -1;
  for (int i = 0; i < 3; ++i) {
    // The stream may not repeat its parameter sets after a split, so the old ones are carried over
    // for the next sample entry to fall back on. An empty set does not overwrite one carried
    // earlier.
    if (!sets_[i].empty()) carriedSets_[i] = std::move(sets_[i]);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    sets_[i].clear();
  }
  headerWritten_ = false;
}

// Clears the sample lists, so Finalize must be done with them. A keep flag throws away that
// track's pending codec; pending values are reset afterwards so that they apply to one split only.
bool MP4Writer::Reopen(bool keepVideoCodec, bool keepAudioCodec) {
  ClearFile();
  if (pendingAudioCodec_ != -1 && !keepAudioCodec) {
    audioCodec_ = pendingAudioCodec_;
    if (audioCodec_ == kCodecG711A || audioCodec_ == kCodecG711U) {
      sampleRateIndex_ = aacSampleRateIndex(audioCodec_ == kCodecG711A ? 8000 : 16000);
      channels_ = 1;
    }
  }
  // Comes after the G.711 defaults so that a rate and channel count read from the stream win over
  // them.
  if (pendingRateIndex_ >= 0 && pendingChannels_ > 0) {
    sampleRateIndex_ = pendingRateIndex_;
    channels_ = pendingChannels_;
  }
  if (pendingWavCodec_ != -1) wavInnerCodec_ = pendingWavCodec_;
  if (pendingVideoCodec_ != -1 && !keepVideoCodec) videoCodec_ = pendingVideoCodec_;
  pendingAudioCodec_ = pendingVideoCodec_ = pendingWavCodec_ = -1;
  pendingRateIndex_ = -1;
  pendingChannels_ = 0;
  return WriteHeader();
}

// ---- the moov ----

struct MP4Writer::TrackTables {
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, duration
  std::vector<std::pair<uint32_t, int32_t>> ctts;   // count, offset
  std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk, samples per chunk
  std::vector<int64_t> chunkOffsets;
  std::vector<uint32_t> sync;
  int timescale = 90000;
  // Composition time of the first picture shown: where the edit starts, so
  // that reordered streams keep their last pictures.
  int64_t mediaTime = 0;
};

// Turns a sample list into the run-length tables of the index. It also sets the track's durations
// and the bitrates, which BuildMoov writes out, so it must run before any box is built.
MP4Writer::TrackTables MP4Writer::MakeTables(int index) {
  Track& tr = tracks_[index];
  TrackTables t;
  // Audio is timed in units of its own sample rate, whatever clock its queue uses.
  t.timescale = index == 0 ? 90000 : aacSampleRateFromIndex(sampleRateIndex_);
  const std::vector<Sample>& s = tr.samples;
  const int n = static_cast<int>(s.size());
  // Chunks of contiguous samples: one video sample, up to 20 audio samples.
  const int perChunk = index == 0 ? 1 : 20;
  std::vector<uint32_t> chunkCounts;
  for (int i = 0; i < n; ++i) {
    // A sample joins the chunk only if it starts where the one before it ends. Video stored
    // between two audio samples therefore starts a new audio chunk, even when the last one holds
    // fewer than 20.
    if (!chunkCounts.empty() && chunkCounts.back() < static_cast<uint32_t>(perChunk) &&
        s[i].offset <= s[i - 1].offset + s[i - 1].size) {
      ++chunkCounts.back();
    } else {
      chunkCounts.push_back(1);
      t.chunkOffsets.push_back(s[i].offset);
    }
  }
  for (size_t c = 0; c < chunkCounts.size(); ++c) {
    // An entry applies until the next one, so a new one is added only when the count changes:
    // chunks of 20, 20 and 5 samples become (1, 20) and (3, 5).
    if (t.stsc.empty() || t.stsc.back().second != chunkCounts[c]) {
      t.stsc.emplace_back(static_cast<uint32_t>(c + 1), chunkCounts[c]);
    }
  }
  // Durations from the next larger pts nearby, so reordered (B-frame)
  // streams get their display durations.
  const int64_t cap = 2LL * t.timescale;
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    int64_t d = 0;
    if (n == 1) {
      d = 0;
    } else if (i == n - 1) {
      // Nothing follows the last sample, so it repeats the duration before it.
      d = t.stts.empty() ? 0 : t.stts.back().second;
    } else if (s[i].pts >= 0) {
      int64_t next = -1;
      // Looks up to eight samples either way. For pts 0, 9000, 3000, 6000 on a 90000 clock, the
      // first and third get 3000 from their next larger pts, while the second has none and the
      // fourth is last, so both repeat 3000. The table is then a single run of four.
      for (int j = std::max(0, i - 8); j <= std::min(n - 1, i + 8); ++j) {
        if (s[j].pts > s[i].pts && (next == -1 || s[j].pts < next)) next = s[j].pts;
      }
      if (next != -1) {
        d = scale(next - s[i].pts, t.timescale, tr.clock);
      } else if (!t.stts.empty()) {
        // The last picture shown, queued before the B-frames that precede
        // it: a zero duration would give two samples one decoding time.
        d = t.stts.back().second;
      }
      // A gap of more than two seconds is not shown as one long picture or sound; the previous
      // duration is used again.
      if (d > cap) d = t.stts.empty() ? cap : t.stts.back().second;
    }
    if (!t.stts.empty() && t.stts.back().second == static_cast<uint32_t>(d)) {
      ++t.stts.back().first;
    } else {
      t.stts.emplace_back(1u, static_cast<uint32_t>(d));
    }
    total += d;
  }
  tr.durationTs = total;
  tr.durationMs = scale(total, 1000, t.timescale);
  if (index == 0) {
    bool any = false;
    int64_t decodeTime = 0;
    size_t run = 0;
    // Steps through the stts runs in parallel with the samples, to know the decoding time each one
    // will have in the file.
    uint32_t leftInRun = t.stts.empty() ? 0 : t.stts[0].first;
    for (int i = 0; i < n; ++i) {
      // Sync samples are numbered from 1.
      if (s[i].key) t.sync.push_back(static_cast<uint32_t>(i + 1));
      // The offset moves a picture from decoding to display time. For pts 3000, 12000, 6000, 9000
      // and dts 0, 3000, 6000, 9000 the offsets are 3000, 9000, 0, 0; the smallest display time is
      // 3000, and that becomes mediaTime.
      const int32_t off = static_cast<int32_t>(scale(s[i].pts - s[i].dts, 90000, tr.clock));
      t.mediaTime = i == 0 ? decodeTime + off : std::min(t.mediaTime, decodeTime + off);
      if (run < t.stts.size()) {
        decodeTime += t.stts[run].second;
        if (--leftInRun == 0 && ++run < t.stts.size()) leftInRun = t.stts[run].first;
      }
      any = any || off != 0;
      if (!t.ctts.empty() && t.ctts.back().second == off) {
        ++t.ctts.back().first;
      } else {
        t.ctts.emplace_back(1u, off);
      }
    }
    // If nothing is reordered the table is left empty, and BuildMoov then writes no ctts.
    if (!any) t.ctts.clear();
    t.mediaTime = std::max<int64_t>(t.mediaTime, 0);
  } else {
    uint64_t sum = 0;
    for (int i = 1; i < n; ++i) {
      const int64_t dp = s[i].pts - s[i - 1].pts;
      const uint64_t bits = static_cast<uint64_t>(tr.clock) * s[i - 1].size * 8;
      // The rate of one sample in bits per second: 160 bytes lasting 160 ticks of an 8000 clock
      // give 64000. A time that does not advance counts as 0, and results are capped to fit 32
      // bits.
      const uint64_t rate = dp > 0 ? bits / static_cast<uint64_t>(dp) : 0;
      maxBitrate_ = std::max<uint32_t>(maxBitrate_, static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX)));
      sum += rate;
    }
    if (n > 0) avgBitrate_ = static_cast<uint32_t>(std::min<uint64_t>(sum / static_cast<uint64_t>(n), UINT32_MAX));
  }
  return t;
}

bool MP4Writer::ParseVideoSize() {
  const std::vector<uint8_t>& sps = sets_[kSps].empty() ? carriedSets_[kSps] : sets_[kSps];
  if (sps.empty()) return false;
  std::vector<uint8_t> rbsp(sps.size());
  int rbspLength = 0;
  // The parsers read bit fields, which the escape bytes inside a NAL would shift.
  removeEmulationPrevention(sps.data(), static_cast<int>(sps.size()), rbsp.data(), &rbspLength);
  if (videoCodec_ == kCodecH264) {
    H264SpsInfo info{};
    if (parseH264Sps(rbsp.data(), rbspLength, &info) != kSpsOk) return false;
    width_ = info.width;
    height_ = info.height;
    return true;
  }
  auto info = std::make_unique<H265SpsInfo>();
  std::memset(info.get(), 0, sizeof(H265SpsInfo));
  if (parseH265Sps(rbsp.data(), rbspLength, info.get()) != kSpsOk) return false;
  width_ = info->width;
  height_ = info->height;
  minSpatialSegmentation_ = info->min_spatial_segmentation_idc;
  chromaFormat_ = info->chroma_format_idc;
  bitDepthLuma_ = info->bit_depth_luma_minus8;
  bitDepthChroma_ = info->bit_depth_chroma_minus8;
  return true;
}

// Appends the sample entry for video at index 0 or audio at index 1. The caller has the stsd open
// around it.
void MP4Writer::WriteSampleEntry(int index, std::vector<uint8_t>* out) {
  BoxWriter b(out);
  if (index == 0) {
    const char* type = videoCodec_ == kCodecH264 ? "avc1" : videoCodec_ == kCodecH265 ? "hvc1" : "mp4v";
    const size_t entry = b.Begin(type);
    b.Zeros(6);
    b.U16(1);
    b.Zeros(16);
    b.U16(static_cast<uint16_t>(width_));
    b.U16(static_cast<uint16_t>(height_));
    // Both resolutions are 72 dpi in 16.16 fixed point.
    b.U32(0x00480000);
    b.U32(0x00480000);
    b.U32(0);
    b.U16(1);
    b.Zeros(32);
    b.U16(0x0018);
    b.U16(0xFFFF);
    auto set = [&](int k) -> const std::vector<uint8_t>& { return sets_[k].empty() ? carriedSets_[k] : sets_[k]; };
    const std::vector<uint8_t>& sps = set(kSps);
    const std::vector<uint8_t>& pps = set(kPps);
    if (videoCodec_ == kCodecH264) {
      const size_t avcc = b.Begin("avcC");
      b.U8(1);
      // Profile, compatibility flags and level are the three bytes after the SPS NAL header; bytes
      // that are not there are written as 0.
      for (size_t i = 1; i <= 3; ++i) b.U8(i < sps.size() ? sps[i] : 0);
      // The low two bits say that NAL lengths take four bytes, which must match the prefixes from
      // WriteVideo. The next byte announces one SPS.
      b.U8(0xFF);
      b.U8(0xE1);
      b.U16(static_cast<uint16_t>(sps.size()));
      b.Bytes(sps.data(), sps.size());
      b.U8(1);
      b.U16(static_cast<uint16_t>(pps.size()));
      b.Bytes(pps.data(), pps.size());
      b.End(avcc);
    } else if (videoCodec_ == kCodecH265) {
      std::vector<uint8_t> rbsp(sps.size());
      int rbspLength = 0;
      if (!sps.empty()) removeEmulationPrevention(sps.data(), static_cast<int>(sps.size()), rbsp.data(), &rbspLength);
      const size_t hvcc = b.Begin("hvcC");
      b.U8(1);
      // Skips the two-byte NAL header and one byte of ids, then copies the 12 bytes of profile,
      // tier and level. They come from the unescaped copy, where their positions are fixed.
      for (int i = 3; i < 15; ++i) b.U8(i < rbspLength ? rbsp[static_cast<size_t>(i)] : 0);
      b.U16(static_cast<uint16_t>(0xF000 | minSpatialSegmentation_));
      b.U8(0xFC);
      b.U8(static_cast<uint8_t>(0xFC | chromaFormat_));
      b.U8(static_cast<uint8_t>(0xF8 | bitDepthLuma_));
      b.U8(static_cast<uint8_t>(0xF8 | bitDepthChroma_));
      b.U16(0);
      // One temporal layer, nested, with four-byte NAL lengths as WriteVideo writes them.
      b.U8(0x0F);
      b.U8(3);
      // The top bit marks each array as complete; the rest is the NAL type: 32 for VPS, 33 for SPS
      // and 34 for PPS. The order matches the set indexes used in the loop.
      const uint8_t arrays[3] = {0xA0, 0xA1, 0xA2};
      for (int k = 0; k < 3; ++k) {
        const std::vector<uint8_t>& nal = set(k);
        b.U8(arrays[k]);
        b.U16(1);
        b.U16(static_cast<uint16_t>(nal.size()));
        b.Bytes(nal.data(), nal.size());
      }
      b.End(hvcc);
    } else {
      const size_t esds = b.Begin("esds");
      b.U32(0);
      // The descriptor lengths are constants and must be worked out again if a part changes: 0x1B
      // is 27, made up of 3 bytes here, 5 + 13 for the decoder part and 5 + 1 for the last one.
      b.Bytes(std::vector<uint8_t>{0x03, 0x80, 0x80, 0x80, 0x1B, 0, 0, 0,                // ES descriptor
                                   0x04, 0x80, 0x80, 0x80, 0x0D, 0x6C, 0x11, 0, 0, 0});  // JPEG, visual
      b.U32(maxBitrate_);
      b.U32(avgBitrate_);
      b.Bytes(std::vector<uint8_t>{0x06, 0x80, 0x80, 0x80, 0x01, 0x02});
      b.End(esds);
    }
    b.End(entry);
    return;
  }
  const int32_t codec = audioCodec_ == kCodecWavWrapped ? wavInnerCodec_ : audioCodec_;
  const AudioEntry e = audioEntryOf(codec);
  const int rate = aacSampleRateFromIndex(sampleRateIndex_);
  const size_t entry = e.type != nullptr ? b.Begin(e.type) : b.Begin("\0\0\0\0");
  b.Zeros(6);
  b.U16(1);
  if (rate >= 65536) {
    // The 16.16 rate field cannot hold it: the version-2 sound description
    // carries the rate as a double.
    b.U16(2);
    b.U16(0);
    b.U32(0);
    b.U16(3);
    b.U16(16);
    b.U16(0xFFFE);
    b.U16(0);
    b.U32(0x00010000);
    b.U32(72);
    b.F64(static_cast<double>(rate));
    b.U32(static_cast<uint32_t>(channels_));
    b.U32(0x7F000000);
    b.U32(static_cast<uint32_t>(e.sampleSize));
    const bool little = codec == kCodecPcmPassthrough || codec == kCodecPcmS16LE || e.littleEndian;
    const bool isSigned = codec != kCodecPcmU8;
    // The flags are 4 for signed, 8 for packed and 2 for big-endian, so signed 16-bit
    // little-endian sound gives 12 and signed 24-bit big-endian gives 14.
    b.U32((isSigned ? 4u : 0u) | 8u | (little ? 0u : 2u));
    b.U32(static_cast<uint32_t>(channels_ * e.sampleSize / 8));
    b.U32(1);
  } else {
    b.Zeros(8);
    b.U16(static_cast<uint16_t>(channels_));
    // Compressed formats state 16 bits here whatever they decode to; only PCM gives its real size.
    b.U16(static_cast<uint16_t>(isPcm(codec) ? e.sampleSize : 16));
    b.U16(0);
    b.U16(0);
    b.U32(static_cast<uint32_t>(rate) << 16);
  }
  if (e.littleEndian) {
    const size_t enda = b.Begin("enda");
    b.U16(1);
    b.End(enda);
  }
  if (codec == kCodecAAC || codec == kCodecAACLatm || codec == kCodecAACVariant) {
    const size_t esds = b.Begin("esds");
    b.U32(0);
    b.Bytes(std::vector<uint8_t>{0x03, 0x80, 0x80, 0x80, 0x22, 0, 0, 0,                // ES descriptor
                                 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0, 0, 0});  // AAC, audio
    b.U32(maxBitrate_);
    b.U32(avgBitrate_);
    b.Bytes(std::vector<uint8_t>{0x05, 0x80, 0x80, 0x80, 0x02});
    // The AAC configuration packs object type 2 (AAC LC), the rate index and the channel count.
    // Index 4 with 2 channels gives 0x1000 + 0x0200 + 0x0010 = 0x1210.
    b.U16(static_cast<uint16_t>(2 << 11 | sampleRateIndex_ << 7 | channels_ << 3));
    b.Bytes(std::vector<uint8_t>{0x06, 0x80, 0x80, 0x80, 0x01, 0x02});
    b.End(esds);
  }
  b.End(entry);
}

// Builds the whole index in memory from the current sample lists, or returns nothing when both are
// empty. Finalize may call it again after dropping samples, so it works everything out from the
// lists each time.
std::vector<uint8_t> MP4Writer::BuildMoov() {
  const bool hasVideo = !tracks_[0].samples.empty(), hasAudio = !tracks_[1].samples.empty();
  std::vector<uint8_t> out;
  if (!hasVideo && !hasAudio) return out;
  mediaKind_ = hasVideo && hasAudio ? 3 : hasVideo ? 2 : 1;
  // Without a readable SPS the size is written as 0, and the samples are still indexed.
  if (hasVideo && (videoCodec_ == kCodecH264 || videoCodec_ == kCodecH265) && !ParseVideoSize()) {
    width_ = height_ = 0;
  }
  TrackTables tables[2];
  size_t reserve = 4096;
  for (int i = 0; i < 2; ++i) {
    if (tracks_[i].samples.empty()) continue;
    tables[i] = MakeTables(i);
    reserve += 4096 + 4 * (3 * tables[i].stsc.size() + 2 * tables[i].stts.size() + tables[i].chunkOffsets.size() +
                           tracks_[i].samples.size() + tables[i].sync.size() + 2 * tables[i].ctts.size());
  }
  tracks_[0].editDelayMs = tracks_[1].editDelayMs = 0;
  if (hasVideo && hasAudio && videoCodec_ != -1 && audioCodec_ != -1) {
    const std::vector<Sample>& v = tracks_[0].samples;
    // A decode-only first picture has no time, so the second one is used for comparison.
    const Sample& first = v[0].pts < 0 && v.size() > 1 ? v[1] : v[0];
    const int64_t d =
        scale(first.pts, 1000, tracks_[0].clock) - scale(tracks_[1].samples[0].pts, 1000, tracks_[1].clock);
    // The track that starts later is delayed by the difference. Video starting at 500 ms and audio
    // at 300 ms give d = 200, so video gets a 200 ms delay.
    if (d > 0) tracks_[0].editDelayMs = d;
    if (d < 0) tracks_[1].editDelayMs = -d;
  }
  out.reserve(reserve);
  BoxWriter b(&out);
  const size_t moov = b.Begin("moov");
  const uint32_t ctime = static_cast<uint32_t>(creationTime_);
  const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  int64_t movieMs = 0;
  // The movie lasts as long as its longest track, delay included.
  for (const Track& tr : tracks_) movieMs = std::max(movieMs, tr.durationMs + tr.editDelayMs);
  const size_t mvhd = b.Begin("mvhd");
  b.U32(0);
  b.U32(ctime);
  b.U32(ctime);
  b.U32(1000);
  b.U32(static_cast<uint32_t>(movieMs));
  b.U32(0x00010000);
  b.U16(0x0100);
  b.Zeros(10);
  for (uint32_t m : matrix) b.U32(m);
  b.Zeros(24);
  const bool videoTrack = hasVideo && videoCodec_ != -1, audioTrack = hasAudio && audioCodec_ != -1;
  // The next free track id. Video is 1 and audio is 2 even when it is alone, so any file with
  // audio continues at 3.
  b.U32(audioTrack ? 3 : 2);
  b.End(mvhd);
  for (int i = 0; i < 2; ++i) {
    if (i == 0 ? !videoTrack : !audioTrack) continue;
    const Track& tr = tracks_[i];
    const TrackTables& t = tables[i];
    const size_t trak = b.Begin("trak");
    const size_t tkhd = b.Begin("tkhd");
    b.U32(3);
    b.U32(ctime);
    b.U32(ctime);
    b.U32(static_cast<uint32_t>(i + 1));
    b.U32(0);
    b.U32(static_cast<uint32_t>(tr.durationMs + tr.editDelayMs));
    b.Zeros(8);
    b.U16(0);
    b.U16(0);
    // Volume is full for sound and zero for video, in 8.8 fixed point.
    b.U16(i == 0 ? 0 : 0x0100);
    b.U16(0);
    for (uint32_t m : matrix) b.U32(m);
    b.U32(i == 0 ? static_cast<uint32_t>(width_) << 16 : 0);
    b.U32(i == 0 ? static_cast<uint32_t>(height_) << 16 : 0);
    b.End(tkhd);
    const size_t edts = b.Begin("edts");
    const size_t elst = b.Begin("elst");
    b.U32(0);
    b.U32(tr.editDelayMs > 0 ? 2 : 1);
    // An edit with media time -1 shows nothing for its duration, which produces the delay. The
    // edit after it plays the track from mediaTime, where the first shown picture is.
    if (tr.editDelayMs > 0) {
      b.U32(static_cast<uint32_t>(tr.editDelayMs));
      b.U32(0xFFFFFFFF);
      b.U32(0x00010000);
    }
    b.U32(static_cast<uint32_t>(tr.durationMs));
    b.U32(static_cast<uint32_t>(t.mediaTime));
    b.U32(0x00010000);
    b.End(elst);
    b.End(edts);
    const size_t mdia = b.Begin("mdia");
    const size_t mdhd = b.Begin("mdhd");
    b.U32(0);
    b.U32(ctime);
    b.U32(ctime);
    b.U32(static_cast<uint32_t>(t.timescale));
    b.U32(static_cast<uint32_t>(tr.durationTs));
    // The packed language code 'und', for undetermined.
    b.U16(0x55C4);
    b.U16(0);
    b.End(mdhd);
    const size_t hdlr = b.Begin("hdlr");
    b.U32(0);
    b.U32(0);
    b.Tag(i == 0 ? "vide" : "soun");
    b.Zeros(12);
    const char* name = i == 0 ? "VideoHandler" : "AudioHandler";
    b.Bytes(reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1);
    b.End(hdlr);
    const size_t minf = b.Begin("minf");
    if (i == 0) {
      const size_t vmhd = b.Begin("vmhd");
      b.U32(1);
      b.Zeros(8);
      b.End(vmhd);
    } else {
      const size_t smhd = b.Begin("smhd");
      b.U32(0);
      b.U32(0);
      b.End(smhd);
    }
    const size_t dinf = b.Begin("dinf");
    const size_t dref = b.Begin("dref");
    b.U32(0);
    b.U32(1);
    const size_t url = b.Begin("url ");
    // The flag says that the media data is in this same file, so no address follows.
    b.U32(1);
    b.End(url);
    b.End(dref);
    b.End(dinf);
    const size_t stbl = b.Begin("stbl");
    const size_t stsd = b.Begin("stsd");
    b.U32(0);
    b.U32(1);
    // Appends to the same vector, so the entry lands inside the stsd, whose size is settled by the
    // End that follows.
    WriteSampleEntry(i, &out);
    b.End(stsd);
    const size_t stts = b.Begin("stts");
    b.U32(0);
    b.U32(static_cast<uint32_t>(t.stts.size()));
    for (const auto& [count, d] : t.stts) {
      b.U32(count);
      b.U32(d);
    }
    b.End(stts);
    if (i == 0) {
      const size_t stss = b.Begin("stss");
      b.U32(0);
      b.U32(static_cast<uint32_t>(t.sync.size()));
      for (uint32_t k : t.sync) b.U32(k);
      b.End(stss);
    }
    const size_t stsc = b.Begin("stsc");
    b.U32(0);
    b.U32(static_cast<uint32_t>(t.stsc.size()));
    for (const auto& [first, count] : t.stsc) {
      b.U32(first);
      b.U32(count);
      b.U32(1);
    }
    b.End(stsc);
    const size_t stsz = b.Begin("stsz");
    b.U32(0);
    // A common size of 0 means that a size for each sample follows.
    b.U32(0);
    b.U32(static_cast<uint32_t>(tr.samples.size()));
    for (const Sample& s : tr.samples) b.U32(s.size);
    b.End(stsz);
    const size_t stco = b.Begin("stco");
    b.U32(0);
    b.U32(static_cast<uint32_t>(t.chunkOffsets.size()));
    // The box holds 32-bit offsets, so kFileLimit has to keep sample positions within that range.
    for (int64_t o : t.chunkOffsets) b.U32(static_cast<uint32_t>(o));
    b.End(stco);
    if (i == 0 && !t.ctts.empty()) {
      const size_t ctts = b.Begin("ctts");
      b.U32(0);
      b.U32(static_cast<uint32_t>(t.ctts.size()));
      for (const auto& [count, off] : t.ctts) {
        b.U32(count);
        b.U32(static_cast<uint32_t>(off));
      }
      b.End(ctts);
    }
    b.End(stbl);
    b.End(minf);
    b.End(mdia);
    b.End(trak);
  }
  b.End(moov);
  return out;
}

// Drops samples that reach past the given end and moves fileBytes_ back to the end of the last one
// kept, or to the start of the media data if none is left. With samples ending at 1048 and 1548
// and an end of 1200, the second goes and fileBytes_ becomes 1048.
void MP4Writer::KeepSamplesBelow(int64_t end) {
  int64_t last = mdatSizeOffset_ + 8;
  for (Track& tr : tracks_) {
    std::vector<Sample>& s = tr.samples;
    s.erase(std::remove_if(s.begin(), s.end(),
                           [end](const Sample& x) { return x.offset + static_cast<int64_t>(x.size) > end; }),
            s.end());
    for (const Sample& x : s) last = std::max(last, x.offset + static_cast<int64_t>(x.size));
  }
  fileBytes_ = last;
}

// Completes a file whose samples were already stored at this path; it is opened for update, so it
// must exist. The index goes behind the last whole sample, and then the mdat size is filled in.
bool MP4Writer::Finalize(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return false;
  // Unbuffered, so that a full disk shows at the write that hits it.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const int fd = fileno(file);
  struct stat st {};
  // After a full disk the file holds less than was muxed: the index may
  // only name samples that reached it.
  if (fstat(fd, &st) == 0 && st.st_size < fileBytes_) KeepSamplesBelow(st.st_size);
  // The mdat header itself must have reached the file, or there would be no size field to patch.
  bool ok = fileBytes_ >= mdatSizeOffset_ + 8;
  std::vector<uint8_t> moov;
  while (ok) {
    moov = BuildMoov();
    if (moov.empty()) break;
    // Writing starts at fileBytes_, so it overlays the bytes of any sample that was left half
    // written.
    if (fseeko(file, fileBytes_, SEEK_SET) == 0 && std::fwrite(moov.data(), 1, moov.size(), file) == moov.size()) {
      break;
    }
    // No room for the index: give up tail samples worth its size.
    std::clearerr(file);
    const int64_t before = fileBytes_;
    // Gives up as many bytes as the index took plus 4096 spare, and the truncation below frees
    // them for the next try. Each round has to shrink the file, which ensures that the loop ends.
    KeepSamplesBelow(fileBytes_ - static_cast<int64_t>(moov.size()) - 4096);
    ok = fileBytes_ < before && ftruncate(fd, fileBytes_) == 0;
    if (tracks_[0].samples.empty() && tracks_[1].samples.empty()) ok = false;
  }
  // Remains of an unfinished sample may reach past the index, where a reader would take them for
  // another box, so they are cut off.
  if (ok && fstat(fd, &st) == 0 && st.st_size > fileBytes_ + static_cast<int64_t>(moov.size())) {
    ok = ftruncate(fd, fileBytes_ + static_cast<int64_t>(moov.size())) == 0;
  }
  // Counts the 8-byte mdat header and the samples but not the index, which must follow as a box of
  // its own. With the size field at 40 and samples ending at 1548 this is 1508.
  const int64_t mdatSize = fileBytes_ - mdatSizeOffset_;
  const uint8_t size[4] = {static_cast<uint8_t>(mdatSize >> 24), static_cast<uint8_t>(mdatSize >> 16),
                           static_cast<uint8_t>(mdatSize >> 8), static_cast<uint8_t>(mdatSize)};
  ok = ok && fseeko(file, mdatSizeOffset_, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
  // The close comes first in the expression so that it happens even after a failure, and its own
  // error counts as well.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace vmedia::player
