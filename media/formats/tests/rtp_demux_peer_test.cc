// The RTP demultiplexer on what ffmpeg sends: its PCMA, AAC (RFC 3640) and
// H.264 RTP output to a loopback UDP socket of the test's own, each datagram
// framed as the device's interleaved stream behind a channel description.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "rtp_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace vmedia::demux {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

// Receives what `ffmpeg args... rtp://127.0.0.1:PORT` sends until it exits,
// each datagram framed as '$', interleave, length, packet.
std::vector<uint8_t> captureRtp(const std::vector<std::string>& args, uint8_t interleave) {
  std::vector<uint8_t> stream;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back for the
  // URL. Binding before ffmpeg starts means that its first packet already finds a receiver.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // With -re ffmpeg sends at the pace of the media, not in one burst that could overflow the
  // socket's receive buffer.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Packets of at most 1400 bytes fit the 2048-byte receive buffer below, so recv does not cut
  // them.
  argv.push_back("rtp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "?pkt_size=1400");
  zeltest::ChildProcess ffmpeg(argv);
  EXPECT_TRUE(ffmpeg.running());
  bool exited = false;
  for (int rounds = 0; rounds < 400; ++rounds) {
    // The socket comes first so that, once ffmpeg has exited, polling one entry instead of two
    // leaves out its output.
    pollfd fds[2] = {{fd, POLLIN, 0}, {ffmpeg.outputFd(), POLLIN, 0}};
    // Once ffmpeg is gone, what is still in flight arrives at once.
    if (poll(fds, exited ? 1 : 2, exited ? 200 : 100) <= 0) {
      if (exited) break;
      continue;
    }
    // Reading the output keeps the child from blocking on a full pipe, and a read of 0 or less
    // marks its exit. The loop then goes on until the socket has been quiet for 200 ms.
    if (!exited && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char sink[4096];
      if (read(ffmpeg.outputFd(), sink, sizeof(sink)) <= 0) exited = true;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      uint8_t packet[2048];
      const ssize_t n = recv(fd, packet, sizeof(packet), 0);
      if (n > 0) {
        const auto framed = interleaved('$', interleave, std::vector<uint8_t>(packet, packet + n));
        stream.insert(stream.end(), framed.begin(), framed.end());
      }
    }
  }
  ffmpeg.Stop();
  close(fd);
  return stream;
}

// Drops the frames of other kinds, such as parameter sets, which would upset the comparisons of
// bytes and timestamps.
std::vector<Frame> media(const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  for (const Frame& f : frames) {
    if (f.kind == ESBufferFrame::kKindMedia) out.push_back(f);
  }
  return out;
}

// Each case captures ffmpeg's packets, puts a channel description in front, feeds the whole to the
// demultiplexer and compares the frames that come out with the source file. The check functions
// refer to the locals of this test by reference.
TEST(RTPStreamDemuxPeer, FfmpegRtpDepacketisesToTheSourceFrames) {
  const std::filesystem::path dir = zelmedia::fixtureDir();
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<uint8_t> channel;  // the '@' entry
    std::function<void(RtpRun&, zeltest::LogCapture&)> check;
  };
  const std::vector<uint8_t> alaw = zelmedia::readBytes(dir / "g711a_8k.alaw");
  // The AAC case sends the .m4a file but is compared with this one, so both fixtures must hold the
  // same frames.
  const std::vector<uint8_t> adts = zelmedia::readBytes(dir / "aac_48k_stereo.aac");
  const std::vector<uint8_t> h264 = zelmedia::readBytes(dir / "h264_320x240_25.h264");
  const Case cases[] = {
      {"PCMA",
       {"-f", "alaw", "-ar", "8000", "-ac", "1", "-i", (dir / "g711a_8k.alaw").string(), "-c", "copy", "-f", "rtp"},
       {0, 0, 1, 2, kCodecG711A, 11, 16, 1},
       [&](RtpRun& run, zeltest::LogCapture&) {
         const std::vector<Frame> frames = media(run.audio[1]);
         ASSERT_FALSE(frames.empty());
         std::vector<uint8_t> joined;
         for (size_t i = 0; i < frames.size(); ++i) {
           if (i > 0) {
             // A-law has one byte per sample and the clock runs at the sample rate, so a frame of
             // 160 bytes puts the next one 160 ticks later.
             EXPECT_EQ(frames[i].pts - frames[i - 1].pts, static_cast<int64_t>(frames[i - 1].bytes.size()));
           }
           joined.insert(joined.end(), frames[i].bytes.begin(), frames[i].bytes.end());
         }
         EXPECT_EQ(joined, alaw);
       }},
      {"AAC",
       {"-i", (dir / "aac_48k_stereo.m4a").string(), "-c", "copy", "-payload_type", "101", "-f", "rtp"},
       aacChannel(0, 2),
       [&](RtpRun& run, zeltest::LogCapture&) {
         std::vector<std::vector<uint8_t>> want;
         for (size_t at = 0; at + 7 <= adts.size();) {
           const size_t length = static_cast<size_t>(adtsFrameLength(&adts[at]));
           // Only the payload is kept, without the 7-byte ADTS header, while the step to the next
           // frame uses the full length, header included.
           want.emplace_back(adts.begin() + static_cast<std::ptrdiff_t>(at + 7),
                             adts.begin() + static_cast<std::ptrdiff_t>(at + length));
           at += length;
         }
         const std::vector<Frame> frames = media(run.audio[1]);
         // ffmpeg's sender keeps its last few frames, gathered for a packet
         // that the end of its input never sends.
         ASSERT_LE(frames.size(), want.size());
         // Up to 7 frames may be missing, and only at the end, since the loop compares from index
         // 0 without gaps.
         ASSERT_GE(frames.size() + 7, want.size());
         for (size_t i = 0; i < frames.size(); ++i) {
           // The demultiplexer's frames start with 7 header bytes of their own, skipped here so
           // that just the payloads are compared.
           EXPECT_EQ(std::vector<uint8_t>(frames[i].bytes.begin() + 7, frames[i].bytes.end()), want[i]) << i;
           if (i > 0) {
             // An AAC frame carries 1024 samples, and the timestamps count samples.
             EXPECT_EQ(frames[i].pts - frames[i - 1].pts, 1024);
           }
         }
       }},
      {"H.264",
       {"-i", (dir / "h264_320x240_25.h264").string(), "-c", "copy", "-f", "rtp"},
       videoChannel(0, 0, kCodecH264),
       [&](RtpRun& run, zeltest::LogCapture& logs) {
         // ffmpeg sends the parameter sets as STAP-A: refused and logged,
         // the pictures arrive all the same.
         EXPECT_GE(logs.Count("parse rtp playload failed"), 1);
         std::vector<std::vector<uint8_t>> want, got;
         for (auto& n : nalUnits(h264)) {
           // Types 1 and 5 are the slices of ordinary and IDR pictures; a first byte of 0x65 gives
           // 5. Parameter sets and other units are left out on both sides.
           if ((n[0] & 0x1F) == 1 || (n[0] & 0x1F) == 5) want.push_back(n);
         }
         for (const Frame& f : media(run.video[1])) {
           const auto units = nalUnits(f.bytes);
           // The key flag must be set exactly when the frame's first unit is an IDR slice.
           EXPECT_EQ(f.Has(ESBufferFrame::kKeyFrame), (units[0][0] & 0x1F) == 5);
           for (const auto& n : units) {
             if ((n[0] & 0x1F) == 1 || (n[0] & 0x1F) == 5) got.push_back(n);
           }
         }
         EXPECT_EQ(got, want);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The description's fourth byte, 2 in the PCMA case, also serves as the interleave number of
    // the captured packets, which ties them to the described channel.
    const std::vector<uint8_t> packets = captureRtp(c.args, c.channel[3]);
    ASSERT_FALSE(packets.empty());
    zeltest::LogCapture logs;
    RtpRun run;
    // The description goes first, so the channel is known before its first packet arrives.
    std::vector<uint8_t> stream = interleaved('@', 0, c.channel);
    stream.insert(stream.end(), packets.begin(), packets.end());
    run.Feed(stream, true);
    EXPECT_EQ(run.listener.Ends(), 1);
    c.check(run, logs);
  }
}

}  // namespace
}  // namespace vmedia::demux
