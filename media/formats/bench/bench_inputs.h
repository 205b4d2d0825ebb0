// Inputs that ffmpeg makes for the benchmarks once and that every later run
// finds again in <build>/bench-inputs: a 1080p25 H.264 + AAC transport
// stream at about 20 Mb/s (testsrc2, libx264 veryfast, a GOP of 50 frames,
// B-frames as the preset makes them), not shaped to suit our parsers. The
// large sizes repeat a 20 s encoded clip by stream copy, which ffmpeg
// re-stamps so the time line runs on; making the clip takes some seconds,
// each copy a few more. A file is written under a temporary name and
// renamed, so a run cut short leaves nothing that looks finished.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelbench {

inline std::filesystem::path benchInputDir() {
  const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-inputs";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

inline bool runMaking(const std::string& command, const std::filesystem::path& made) {
  const std::filesystem::path partial = made.string() + ".part" + std::to_string(getpid());
  std::string line = command;
  line += " -f mpegts '" + partial.string() + "'";
  if (std::system(line.c_str()) != 0) {
    std::filesystem::remove(partial);
    return false;
  }
  std::filesystem::rename(partial, made);
  return true;
}

// The encoded clip: 20 s, about 50 MB.
inline std::filesystem::path tsClip1080p() {
  const std::filesystem::path p = benchInputDir() / "h264_1080p25_20mbps_20s.ts";
  if (std::filesystem::exists(p)) return p;
  std::fprintf(stderr, "making %s with ffmpeg (once)\n", p.c_str());
  const bool ok = runMaking(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -pix_fmt yuv420p -c:v libx264 -preset veryfast "
      "-b:v 20M -maxrate 20M -bufsize 20M -g 50 -x264-params log-level=none -c:a aac -b:a 128k -ac 2",
      p);
  return ok ? p : std::filesystem::path();
}

// The clip repeated to `bytes` (ffmpeg stops at the first packet past it).
inline std::filesystem::path ts1080pOfSize(int64_t bytes) {
  const std::filesystem::path p =
      benchInputDir() / ("h264_1080p25_20mbps_" + std::to_string(bytes / 1'000'000) + "MB.ts");
  if (std::filesystem::exists(p)) return p;
  const std::filesystem::path clip = tsClip1080p();
  if (clip.empty()) return {};
  std::fprintf(stderr, "making %s with ffmpeg (once)\n", p.c_str());
  const bool ok = runMaking("ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop -1 -i '" + clip.string() +
                                "' -map 0 -c copy -fs " + std::to_string(bytes),
                            p);
  return ok ? p : std::filesystem::path();
}

}  // namespace zelbench
