// The platform's text conventions for capability and setting answers, which
// carry every flag and number as text (read leniently, so JSON true arrives
// as "1" and 2.5 as "2.500000"):
//
//   equalsOne        a capability flag: true only for exactly "1"
//   equalsOn         a configuration switch: true only for exactly "on"
//   differsFromZero  false only for exactly "0" (so a missing key is true)
//   leadingInteger   C's atoi: blanks, sign, digits up to the first other
//                    character; 0 when none. Saturates at the int32 limits.
//   leadingNumber    C's atof into a 32-bit float: blanks, sign, digits, an
//                    optional point and exponent; 0 when none. Saturates at
//                    the float limits. Always reads '.' as the decimal point,
//                    whatever locale the host program has set.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat {

inline bool equalsOne(const std::string& text) { return text == "1"; }
inline bool equalsOn(const std::string& text) { return text == "on"; }
inline bool differsFromZero(const std::string& text) { return text != "0"; }

int32_t leadingInteger(const std::string& text);
float leadingNumber(const std::string& text);

std::vector<int32_t> leadingIntegers(const std::vector<std::string>& texts);
std::vector<float> leadingNumbers(const std::vector<std::string>& texts);

// A wire field of a text-valued answer: a text read leniently, or an array
// whose elements are each read so (an object, array or null element raises
// type error 302, and the list stays empty).
inline void readWireField(const Json& object, const char* key, std::string& out) { readText(object, key, out); }
inline void readWireField(const Json& object, const char* key, std::vector<std::string>& out) {
  readList(object, key, out, textElement);
}

// The rules that turn one wire field into the delivered field. Each names
// its wire type and its conversion, so that a table row of a capability
// record reads: wire key, rule, delivered field.
namespace textRule {
struct Flag {  // equals "1"
  using Wire = std::string;
  static bool convert(const Wire& text) { return equalsOne(text); }
};
struct Switch {  // equals "on"
  using Wire = std::string;
  static bool convert(const Wire& text) { return equalsOn(text); }
};
struct NotZero {  // differs from "0"
  using Wire = std::string;
  static bool convert(const Wire& text) { return differsFromZero(text); }
};
struct Text {
  using Wire = std::string;
  static const Wire& convert(const Wire& text) { return text; }
};
struct Integer {
  using Wire = std::string;
  static int32_t convert(const Wire& text) { return leadingInteger(text); }
};
struct Number {
  using Wire = std::string;
  static float convert(const Wire& text) { return leadingNumber(text); }
};
struct TextList {
  using Wire = std::vector<std::string>;
  static const Wire& convert(const Wire& texts) { return texts; }
};
struct IntegerList {
  using Wire = std::vector<std::string>;
  static std::vector<int32_t> convert(const Wire& texts) { return leadingIntegers(texts); }
};
struct NumberList {
  using Wire = std::vector<std::string>;
  static std::vector<float> convert(const Wire& texts) { return leadingNumbers(texts); }
};
}  // namespace textRule

}  // namespace vbusiness::bizZELDevePlat

// Row expanders for the tables of capability records: each row is
// X(wire key, rule, delivered field). The wire record holds one field per
// row named after its key; the reader reads them in row order from `value`
// into `wire`; the conversion fills `record` from `wire`.
#define ZEL_TEXT_WIRE_FIELD(key, rule, field) ::vbusiness::bizZELDevePlat::textRule::rule::Wire key;
#define ZEL_TEXT_WIRE_READ(key, rule, field) ::vbusiness::bizZELDevePlat::readWireField(value, #key, wire.key);
#define ZEL_TEXT_WIRE_CONVERT(key, rule, field) \
  record.field = ::vbusiness::bizZELDevePlat::textRule::rule::convert(wire.key);
