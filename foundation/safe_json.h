// Guarded JSON writing and reading for the bodies and answers of every
// JSON road (cloud operations, peers, devices).
//
// SafeJson::dump writes a request body; SafeJson::fromJson runs a record
// reader over an answer and turns any error of the JSON library into its
// number instead of an exception. The readers below are the few primitives
// every answer record is written with, each reading one member by one rule:
//
//   text         readText       string; true/false as "1"/"0"; numbers as
//                               decimal text (floats as "%f")
//   number       readNum        int32: bool 0/1, integer low 32 bits, float
//                               truncated toward zero (saturating)
//   number only  readNumOnly    as number, but a boolean is refused
//   64-bit       readI64        int64: integer as is (unsigned bit for bit),
//                               float truncated (saturating); bool refused
//   bool         readBool       true/false only
//   list of      readList       array, each element by its own reader
//   map of       readMap        object, each value by its own reader
//   nested       readNested     a record's own reader over the member
//
// A member is read only when its key is present and its value is not null;
// otherwise it keeps its default. A value of a type its rule refuses raises
// the library's type error 302 ("type must be number, but is string"), which
// ends the whole read up to SafeJson::fromJson. Lists and maps are built
// apart and stored only once complete. A nested value that is not an object
// finds none of its keys, so its record keeps every default.
//
// Thread safety: pure functions over the caller's values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/result_codes.h"

namespace vutil {

using Json = nlohmann::json;

class SafeJson {
 public:
  // The compact text of value (no blanks, members in byte order of their
  // names, non-ASCII as raw UTF-8), or "" when it cannot be written (a text
  // that is not valid UTF-8). The failure is logged with its number only:
  // the offending bytes and their position may belong to a password.
  static std::string dump(const Json& value);
  // The same compact text, but bytes that are not UTF-8 are written as
  // U+FFFD instead of failing, so that a record is never lost for a byte.
  // Empty only when memory ran out.
  static std::string dumpReplacing(const Json& value) noexcept;

  // Runs reader(value, record). Returns 0 when it completes, kErrInvalidJson when
  // value is discarded (not JSON), else the number of the JSON error that
  // ended the read, which is logged under "SafeJson". Other exceptions pass.
  template <typename Record, typename Reader>
  static int32_t fromJson(const Json& value, Record& record, Reader&& reader) {
    if (value.is_discarded()) return kErrInvalidJson;
    try {
      std::forward<Reader>(reader)(value, record);
      return 0;
    } catch (const Json::exception& error) {
      return logReadError(error);
    }
  }

 private:
  static int32_t logReadError(const Json::exception& error);
};

// The lenient text reader: string as is, true "1", false "0", integers in
// decimal, floats as C's "%f" (1.5 gives "1.500000"); null, object and
// array raise type error 302 ("type must be string, but is null").
void readJsonString(const Json& value, std::string& text);

// Value rules, for list elements and map values.
int32_t jsonNumber(const Json& value);      // number
int32_t jsonNumberOnly(const Json& value);  // number only
int64_t jsonInt64(const Json& value);       // 64-bit

// The member's value when object is an object holding key with a non-null
// value; else null.
const Json* jsonMember(const Json& object, const char* key);

void readText(const Json& object, const char* key, std::string& out);
void readNum(const Json& object, const char* key, int32_t& out);
void readNumOnly(const Json& object, const char* key, int32_t& out);
void readI64(const Json& object, const char* key, int64_t& out);
void readBool(const Json& object, const char* key, bool& out);

// value must be an array; read(element, T&) fills a fresh T per element.
template <typename T, typename Read>
void listOf(const Json& value, std::vector<T>& out, Read&& read) {
  if (!value.is_array()) (void)value.get<std::vector<Json>>();  // raises 302 "must be array"
  std::vector<T> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    T item{};
    read(element, item);
    list.push_back(std::move(item));
  }
  out = std::move(list);
}

// value must be an object; read(memberValue, V&) fills a fresh V per member,
// stored under the member's name.
template <typename Map, typename Read>
void mapOf(const Json& value, Map& out, Read&& read) {
  if (!value.is_object()) (void)value.get<std::map<std::string, Json>>();  // raises 302 "must be object"
  Map map;
  for (auto it = value.begin(); it != value.end(); ++it) {
    typename Map::mapped_type item{};
    read(it.value(), item);
    map.emplace(it.key(), std::move(item));
  }
  out = std::move(map);
}

template <typename T, typename Read>
void readList(const Json& object, const char* key, std::vector<T>& out, Read&& read) {
  if (const Json* value = jsonMember(object, key)) listOf(*value, out, std::forward<Read>(read));
}

template <typename Map, typename Read>
void readMap(const Json& object, const char* key, Map& out, Read&& read) {
  if (const Json* value = jsonMember(object, key)) mapOf(*value, out, std::forward<Read>(read));
}

// read(memberValue) for a nested record.
template <typename Read>
void readNested(const Json& object, const char* key, Read&& read) {
  if (const Json* value = jsonMember(object, key)) std::forward<Read>(read)(*value);
}

// Element readers for lists of texts and of 32-bit numbers.
inline void textElement(const Json& value, std::string& out) { readJsonString(value, out); }
inline void numberElement(const Json& value, int32_t& out) { out = jsonNumber(value); }

}  // namespace vutil
