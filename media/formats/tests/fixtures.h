// Test helpers of the formats suites: the ffmpeg-made media fixtures (made
// once per build folder by make_fixtures.sh) and running ffprobe.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelmedia {

// Output of a shell command; empty when it could not run.
inline std::string runCommand(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

inline std::string quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The fixture folder; empty when the fixtures could not be made.
inline std::filesystem::path fixtureDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = std::filesystem::absolute("media-fixtures");
    const std::string command = std::string("sh ") + ZEL_MAKE_FIXTURES + " " + quote(d) + " 2>&1";
    const std::string log = runCommand(command + "; echo rc=$?");
    if (log.find("rc=0") == std::string::npos) {
      std::fprintf(stderr, "fixture script failed: %s\n", log.c_str());
      return std::filesystem::path();
    }
    return d;
  }();
  return dir;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Fixtures with the given extension, sorted by name.
inline std::vector<std::filesystem::path> fixturesWith(const std::string& extension) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(fixtureDir())) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One ffprobe entry list, "csv=p=0" form, of the first stream.
inline std::string probe(const std::filesystem::path& file, const std::string& entries,
                         const std::string& extra = "-select_streams 0") {
  return runCommand("ffprobe -v error " + extra + " -show_entries " + entries + " -of csv=p=0 " + quote(file));
}

}  // namespace zelmedia
