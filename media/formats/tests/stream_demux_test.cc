// The elementary-stream and plain-audio demultiplexers, and the choice of
// demultiplexer by stream format and content type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "demux_support.h"
#include "fixtures.h"
#include "foundation/result_codes.h"
#include "media/formats/codec_id.h"
#include "media/formats/demux_factory.h"
#include "media/formats/es_stream_demux.h"
#include "media/formats/simple_stream_demux.h"
#include "tests/support/split_feed.h"

namespace vmedia::demux {
namespace {

using namespace vmedia::codec;  // NOLINT
using namespace test;           // NOLINT

// What ffprobe says about one packet of a fixture; the demultiplexer's access units are compared
// with these one by one.
struct ProbePacket {
  bool key;
  int size;
};

std::vector<ProbePacket> probePackets(const std::filesystem::path& file) {
  std::vector<ProbePacket> out;
  std::istringstream lines(zelmedia::probe(file, "packet=size,flags"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    // A line holds the size, a comma and the flags, as in "1234,K__". The size is read up to the
    // comma, and the K of a key frame is searched for only behind it.
    out.push_back({line.find('K', comma) != std::string::npos, std::stoi(line.substr(0, comma))});
  }
  return out;
}

// Access units as a consumer puts them together: the parameter frames before
// each media frame go with it.
struct Unit {
  bool key;
  std::vector<uint8_t> bytes;
};

// Bytes gather in pending until a media frame closes the unit. With an SPS frame, a PPS frame and
// a picture, the result is one unit holding all three in order, and its key mark is taken from the
// picture alone.
std::vector<Unit> units(const std::vector<Frame>& frames) {
  std::vector<Unit> out;
  std::vector<uint8_t> pending;
  for (const Frame& f : frames) {
    pending.insert(pending.end(), f.bytes.begin(), f.bytes.end());
    if (f.kind == ESBufferFrame::kKindMedia) {
      out.push_back({f.Has(ESBufferFrame::kKeyFrame), std::move(pending)});
      // A moved-from vector has no guaranteed content, so it is cleared before the next unit
      // starts to gather.
      pending.clear();
    }
    // An elementary stream carries no time stamps, and -1 stands for none.
    EXPECT_EQ(f.pts, -1);
  }
  // Parameter frames at the very end with no picture after them would be left here and be missing
  // from the result.
  EXPECT_TRUE(pending.empty());
  return out;
}

TEST(StreamDemux, FirstProcessReportsTheChannel) {
  struct Case {
    // The constructors take different arguments, so each case brings a function that builds its
    // demultiplexer for the listener made in the loop.
    std::function<std::unique_ptr<Demux>(Demux::StatusListener*)> make;
    int32_t video, audio, rate, channels, bits;
  };
  // The side a stream does not have is reported as -1. G.711 A-law is given no parameters and is
  // still reported as 8000 Hz, mono, 16 bits, whereas MP3 without parameters stays at zeros until
  // something is known.
  const Case cases[] = {
      {[](auto* l) { return std::make_unique<ESStreamDemux>(l, kCodecH264); }, kCodecH264, -1, 0, 0, 0},
      {[](auto* l) { return std::make_unique<ESStreamDemux>(l, kCodecAAC); }, -1, kCodecAAC, 0, 0, 0},
      {[](auto* l) { return std::make_unique<SimpleStreamDemux>(l, kCodecG711A); }, -1, kCodecG711A, 8000, 1, 16},
      {[](auto* l) { return std::make_unique<SimpleStreamDemux>(l, kCodecMP3); }, -1, kCodecMP3, 0, 0, 0},
      {[](auto* l) {
         return std::make_unique<SimpleStreamDemux>(l, kCodecPcmS16LE, AudioInfo{kCodecPcmS16LE, -1, 44100, 2, 16});
       },
       -1, kCodecPcmS16LE, 44100, 2, 16},
  };
  for (const Case& c : cases) {
    RecordingListener listener;
    auto demux = c.make(&listener);
    // No input and no queue yet: the report comes first all the same.
    EXPECT_EQ(demux->Process(), Demux::kStreamReported);
    ASSERT_EQ(listener.streams.size(), 1u);
    const StreamInfo& s = listener.streams[0];
    // Both demultiplexers carry a single stream, and its channel number is 1. The other tests
    // attach their queues to that number.
    EXPECT_EQ(s.channel, 1);
    EXPECT_EQ(s.change, Demux::kAdded);
    EXPECT_EQ(s.info.videoCodec, c.video);
    EXPECT_EQ(s.info.audio.codec, c.audio);
    EXPECT_EQ(s.info.audio.innerCodec, -1);
    EXPECT_EQ(s.info.audio.sampleRate, c.rate);
    EXPECT_EQ(s.info.audio.channels, c.channels);
    EXPECT_EQ(s.info.audio.bitsPerSample, c.bits);
    EXPECT_EQ(s.info.videoField0, 0);
    EXPECT_EQ(s.info.videoField1, 0);
    EXPECT_EQ(s.info.videoField2, 0);
    EXPECT_EQ(s.info.videoField3, 3);
    EXPECT_TRUE(demux->IsReady());
    // Without ring and queue the next call is fatal.
    EXPECT_EQ(demux->Process(), Demux::kFatal);
    // Exactly one status may exist by now, the one from the fatal call; the stream report before
    // it must not have added any.
    EXPECT_EQ(listener.statuses, (std::vector<Status>{{-1, -1, vutil::kErrDemux}}));
  }
}

struct LiveRun {
  std::vector<Frame> frames;
  // Media frames handed out before the end of input was signalled. It shows that a live viewer
  // gets each picture as soon as it can be known to be complete, not in one burst at the end.
  int unitsBeforeEnd = 0;
  bool heldBack = false;  // a call waited with bytes left in the ring
};

// Feeds the file in pieces of `chunk` bytes (or those of a split) and drains
// after every call, as a live session would; the queue's capacity and pool
// may be small.
LiveRun runLive(int32_t codec, const std::vector<uint8_t>& data, size_t chunk, int capacity, uint32_t poolBytes,
                std::optional<zeltest::Split> split = std::nullopt) {
  // Each turn feeds some bytes, processes once and empties the queue. When everything has been fed
  // and the ring is nearly empty, the end is signalled once, and the turns go on until the
  // demultiplexer reports the end of the stream.
  LiveRun run;
  RecordingListener listener;
  ESStreamDemux demux(&listener, codec);
  auto ring = makeRing(1 << 18);
  auto queue = makeQueue(capacity, poolBytes);
  demux.SetInputBuffer(ring);
  demux.SetOutputQueues(1, queue.get(), nullptr);
  // The first call only reports the channel. Taking it here leaves kWait and kEndOfStream as the
  // only results the loop has to accept.
  EXPECT_EQ(demux.Process(), Demux::kStreamReported);
  size_t offset = 0;
  bool ended = false;
  zeltest::Pieces pieces(split.value_or(zeltest::Split::kWhole), 5, 3000);
  // The limit allows for one byte a turn plus many turns spent waiting. A demultiplexer that stops
  // making progress leaves the loop this way and fails the check on Ends() instead of hanging the
  // test.
  for (size_t guard = 0; guard < data.size() * 2 + 100000; ++guard) {
    // Without a split the fixed chunk is used, and pieces is never asked. offset carries the
    // position in the file from turn to turn.
    feed(*ring, data, &offset, split ? pieces.Next() : chunk);
    const int result = demux.Process();
    // Bytes left while the queue is refusing them: back-pressure, not loss.
    if (result == Demux::kWait && ring->Size() > 16) run.heldBack = true;
    // Emptying the queue after the call gives the next call room, so a unit that was refused can
    // go through then.
    append(&run.frames, drain(*queue));
    if (result == Demux::kEndOfStream) break;
    EXPECT_EQ(result, Demux::kWait);
    // The end is held back until the demultiplexer has had its chance with all the input.
    // Signalling it earlier would let the end complete units that unitsBeforeEnd should credit to
    // the running stream. Up to 16 bytes may remain, the same tolerance as in the back-pressure
    // check.
    if (!ended && offset == data.size() && ring->Size() <= 16) {
      for (const Frame& f : run.frames) run.unitsBeforeEnd += f.kind == ESBufferFrame::kKindMedia;
      demux.SetInputEnd();
      ended = true;
    }
  }
  EXPECT_EQ(listener.Ends(), 1);
  return run;
}

TEST(ESStreamDemux, LiveStreamsGiveEachAccessUnitBeforeTheEndAndLoseNothing) {
  struct Case {
    const char* file;
    int32_t codec;
    size_t chunk;
    int capacity;
    uint32_t poolBytes;
    // Whether the limits are tight enough that input must pile up in the ring at least once.
    bool expectHeldBack;
  };
  const Case cases[] = {
      {"h264_320x240_25.h264", kCodecH264, 3000, 1000, 1 << 22, false},
      {"hevc_320x240_25.h265", kCodecH265, 3000, 1000, 1 << 22, false},
      {"mjpeg_320x240.mjpeg", kCodecMJPEG, 3000, 1000, 1 << 22, false},
      // Everything at once into a queue of three frames, or a pool that
      // holds about two units.
      {"h264_320x240_25.h264", kCodecH264, 1 << 20, 3, 1 << 22, true},
      {"h264_320x240_25.h264", kCodecH264, 1 << 20, 1000, 24 * 1024, true},
      {"hevc_320x240_25.h265", kCodecH265, 1 << 20, 1000, 12 * 1024, true},
      {"mjpeg_320x240.mjpeg", kCodecMJPEG, 1 << 20, 1000, 24 * 1024, true},
  };
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " capacity " + std::to_string(c.capacity) + " pool " +
                 std::to_string(c.poolBytes));
    const auto path = zelmedia::fixtureDir() / c.file;
    const std::vector<uint8_t> data = zelmedia::readBytes(path);
    // ffprobe splits the same file independently, so its packet count, sizes and key flags serve
    // as the expected values.
    const std::vector<ProbePacket> want = probePackets(path);
    // With room to spare, also in random pieces and one byte at a time.
    std::vector<std::optional<zeltest::Split>> splits = {std::nullopt};
    // Random pieces and single bytes put cuts inside start codes and headers. They run only in the
    // roomy cases, because small pieces might never fill a tight queue, and those cases expect it
    // to fill.
    if (!c.expectHeldBack) splits.insert(splits.end(), {zeltest::Split::kPieces, zeltest::Split::kBytes});
    for (const std::optional<zeltest::Split>& split : splits) {
      SCOPED_TRACE(split ? zeltest::splitName(*split) : "in equal pieces");
      const LiveRun run = runLive(c.codec, data, c.chunk, c.capacity, c.poolBytes, split);
      const std::vector<Unit> got = units(run.frames);
      // This has to stop the test on a mismatch, as the loop below uses one index for both lists.
      ASSERT_EQ(got.size(), want.size());
      // A picture stream knows where each picture ends; the others learn it
      // from the next unit, or from the end.
      EXPECT_EQ(run.unitsBeforeEnd, static_cast<int>(want.size()) - (c.codec == kCodecMJPEG ? 0 : 1));
      // Checked in both directions: a roomy run must never stall, and a tight run must really have
      // met its limit, or it would prove nothing about back-pressure.
      EXPECT_EQ(run.heldBack, c.expectHeldBack);
      std::vector<uint8_t> joined;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(static_cast<int>(got[i].bytes.size()), want[i].size) << "unit " << i;
        EXPECT_EQ(got[i].key, want[i].key) << "unit " << i;
        joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
      }
      // Equal sizes could still hide wrong bytes. The units joined in order must give back the
      // file exactly, with nothing lost, repeated or moved.
      EXPECT_EQ(joined, data);
    }
  }
}

TEST(ESStreamDemux, OtherCodecsCollectTheWholeStreamUntilTheEnd) {
  RecordingListener listener;
  ESStreamDemux demux(&listener, kCodecAAC);
  auto ring = makeRing();
  auto queue = makeQueue();
  demux.SetInputBuffer(ring);
  // An audio codec delivers to the third argument, the audio queue; the video queue may then be
  // null.
  demux.SetOutputQueues(1, nullptr, queue.get());
  ASSERT_EQ(demux.Process(), Demux::kStreamReported);
  const std::vector<uint8_t> data(5000, 0x5A);
  size_t offset = 0;
  // Only 2000 of the 5000 bytes go in first, so that the data arrives in two parts and a frame per
  // part would be noticed.
  feed(*ring, data, &offset, 2000);
  EXPECT_EQ(demux.Process(), Demux::kWait);
  feed(*ring, data, &offset);
  EXPECT_EQ(demux.Process(), Demux::kWait);
  // Nothing at all may be queued yet, not even a frame announcing the codec.
  EXPECT_EQ(queue->Size(), 0);
  demux.SetInputEnd();
  EXPECT_EQ(demux.Process(), Demux::kEndOfStream);
  const std::vector<Frame> frames = drain(*queue);
  // A single frame holds everything, with no description or control frame before it, unlike the
  // plain-audio demultiplexer below.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, data);
  EXPECT_TRUE(frames[0].Has(ESBufferFrame::kKeyFrame));
  EXPECT_EQ(listener.Ends(), 1);
}

TEST(SimpleStreamDemux, BlocksAndSampleFrameTimeStamps) {
  struct Case {
    int32_t codec;
    AudioInfo params;
    int bytes;
    // Full blocks of 1024 bytes come out while the input is still open; a shorter remainder comes
    // only once the end is signalled. For 3000 bytes that is 1024 and 1024 before, and 952 at the
    // end.
    std::vector<int> sizesBeforeEnd, sizesAtEnd;
    // The time stamps of both groups in one row, counted in sample frames from 0: a block's stamp
    // is the number of sample frames before it.
    std::vector<int64_t> pts;
  };
  // The step between stamps is 1024 divided by the bytes of a sample frame: 1024 for one byte, 512
  // for stereo G.711 and 256 for 16-bit stereo. G.711 counts one byte a sample although its
  // AudioInfo says 16 bits, which describes the decoded sound.
  const Case cases[] = {
      // G.711 without parameters: 8000 Hz mono, one byte a sample.
      {kCodecG711A, {}, 1500, {1024}, {476}, {0, 1024}},
      {kCodecG711U, {kCodecG711U, -1, 8000, 2, 16}, 2048, {1024, 1024}, {}, {0, 512}},
      // 16-bit stereo PCM: four bytes a sample frame.
      {kCodecPcmS16LE, {kCodecPcmS16LE, -1, 44100, 2, 16}, 3000, {1024, 1024}, {952}, {0, 256, 512}},
      {kCodecPcmS8, {kCodecPcmS8, -1, 8000, 1, 8}, 1100, {1024}, {76}, {0, 1024}},
      // No parameters: no time stamps.
      {kCodecMP3, {}, 1024, {1024}, {}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    RecordingListener listener;
    SimpleStreamDemux demux(&listener, c.codec, c.params);
    auto ring = makeRing();
    auto queue = makeQueue();
    demux.SetInputBuffer(ring);
    demux.SetOutputQueues(1, nullptr, queue.get());
    ASSERT_EQ(demux.Process(), Demux::kStreamReported);
    std::vector<uint8_t> data(static_cast<size_t>(c.bytes));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    size_t offset = 0;
    feed(*ring, data, &offset);
    EXPECT_EQ(demux.Process(), Demux::kWait);
    std::vector<Frame> frames = drain(*queue);
    ASSERT_FALSE(frames.empty());
    // The frame ahead of the audio is copied before erase removes it, so frames then holds nothing
    // but blocks.
    const Frame first = frames.front();
    frames.erase(frames.begin());
    // G.711 A-law is named separately because its case passes no sample rate, yet the
    // demultiplexer supplies 8000 Hz itself. Only the MP3 case takes the other branch.
    if (c.params.sampleRate > 0 || c.codec == kCodecG711A) {
      // The description: its AudioInfo, and the sample rate as clock rate.
      EXPECT_EQ(first.kind, ESBufferFrame::kKindParameterSet);
      ASSERT_EQ(first.bytes.size(), sizeof(AudioInfo));
      AudioInfo info;
      // Copied out instead of cast, since a byte vector promises no AudioInfo object at that
      // address.
      std::memcpy(&info, first.bytes.data(), sizeof(info));
      EXPECT_EQ(info.codec, c.codec);
      // Compared with the parameters in effect and not with the case's own, which are zero where
      // the defaults were used.
      EXPECT_EQ(info.sampleRate, demux.Params().sampleRate);
      // With the sample rate as clock rate, one tick is one sample frame: a stamp of 256 at 44100
      // Hz is about 5.8 ms.
      EXPECT_EQ(queue->ClockRate(), demux.Params().sampleRate);
    } else {
      EXPECT_EQ(first.kind, ESBufferFrame::kKindControl);
      EXPECT_TRUE(first.Has(ESBufferFrame::kCodecChange));
      // With no parameters to describe, the queue still has to learn the codec, so a control frame
      // carries its number in extra.
      EXPECT_EQ(first.extra, c.codec);
    }
    std::vector<int> sizes;
    for (const Frame& f : frames) sizes.push_back(static_cast<int>(f.bytes.size()));
    EXPECT_EQ(sizes, c.sizesBeforeEnd);
    EXPECT_EQ(listener.Ends(), 0);
    demux.SetInputEnd();
    // The remainder is flushed in this one call. When the input was an exact multiple of 1024, as
    // with 2048 bytes, no empty block may follow.
    EXPECT_EQ(demux.Process(), Demux::kEndOfStream);
    EXPECT_EQ(listener.Ends(), 1);
    std::vector<Frame> rest = drain(*queue);
    sizes.clear();
    for (const Frame& f : rest) sizes.push_back(static_cast<int>(f.bytes.size()));
    EXPECT_EQ(sizes, c.sizesAtEnd);
    // The blocks from before and after the end are put together, so stamps and bytes are checked
    // across the flush as one run.
    append(&frames, std::move(rest));
    std::vector<int64_t> pts;
    std::vector<uint8_t> joined;
    for (const Frame& f : frames) {
      pts.push_back(f.pts);
      EXPECT_EQ(f.dts, f.pts);
      joined.insert(joined.end(), f.bytes.begin(), f.bytes.end());
    }
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(joined, data);
  }
}

TEST(SimpleStreamDemux, ABlockThePoolCannotTakeWaitsInTheRing) {
  RecordingListener listener;
  SimpleStreamDemux demux(&listener, kCodecG711A);
  auto ring = makeRing();
  auto queue = makeQueue(3);  // the description and two blocks
  demux.SetInputBuffer(ring);
  demux.SetOutputQueues(1, nullptr, queue.get());
  ASSERT_EQ(demux.Process(), Demux::kStreamReported);
  std::vector<uint8_t> data(4096);
  // Neighbouring blocks start with different values, 0, 85, 170 and 0: byte 1024 is 1024 / 3 =
  // 341, which is 85 in eight bits. A block skipped or sent twice would therefore show in the
  // joined bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 3);
  size_t offset = 0;
  feed(*ring, data, &offset);
  // The end is signalled before the first block is processed, so a later kWait can mean only a
  // full queue and not missing input. It also checks that the end is not reported while data
  // remains.
  demux.SetInputEnd();
  std::vector<Frame> frames;
  int waits = 0;
  for (int i = 0; i < 20; ++i) {
    const int result = demux.Process();
    if (result == Demux::kEndOfStream) break;
    EXPECT_EQ(result, Demux::kWait);
    // A block that finds no room must still be in the ring; taking it out before the queue accepts
    // it would lose it.
    EXPECT_GT(ring->Size(), 0);
    ++waits;
    append(&frames, drain(*queue));
  }
  // The loop leaves before draining when the end is reported, so the frames of that last call are
  // fetched here.
  append(&frames, drain(*queue));
  EXPECT_GT(waits, 0);
  std::vector<uint8_t> joined;
  // Starts at 1 because frame 0 is the description, whose bytes are an AudioInfo and no audio.
  for (size_t i = 1; i < frames.size(); ++i)
    joined.insert(joined.end(), frames[i].bytes.begin(), frames[i].bytes.end());
  EXPECT_EQ(joined, data);
}

TEST(DemuxChoice, ByStreamFormat) {
  const AudioInfo none;
  const AudioInfo pcm{kCodecPcmS16LE, -1, 16000, 1, 16};
  // The channel count is 0, which makes the set incomplete.
  const AudioInfo partial{kCodecG711U, -1, 16000, 0, 16};
  struct Case {
    int32_t format, videoCodec;
    AudioInfo audio;
    DemuxKind kind;
    int32_t codec;
    // The sample rate expected in the choice; 0 shows that the audio parameters were not taken
    // over.
    int32_t rate;
  };
  // Plain audio with no codec falls back to G.711 A-law. MJPEG and MP3 fix the codec by the format
  // and ignore the one passed in. An elementary stream takes the video codec if there is one and
  // the audio codec otherwise, without its parameters.
  const Case cases[] = {
      {kStreamFormatTS, -1, none, DemuxKind::kTS, -1, 0},
      {kStreamFormatMP4, -1, none, DemuxKind::kMP4, -1, 0},
      {kStreamFormatRTP, -1, none, DemuxKind::kRTP, -1, 0},
      {kStreamFormatPlainAudio, -1, none, DemuxKind::kSimple, kCodecG711A, 0},
      {kStreamFormatPlainAudio, -1, pcm, DemuxKind::kSimple, kCodecPcmS16LE, 16000},
      // Parameters count only when rate, channels and bits are all given.
      {kStreamFormatPlainAudio, -1, partial, DemuxKind::kSimple, kCodecG711U, 0},
      {kStreamFormatMJPEG, kCodecH264, none, DemuxKind::kES, kCodecMJPEG, 0},
      {kStreamFormatMP3, -1, pcm, DemuxKind::kSimple, kCodecMP3, 0},
      {kStreamFormatElementary, kCodecH265, pcm, DemuxKind::kES, kCodecH265, 0},
      {kStreamFormatElementary, -1, pcm, DemuxKind::kES, kCodecPcmS16LE, 0},
      {kStreamFormatWAV, -1, none, DemuxKind::kWAV, -1, 0},
      {kStreamFormatRawFrames, -1, none, DemuxKind::kNone, -1, 0},
      {kStreamFormatAVI, -1, none, DemuxKind::kNone, -1, 0},
      {kStreamFormatNone, -1, none, DemuxKind::kNone, -1, 0},
      {42, -1, none, DemuxKind::kNone, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const DemuxChoice choice = demuxForStreamFormat(c.format, c.videoCodec, c.audio);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.codec, c.codec);
    EXPECT_EQ(choice.audio.sampleRate, c.rate);
    EXPECT_FALSE(choice.seekWait);
    // A choice of no demultiplexer also clears the format, so raw frames, AVI and the unknown 42
    // come back alike.
    EXPECT_EQ(choice.streamFormat, c.kind == DemuxKind::kNone ? kStreamFormatNone : c.format);
    // MP4 and WAV are recognised as kinds, but createDemux returns null for them just as it does
    // for kNone, so a caller has to check the pointer even after a definite choice.
    const bool built = c.kind == DemuxKind::kES || c.kind == DemuxKind::kSimple || c.kind == DemuxKind::kTS ||
                       c.kind == DemuxKind::kRTP;
    EXPECT_EQ(createDemux(choice, nullptr) != nullptr, built);
  }
}

TEST(DemuxChoice, ByContentTypeWithTheSeekWaitOfOldDevices) {
  struct Case {
    int contentType;
    const char* version;
    DemuxKind kind;
    int32_t codec, format;
    bool seekWait;
  };
  // Types 4, 5, 6 and 8 have a fixed meaning, and the other values here, -1 included, are treated
  // as a transport stream. Only the transport stream waits after a seek, and only for versions
  // below 1.0; an empty version counts as old. "10.0" is cut to "10." and still reads as major
  // version 10.
  const Case cases[] = {
      {4, "0.5", DemuxKind::kES, kCodecMJPEG, kStreamFormatMJPEG, false},
      {5, "0.5", DemuxKind::kES, kCodecH264, kStreamFormatElementary, false},
      {6, "", DemuxKind::kES, kCodecH265, kStreamFormatElementary, false},
      {8, "0.1", DemuxKind::kRTP, -1, kStreamFormatRTP, false},
      {0, "0.9", DemuxKind::kTS, -1, kStreamFormatTS, true},
      {1, "1.0", DemuxKind::kTS, -1, kStreamFormatTS, false},
      {7, "2.3.1", DemuxKind::kTS, -1, kStreamFormatTS, false},
      // Only the first three characters count: "0.10" reads as "0.1".
      {3, "0.10", DemuxKind::kTS, -1, kStreamFormatTS, true},
      {3, "10.0", DemuxKind::kTS, -1, kStreamFormatTS, false},
      {-1, "", DemuxKind::kTS, -1, kStreamFormatTS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.contentType) + " " + c.version);
    const DemuxChoice choice = demuxForContentType(c.contentType, c.version);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.codec, c.codec);
    EXPECT_EQ(choice.streamFormat, c.format);
    EXPECT_EQ(choice.seekWait, c.seekWait);
  }
  // The parts are compared as numbers: 3 is less than 10, though as text "1.3" would sort after
  // "1.10". A missing part counts as 0, and the first part that differs decides.
  EXPECT_LT(compareVersions("1.3", "1.10"), 0);
  EXPECT_EQ(compareVersions("1.0", "1"), 0);
  EXPECT_GT(compareVersions("2", "1.9.9"), 0);
}

}  // namespace
}  // namespace vmedia::demux
