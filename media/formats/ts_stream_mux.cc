/*
 * Connects the Mux interface to a TSWriter and completes the recorded file afterwards. Process
 * lets the base class's loop call the writer step by step and translates each code into an action
 * for that loop. Finalize compares the file's size with the writer's packet count, cuts a damaged
 * tail and overwrites the first bytes with the head packet, so it has to run after the sink's data
 * has gone to the file.
 */
#include "media/formats/ts_stream_mux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/log.h"

namespace vmedia::player {
namespace {

constexpr const char* kTag = "Mux";
constexpr int64_t kTsPacket = 188;

// Writes the low bytes of v with the highest first: 0x0102 in 4 bytes becomes 00 00 01 02.
void put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

void TSStreamMux::SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) {
  Mux::SetInputQueues(video, audio);
  writer_.SetQueues(video, audio);
}

void TSStreamMux::ConfigureMedia(const MediaInfo& info) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] set output media info: video=%d, audio=%d", static_cast<void*>(this),
                  info.videoCodec, info.audio.codec);
  writer_.ConfigureMedia(info);
}

void TSStreamMux::HeadPacket(uint8_t out[kHeadPacketBytes]) {
  // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
  const int64_t duration = (GetDurationMs() - firstDurationMs + 500) / 1000;
  // The header carries PID 0x1FFF, that of null packets, which ordinary players skip.
  // TSStreamDemux knows the packet by its first payload byte, 0xF1.
  out[0] = 0x47;
  out[1] = 0x1F;
  out[2] = 0xFF;
  out[3] = 0x10;
  out[4] = 0xF1;
  put(out + 5, static_cast<uint64_t>(duration), 8);
  put(out + 13, static_cast<uint64_t>(writer_.FirstKeyPts()), 8);
  put(out + 21, writer_.SmartCoded() ? 1 : 0, 4);
}

namespace {

// The offset of the last packet that begins a PES among the whole packets
// below size; 0 when there is none.
int64_t lastPesStart(std::FILE* file, int64_t size) {
  // With 1000 bytes, 60 lie beyond the last whole packet and the search starts at 752. It stops
  // before offset 0, the head packet, which leaves 0 free to mean that nothing was found.
  for (int64_t at = size - size % kTsPacket - kTsPacket; at >= kTsPacket; at -= kTsPacket) {
    uint8_t p[kTsPacket];
    if (fseeko(file, at, SEEK_SET) != 0 || std::fread(p, 1, kTsPacket, file) != kTsPacket) return 0;
    if (p[0] != 0x47 || (p[1] & 0x40) == 0 || (p[3] & 0x10) == 0) continue;
    const int payload = (p[3] & 0x20) != 0 ? 5 + p[4] : 4;
    // PAT and PMT packets set the start flag too, so only the start code 00 00 01 proves a PES.
    // The bound comes first because an adaptation length of up to 255 could point past the packet.
    if (payload + 3 <= kTsPacket && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1) return at;
  }
  return 0;
}

}  // namespace

bool TSStreamMux::Finalize(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return false;
  // The 1 stands for the placeholder packet. With 1000 packets in total and 400 before this file,
  // 601 packets or 112988 bytes are expected.
  const int64_t muxed = kTsPacket * (1 + writer_.TotalPackets() - packetsBeforeFile_);
  packetsBeforeFile_ = writer_.TotalPackets();
  bool cut = true;
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && st.st_size < muxed) {
    // The tail that reached the disk may end inside a frame.
    const int64_t end = lastPesStart(file, st.st_size);
    // The last PES is dropped from its first packet on, since its end may be missing. If no PES
    // start is found or the cut fails, the head stays unwritten and the result is false.
    cut = end > 0 && ftruncate(fileno(file), end) == 0;
  }
  uint8_t head[kHeadPacketBytes];
  HeadPacket(head);
  const bool written =
      cut && fseeko(file, 0, SEEK_SET) == 0 && std::fwrite(head, 1, sizeof(head), file) == sizeof(head);
  // The head bytes may still sit in the stdio buffer, so a write error can first show up on
  // closing.
  const bool closed = std::fclose(file) == 0;
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "[%p] Insert time info to TS file Head, the duration:%lld, the firstIDRPTS:%lld, ifSmartCodec:%d",
                  static_cast<void*>(this), static_cast<long long>((GetDurationMs() - firstDurationMs + 500) / 1000),
                  static_cast<long long>(writer_.FirstKeyPts()), writer_.SmartCoded() ? 1 : 0);
  return written && closed;
}

int TSStreamMux::Process() {
  if (finished) return kFinished;
  if (!writer_.HasQueues()) return inputEnded ? Fail() : kFinished;
  return RunCoreLoop([this] { return writer_.WriteNextPacket(); },
                     [](int code) {
                       // The writer leaves a finished frame at the front of its queue, so the two
                       // done codes must lead to a pop outside it. A dropped frame is already
                       // popped and just continues. The default takes a full or absent sink, where
                       // a later try can succeed.
                       switch (code) {
                         case TSWriter::kVideoDone:
                           return Action::kVideoDone;
                         case TSWriter::kAudioDone:
                           return Action::kAudioDone;
                         case TSWriter::kDropped:
                         case TSWriter::kPacketWritten:
                           return Action::kContinue;
                         case TSWriter::kWaiting:
                         case TSWriter::kNoFrame:
                         case TSWriter::kNoQueue:
                         case TSWriter::kUnsupported:
                           return Action::kNothingNow;
                         case TSWriter::kBadAudioFormat:
                           return Action::kFail;
                         default:
                           return Action::kRetryLater;
                       }
                     });
}

}  // namespace vmedia::player
