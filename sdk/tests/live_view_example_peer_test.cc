// The live example as an integrator meets it: the library installed into a
// prefix, the example's source built against it through pkg-config, and
// the program run under Xvfb against the simulated world. It must play the
// first camera, and its snapshot and recording must be files ffprobe reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sdk/tests/installed_client.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

using nlohmann::json;

// The value the program printed after "key " at the start of a line, or "".
std::string printedValue(const std::string& output, const std::string& key) {
  const size_t at = ("\n" + output).find("\n" + key + " ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size() + 1;
  return output.substr(from, output.find('\n', from) - from);
}

// ffprobe's "format,codec,width,height" of the file's first stream.
std::string probe(const std::string& path) {
  std::string out;
  if (zeltest::runCommand("ffprobe -v error -select_streams 0 -show_entries format=format_name:stream=codec_name,"
                          "width,height -of csv=p=0 " +
                              zeltest::shellQuoted(path),
                          &out) != 0) {
    return "ffprobe failed: " + out;
  }
  return out;
}

TEST(LiveViewExample, PlaysTheFirstCameraAndWritesASnapshotAndARecording) {
  zeltest::ScopedTempDir temp;
  const bool sanitized = !std::string(ZEL_SDK_SANITIZE).empty();
  const std::string program =
      vsdk::test::installAndBuildClient(temp.path().string(), "../../examples/zel_live.c",
                                        "$(pkg-config --cflags --libs x11)" + vsdk::test::drawingClientFlags());
  ASSERT_FALSE(program.empty());
  zeltest::enterPrivateLoopback();
  zeltest::XvfbServer xvfb(1280, 720, 10000, zeltest::XvfbServer::kOwnNetwork);
  ASSERT_TRUE(xvfb.started());
  // The library's built-in endpoint: the example is given no other.
  setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
  zeltest::SimProcess sim({"cloud", "relay", "device-session"});
  unsetenv("ZELSIM_CLOUD_API_PORT");
  ASSERT_TRUE(sim.ready()) << sim.error();
  std::ifstream worldFile(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/sim/world.json");
  const json keys = json::parse(worldFile)["credentials"]["api"];

  const std::string folder = temp.path().string() + "/out";
  // Standard error apart from the program's output: runCommand would merge them.
  const std::string errFile = temp.path().string() + "/stderr.txt";
  std::string output;
  const int status = zeltest::runCommand(
      "{ mkdir -p " + zeltest::shellQuoted(folder) + " && " +
          (sanitized ? "LSAN_OPTIONS=suppressions=" +
                           zeltest::shellQuoted(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/support/mesa_lsan.supp") +
                           ":print_suppressions=0 "
                     : std::string()) +
          "DISPLAY=" + xvfb.display() +
          " ZELSIM_ACCESS_KEY=" + zeltest::shellQuoted(keys["accessKey"].get<std::string>()) + " ZELSIM_SECRET_KEY=" +
          zeltest::shellQuoted(keys["secretKey"].get<std::string>()) + " " + zeltest::shellQuoted(program) + " " +
          zeltest::shellQuoted(folder) + " 4 2>" + zeltest::shellQuoted(errFile) + "; }",
      &output);
  std::printf("%s", output.c_str());
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("\ndone\n"), std::string::npos);

  // The library's lines went to standard error, plain since it is a file;
  // standard output holds the program's own lines alone.
  const std::regex libraryLine("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\.\\d{3} [VDIWE]/");
  std::ifstream errStream(errFile, std::ios::binary);
  const std::string errors((std::istreambuf_iterator<char>(errStream)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(std::regex_search(output, libraryLine)) << "a library line on standard output";
  EXPECT_TRUE(std::regex_search(errors, libraryLine)) << "no library line on standard error";
  EXPECT_EQ(errors.find('\x1b'), std::string::npos) << "escape codes in a file";
  std::printf("standard error: %zu bytes of library lines, no escape code\n", errors.size());

  const std::string snapshot = printedValue(output, "snapshot-file");
  const std::string recording = printedValue(output, "recording-file");
  const std::string snapshotProbe = probe(snapshot);
  const std::string recordingProbe = probe(recording);
  std::printf("snapshot: %srecording: %s", snapshotProbe.c_str(), recordingProbe.c_str());
  EXPECT_NE(snapshotProbe.find("mjpeg,640,360"), std::string::npos) << snapshot;
  EXPECT_NE(recordingProbe.find("h264,640,360"), std::string::npos) << recording;
  EXPECT_NE(recordingProbe.find("mp4"), std::string::npos) << recording;
}

}  // namespace
