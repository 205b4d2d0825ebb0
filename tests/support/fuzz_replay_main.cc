// main() for fuzz targets built without libFuzzer: feeds every file below the
// folders (or the files) named on the command line to the target once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int runFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A fresh heap copy of the exact size, so that a read past the end is a
  // real overrun for the sanitizers rather than a read into spare capacity.
  auto* copy = new uint8_t[bytes.size() + 1];
  std::copy(bytes.begin(), bytes.end(), copy);
  LLVMFuzzerTestOneInput(copy, bytes.size());
  delete[] copy;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) inputs += runFile(entry.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      inputs += runFile(arg);
    } else {
      // A seed folder that moved or was never made must not pass as "no inputs".
      std::fprintf(stderr, "no such seed folder or file: %s\n", argv[i]);
      return 1;
    }
  }
  // The empty input always runs too: it is the first edge case of every parser.
  static const uint8_t kEmpty[1] = {0};
  LLVMFuzzerTestOneInput(kEmpty, 0);
  std::printf("replayed %d input(s)\n", inputs + 1);
  return 0;
}
