#include "platform/os_info.h"

#include <sys/utsname.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace vutil::platform {

namespace {

// Reads a run of digits at *pos, saturating; false when there is none.
bool readNumber(std::string_view text, size_t* pos, unsigned* value) {
  size_t at = *pos;
  unsigned long long number = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    number = number * 10 + static_cast<unsigned>(text[at] - '0');
    if (number > UINT_MAX) number = UINT_MAX;
    ++at;
  }
  if (at == *pos) return false;
  *value = static_cast<unsigned>(number);
  *pos = at;
  return true;
}

std::string unquote(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<OsVersion> parseKernelRelease(std::string_view release) {
  OsVersion version;
  size_t pos = 0;
  if (!readNumber(release, &pos, &version.major)) return std::nullopt;
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    if (readNumber(release, &pos, &version.minor) && pos < release.size() && release[pos] == '.') {
      ++pos;
      readNumber(release, &pos, &version.build);
    }
  }
  return version;
}

std::string parseOsReleaseName(std::string_view text) {
  std::string pretty;
  std::string name;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = unquote(line.substr(12));
    if (line.rfind("NAME=", 0) == 0) name = unquote(line.substr(5));
  }
  return pretty.empty() ? name : pretty;
}

std::string archSuffix(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64" || machine == "ia64") return " x64";
  if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' && machine.substr(2) == "86") {
    return " x86";
  }
  return " " + std::string(machine);
}

std::string osName() {
  utsname names{};
  const bool haveUname = uname(&names) == 0;
  std::string name = parseOsReleaseName(readFile("/etc/os-release"));
  if (name.empty()) name = parseOsReleaseName(readFile("/usr/lib/os-release"));
  if (name.empty() && haveUname) name = names.sysname;
  if (name.empty()) return "";
  return haveUname ? name + archSuffix(names.machine) : name;
}

std::optional<OsVersion> osVersion() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  return parseKernelRelease(names.release);
}

}  // namespace vutil::platform
