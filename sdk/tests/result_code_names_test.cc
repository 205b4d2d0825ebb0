// The public header names the library's result codes for integrators; the
// names are derived from the one result-code list, and these tests keep the
// two in step: every code of the list is in the header under its derived
// name with its value (checked by a C99 compiler, as an integrator's build
// reads the header), and the header names no code the list lacks.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "tests/support/test_support.h"

namespace {

struct ListedCode {
  std::string name;  // the C++ enumerator, "kErr..."
  int32_t code;
};

std::vector<ListedCode> listedCodes() {
  return {
#define ZEL_LISTED_CODE(name, code, text) {#name, code},
      ZEL_RESULT_CODE_LIST(ZEL_LISTED_CODE)
#undef ZEL_LISTED_CODE
  };
}

// kErrP2PUnknownServiceKind -> ZELSDK_ERR_P2P_UNKNOWN_SERVICE_KIND: a word
// starts at a capital after a small letter, or at the last capital of a run
// that a small letter follows; "UPnP" is one word; digits stay with the
// word before them.
std::string headerName(std::string name) {
  name = name.substr(4);  // "kErr"
  for (size_t at = name.find("UPnP"); at != std::string::npos; at = name.find("UPnP")) name.replace(at, 4, "Upnp");
  std::string out = "ZELSDK_ERR_";
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i > 0 && std::isupper(c) != 0) {
      const auto before = static_cast<unsigned char>(name[i - 1]);
      const bool smallNext = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1])) != 0;
      if (std::islower(before) != 0 || (std::isalnum(before) != 0 && smallNext)) out += '_';
    }
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

std::string headerPath() { return std::string(ZEL_SDK_SOURCE_DIR) + "/include/ZELCloudSDK.h"; }

// Every code of the list compiles, in C99, to its value under its name; a
// code missing from the header or carrying another value fails the build
// of the probe, whose diagnostics name the code.
TEST(ResultCodeNames, TheHeaderGivesEveryListedCodeItsValue) {
  zeltest::ScopedTempDir dir;
  const std::string probe = (dir.path() / "codes.c").string();
  {
    std::ofstream out(probe);
    out << "#include \"ZELCloudSDK.h\"\n";
    out << "typedef char zel_ok_is_zero[ZELSDK_OK == 0 ? 1 : -1];\n";
    for (const ListedCode& listed : listedCodes()) {
      const std::string name = headerName(listed.name);
      out << "typedef char zel_" << name << "[" << name << " == (" << listed.code << ") ? 1 : -1];\n";
    }
  }
  std::string output;
  const std::string command = std::string(ZEL_SDK_C_COMPILER) + " -std=c99 -pedantic -Wall -Werror -fsyntax-only -I" +
                              zeltest::shellQuoted(std::string(ZEL_SDK_SOURCE_DIR) + "/include") + " " +
                              zeltest::shellQuoted(probe);
  const int status = zeltest::runCommand(command, &output);
  EXPECT_EQ(status, 0) << output;
}

// A code renamed or dropped from the list must not live on in the header.
TEST(ResultCodeNames, TheHeaderNamesNoCodeTheListLacks) {
  std::ifstream in(headerPath());
  ASSERT_TRUE(in.good()) << headerPath();
  const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> known;
  for (const ListedCode& listed : listedCodes()) known.insert(headerName(listed.name));
  const std::regex named("\\bZELSDK_ERR_[A-Z0-9_]+");
  int seen = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), named), end; it != end; ++it, ++seen) {
    EXPECT_TRUE(known.count(it->str()) == 1) << it->str() << " is not a code of the list";
  }
  EXPECT_GE(seen, static_cast<int>(known.size()));
}

// Each code the header lists says which code of the list it is, by the
// name code and comments use, on the line that gives its value.
TEST(ResultCodeNames, EachHeaderCodeNamesItsListEntry) {
  std::ifstream in(headerPath());
  ASSERT_TRUE(in.good()) << headerPath();
  const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const ListedCode& listed : listedCodes()) {
    const std::string definition = headerName(listed.name) + " = " + std::to_string(listed.code) + ",";
    const size_t at = header.find(definition);
    ASSERT_NE(at, std::string::npos) << definition;
    const size_t from = at + definition.size();
    const std::string rest = header.substr(from, header.find('\n', from) - from);
    EXPECT_EQ(rest, " /* " + listed.name + " */") << definition;
  }
}

}  // namespace
