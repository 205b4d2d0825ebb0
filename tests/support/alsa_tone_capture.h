// ALSA's default capture device as a steady sine, for a child program that
// captures through ALSA as a user's would (talk of the installed library):
// the child gets no microphone of the host, and what it sends is a tone a
// far side can name.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace zeltest {

// Writes a minute of a hz sine (16 kHz mono S16) and an ALSA configuration
// whose default PCM reads it, both under dir; gives the environment
// assignment to put before the child's command, or "" when the tone could
// not be made. The plug converts to the rate and format the capture asks
// for; the null slave sets no pace, so the capture reads by its own clock.
// The default PCM's playback side goes to /dev/null.
inline std::string toneCaptureEnvironment(const std::filesystem::path& dir, int hz) {
  const std::filesystem::path tone = dir / "tone.raw";
  const std::filesystem::path conf = dir / "asound.conf";
  std::string output;
  if (runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                     ":sample_rate=16000:duration=60 -ac 1 -f s16le -c:a pcm_s16le " + shellQuoted(tone.string()),
                 &output) != 0) {
    return std::string();
  }
  std::ofstream out(conf);
  out << "pcm.!default {\n  type plug\n  slave { pcm \"zeltest_tone\" format S16_LE rate 16000 channels 1 }\n}\n"
      << "pcm.zeltest_tone {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" << tone.string()
      << "\"\n  format \"raw\"\n}\n";
  out.close();
  if (!out) return std::string();
  // Read after the system's own configuration, so the default PCM is ours.
  return "ALSA_CONFIG_PATH=" + shellQuoted("/usr/share/alsa/alsa.conf:" + conf.string());
}

}  // namespace zeltest
