#include "foundation/safe_json.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

constexpr int kTypeError = 302;

// Runs read(value) and returns the JSON error number it raised, or 0.
template <typename Read>
int raised(Read&& read) {
  try {
    read();
    return 0;
  } catch (const Json::exception& error) {
    return error.id;
  }
}

TEST(JsonReadingRules, EachRuleTakesItsTypesAndRefusesTheRest) {
  struct Case {
    const char* value;
    // Expected results; nullopt: type error 302.
    std::optional<std::string> text;
    std::optional<int32_t> number;
    std::optional<int32_t> numberOnly;
    std::optional<int64_t> int64;
    std::optional<bool> boolean;
  };
  const auto no = std::nullopt;
  const Case cases[] = {
      {R"("3")", "3", no, no, no, no},
      {R"("")", "", no, no, no, no},
      {"true", "1", 1, no, no, true},
      {"false", "0", 0, no, no, false},
      {"12", "12", 12, 12, 12, no},
      {"-7", "-7", -7, -7, -7, no},
      {"2.5", "2.500000", 2, 2, 2, no},
      {"3.9", "3.900000", 3, 3, 3, no},
      {"-3.9", "-3.900000", -3, -3, -3, no},
      {"4294967301", "4294967301", 5, 5, 4294967301LL, no},
      {"18446744073709551615", "18446744073709551615", -1, -1, -1, no},
      // Float truncation saturates instead of overflowing.
      {"1e20", "100000000000000000000.000000", INT32_MAX, INT32_MAX, INT64_MAX, no},
      {"-1e20", "-100000000000000000000.000000", INT32_MIN, INT32_MIN, INT64_MIN, no},
      {"null", no, no, no, no, no},
      {"[1]", no, no, no, no, no},
      {R"({"a":1})", no, no, no, no, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Json value = Json::parse(c.value);
    std::string text;
    if (c.text) {
      readJsonString(value, text);
      EXPECT_EQ(text, *c.text);
    } else {
      EXPECT_EQ(raised([&] { readJsonString(value, text); }), kTypeError);
    }
    if (c.number) {
      EXPECT_EQ(jsonNumber(value), *c.number);
    } else {
      EXPECT_EQ(raised([&] { jsonNumber(value); }), kTypeError);
    }
    if (c.numberOnly) {
      EXPECT_EQ(jsonNumberOnly(value), *c.numberOnly);
    } else {
      EXPECT_EQ(raised([&] { jsonNumberOnly(value); }), kTypeError);
    }
    if (c.int64) {
      EXPECT_EQ(jsonInt64(value), *c.int64);
    } else {
      EXPECT_EQ(raised([&] { jsonInt64(value); }), kTypeError);
    }
    bool flag = false;
    const Json object = {{"k", value}};
    if (c.boolean) {
      readBool(object, "k", flag);
      EXPECT_EQ(flag, *c.boolean);
    } else if (!value.is_null()) {
      EXPECT_EQ(raised([&] { readBool(object, "k", flag); }), kTypeError);
    }
  }
  // A huge float is written whole: 301 digits and six decimals.
  std::string text;
  readJsonString(Json(1e300), text);
  EXPECT_EQ(text.size(), 308u);
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
  EXPECT_EQ(jsonNumber(Json(1e300)), INT32_MAX);
  EXPECT_EQ(jsonInt64(Json(-1e300)), INT64_MIN);
}

TEST(JsonReadingRules, MissingAndNullMembersKeepTheirDefaults) {
  const Json object = Json::parse(R"({"n":null,"t":"x"})");
  std::string text = "keep";
  int32_t number = -1;
  int64_t wide = 7;
  bool flag = true;
  for (const char* key : {"n", "absent"}) {
    readText(object, key, text);
    readNum(object, key, number);
    readI64(object, key, wide);
    readBool(object, key, flag);
  }
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(number, -1);
  EXPECT_EQ(wide, 7);
  EXPECT_TRUE(flag);
  // A value that is not an object finds none of its keys.
  readText(Json::parse("[1]"), "t", text);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(raised([&] {
              std::vector<std::string> list;
              readList(Json::parse(R"({"l":["a",null]})"), "l", list, textElement);
            }),
            kTypeError);
}

// A page of records as the cloud answers them: a count, then a list of
// records that each hold a map.
struct Page {
  struct Entry {
    std::string id;
    std::map<std::string, int32_t> counts;
  };
  int32_t total = 0;
  std::vector<Entry> list;
};

void readEntry(const Json& value, Page::Entry& entry) {
  readText(value, "id", entry.id);
  readMap(value, "counts", entry.counts, numberElement);
}

void readPage(const Json& body, Page& page) {
  readNested(body, "result", [&page](const Json& result) {
    readNum(result, "total", page.total);
    readList(result, "list", page.list, readEntry);
  });
}

TEST(SafeJson, FromJsonStopsAtTheFirstWrongTypeAndReportsItsNumber) {
  // counts as an array stops the read inside the list: the total read
  // before it stays, the list that holds the bad entry stays empty.
  const Json body = Json::parse(R"({"error_code":0,"result":{"total":3,"list":[{"id":"a"},{"id":"b","counts":[]}]}})");
  zeltest::LogCapture log;
  Page page;
  EXPECT_EQ(SafeJson::fromJson(body, page, readPage), kTypeError);
  EXPECT_EQ(page.total, 3);
  EXPECT_TRUE(page.list.empty());
  EXPECT_EQ(
      log.Count("E/SafeJson: fromJson : 302, what: [json.exception.type_error.302] type must be object, but is array"),
      1);

  Page discarded;
  EXPECT_EQ(SafeJson::fromJson(Json::parse("{", nullptr, false), discarded, readPage), kErrInvalidJson);
}

TEST(SafeJson, DumpIsCompactAndSortedAndRefusesInvalidUtf8WithoutLoggingTheBytes) {
  Json body;
  body["regionName"] = "\xe5\xa4\xa9";  // stays raw UTF-8
  body["regionId"] = "y";
  body["list"] = Json::array({1, "a"});
  EXPECT_EQ(SafeJson::dump(body), "{\"list\":[1,\"a\"],\"regionId\":\"y\",\"regionName\":\"\xe5\xa4\xa9\"}");
  EXPECT_EQ(SafeJson::dump(Json()), "null");

  zeltest::LogCapture log;
  body["password"] = "pw\xff";
  EXPECT_EQ(SafeJson::dump(body), "");
  EXPECT_EQ(log.Count("E/SafeJson: dump : 316, what: "), 1);
  EXPECT_EQ(log.Count("0xFF"), 0);
  EXPECT_EQ(log.Count("index"), 0);
}

// The writer of records that must not be lost for a byte: the same text where
// the strict writer succeeds, the replacement character where it refuses.
TEST(SafeJson, DumpReplacingWritesWhatDumpRefusesWithTheReplacementCharacter) {
  const Json sorted{{"b", 1}, {"a", "\xC3\xA9"}};
  EXPECT_EQ(SafeJson::dumpReplacing(sorted), SafeJson::dump(sorted));
  EXPECT_EQ(SafeJson::dumpReplacing(sorted), "{\"a\":\"\xC3\xA9\",\"b\":1}");
  zeltest::LogCapture log;
  EXPECT_EQ(SafeJson::dumpReplacing(Json{{"k", "pw\xff"}}), "{\"k\":\"pw\xEF\xBF\xBD\"}");
  EXPECT_EQ(log.Count("SafeJson"), 0);
}

}  // namespace
}  // namespace vutil
