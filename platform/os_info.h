// What the library reports about the operating system it runs on: its name
// with the machine's architecture, and its version and build numbers, read
// from the Linux equivalents of the system's version queries
// (/etc/os-release and uname).
//
// The parsers are exposed so that their rules can be checked on given texts.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vutil::platform {

struct OsVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
};

// The distribution's name (os-release PRETTY_NAME, else NAME, else the
// kernel's name) followed by the architecture suffix; "" when nothing can
// be read.
std::string osName();
// The kernel's release as numbers; nullopt when uname fails or its release
// does not start with a number.
std::optional<OsVersion> osVersion();

// "6.1.0-18-amd64" -> {6, 1, 0}; "5.10" -> {5, 10, 0}; "" or "abc" -> nullopt.
// Components saturate at the largest unsigned value.
std::optional<OsVersion> parseKernelRelease(std::string_view release);
// The value of PRETTY_NAME in an os-release text (shell-style quoting
// removed), else that of NAME, else "".
std::string parseOsReleaseName(std::string_view text);
// " x64" for 64-bit x86 machines ("x86_64", "amd64", "ia64"), " x86" for
// 32-bit x86 ("i386" to "i686"), else a blank and the machine's own name.
std::string archSuffix(std::string_view machine);

}  // namespace vutil::platform
