/*
 * Tests the registry that maps an error category and code to a platform text, the builder of its
 * tables, the classification of codes into categories, and the list of the library's own result
 * codes. Most registry tests share the one global instance, so they register the built-in tables
 * first, and the test that swaps a table puts the old one back. The result code tests then tie the
 * parts together: each listed code must classify as expected and be absent from the platform
 * tables.
 */
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/error_category.h"
#include "foundation/error_text_table.h"
#include "foundation/result_codes.h"

namespace vutil {
namespace {

// Expected number of codes per category; the sizes add up to the 1478 checked below. A code added
// to or taken from a table must be reflected both here and in that total.
const std::map<int32_t, size_t> kExpectedTableSizes = {
    {1, 102}, {2, 1049}, {3, 196}, {4, 81}, {5, 19}, {11, 19}, {20, 12},
};

// A map iterates in ascending key order, so the result is sorted, and comparing it with
// Categories() checks the order as well as the contents.
std::vector<int32_t> expectedCategories() {
  std::vector<int32_t> categories;
  for (const auto& entry : kExpectedTableSizes) categories.push_back(entry.first);
  return categories;
}

TEST(ErrorTableRegistry, HoldsExactlyTheSevenCloudTablesWithTheirSizes) {
  registerCloudErrorTables();
  const ErrorTableRegistry& registry = ErrorTableRegistry::Instance();
  EXPECT_EQ(registry.Categories(), expectedCategories());

  size_t total = 0;
  for (const auto& [category, size] : kExpectedTableSizes) {
    const ErrorTextTable* table = registry.Find(category);
    // Must be an ASSERT, as the checks that follow dereference the table.
    ASSERT_NE(table, nullptr) << "category " << category;
    EXPECT_EQ(table, cloudErrorTextTable(category)) << "category " << category;
    EXPECT_EQ(table->size(), size) << "category " << category;
    total += table->size();
  }
  EXPECT_EQ(total, 1478u);
}

TEST(ErrorTableRegistry, RegisteringAgainChangesNothing) {
  registerCloudErrorTables();
  // Keeps the table addresses, so the second registration must leave the very same tables in place
  // and not equal copies.
  std::map<int32_t, const ErrorTextTable*> before;
  for (int32_t category : expectedCategories()) before[category] = ErrorTableRegistry::Instance().Find(category);

  registerCloudErrorTables();

  EXPECT_EQ(ErrorTableRegistry::Instance().Categories(), expectedCategories());
  for (const auto& [category, table] : before) {
    EXPECT_EQ(ErrorTableRegistry::Instance().Find(category), table) << "category " << category;
  }
}

TEST(ErrorTableRegistry, ReRegisteringACategoryReplacesItsTable) {
  registerCloudErrorTables();
  // The registry stores the address of this local table, so the built-in one has to be registered
  // again before the test returns, or the global instance would keep a dangling pointer. The
  // checks in between are EXPECTs, which let the test run on to that step.
  const ErrorTextTable replacement = {{-10100, "replaced"}};

  registerErrorTable(kCategoryCloudPlatform, &replacement);
  EXPECT_EQ(ErrorTableRegistry::Instance().Find(kCategoryCloudPlatform), &replacement);
  EXPECT_EQ(ErrorTableRegistry::Instance().Categories(), expectedCategories());
  EXPECT_EQ(lookupErrorText(kCategoryCloudPlatform, -10100), "replaced");
  // The replacement holds a single code, so a neighbouring code has no text while it is
  // registered.
  EXPECT_EQ(lookupErrorText(kCategoryCloudPlatform, -10101), std::nullopt);

  registerCloudErrorTables();  // back to the built-in table for the tests after this one
  EXPECT_EQ(ErrorTableRegistry::Instance().Find(kCategoryCloudPlatform), cloudErrorTextTable(kCategoryCloudPlatform));
}

TEST(ErrorTableRegistry, RefusesANullTableAndKeepsTheOneBefore) {
  // A registry of its own keeps the made-up category 7 out of the shared instance, whose category
  // list other tests compare exactly.
  ErrorTableRegistry registry;
  registry.Register(7, nullptr);
  EXPECT_TRUE(registry.Categories().empty());

  const ErrorTextTable table = {{-1, "one"}};
  registry.Register(7, &table);
  registry.Register(7, nullptr);
  EXPECT_EQ(registry.Find(7), &table);
  EXPECT_EQ(registry.Text(7, -1), "one");
}

TEST(ErrorTableRegistry, LooksTextsUpByCategoryAndCode) {
  registerCloudErrorTables();
  struct Case {
    int32_t category;
    int32_t code;
    std::string text;
  };
  const Case cases[] = {
      // The code the common response check produces.
      {1, -10100, "JSON消息体格式错误"},
      // Codes the text list holds twice keep the first text.
      {1, -20702, "所在地区格式错误"},
      {1, -20703, "所在地区长度超出范围"},
      {2, -50201, "无线密码为空"},
      // One code, two categories, two texts.
      {4, -1, "鉴权失败，参数缺失或失效"},
      {5, -1, "找回请求调用过于频繁"},
      // The leading blank belongs to the text.
      {1, -20600, " ID不存在，请重新输入"},
      {3, -82427, "服务器未授权"},
      {11, -111019, "联动喊话无联动音箱"},
      {20, -202009, "密码输错次数过多，请2小时之后再登录"},
      // Codes without a text of their own get the generic text naming them.
      {2, -40105, "平台错误码 -40105"},
      {3, -203003, "平台错误码 -203003"},
      {4, -60605, "平台错误码 -60605"},
      {1, -20701, "平台错误码 -20701"},
      {4, -20702, "平台错误码 -20702"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookupErrorText(c.category, c.code), c.text) << "category " << c.category << " code " << c.code;
  }
}

TEST(ErrorTableRegistry, HasNoTextForCodesOutsideATable) {
  registerCloudErrorTables();
  // Unlike codes inside a run, which get at least the generic text, these must give nullopt, so a
  // caller can tell an unknown code from one without its own wording.
  const std::pair<int32_t, int32_t> absent[] = {
      {1, -20605},      // a gap between two runs
      {1, -40101},      // a code of another category
      {5, -20},         // just past the last run
      {6000, -600000},  // a category nobody registered
      {0, 0},          {1, INT32_MIN},
  };
  for (const auto& [category, code] : absent) {
    EXPECT_EQ(lookupErrorText(category, code), std::nullopt) << "category " << category << " code " << code;
  }
  EXPECT_EQ(cloudErrorTextTable(6), nullptr);
}

TEST(ErrorTextTableBuild, FirstPairWinsAndOnlyRunCodesAreKept) {
  // Runs count downwards and include both ends: -1 to -3 and -2 to -4 together cover -1, -2, -3
  // and -4, so the overlap must still give four entries.
  const ErrorCodeRun runs[] = {{-1, -3}, {-2, -4}};  // -2 and -3 twice
  const ErrorCodeText texts[] = {{-2, "first"}, {-2, "second"}, {-9, "outside every run"}};

  const ErrorTextTable table = buildErrorTextTable(runs, texts);

  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.at(-2), "first");
  EXPECT_EQ(table.at(-1), "平台错误码 -1");
  EXPECT_EQ(table.at(-4), "平台错误码 -4");
  EXPECT_FALSE(table.contains(-9));
}

TEST(ErrorTextTableBuild, EdgeRuns) {
  // The first code lies below the last, so a run that counts downwards holds nothing and is not
  // read the other way round.
  const ErrorCodeRun reversed[] = {{-3, -1}};
  EXPECT_TRUE(buildErrorTextTable(reversed, {}).empty());

  const ErrorCodeRun single[] = {{-29001, -29001}};
  EXPECT_EQ(buildErrorTextTable(single, {}).size(), 1u);

  // Must end although the last code has no lower neighbour.
  const ErrorCodeRun bottom[] = {{INT32_MIN + 1, INT32_MIN}};
  const ErrorTextTable table = buildErrorTextTable(bottom, {});
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(INT32_MIN), "平台错误码 " + std::to_string(INT32_MIN));
}

TEST(ClassifyErrorCode, EveryRangeBoundary) {
  // Most ranges map to one fixed category, with 0 for the gaps between them. From -600000 to
  // -699999 the category is the positive code divided by 100 instead: 600099 gives 6000, 600100
  // gives 6001 and 601000 gives 6010.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0},          {5, 0},          {INT32_MAX, 0},  {-1, 0},         {-9999, 0},      {-10000, 1},
      {-39999, 1},     {-40000, 2},     {-79999, 2},     {-80000, 3},     {-89999, 3},     {-90000, 0},
      {-109999, 0},    {-110000, 11},   {-119999, 11},   {-120000, 0},    {-199999, 0},    {-200000, 20},
      {-203003, 20},   {-301999, 20},   {-302000, 0},    {-599999, 0},    {-600000, 6000}, {-600099, 6000},
      {-600100, 6001}, {-600101, 6001}, {-600114, 6001}, {-600999, 6009}, {-601000, 6010}, {-699999, 6999},
      {-700000, 0},    {INT32_MIN, 0},
  };
  for (const auto& [code, category] : cases) {
    const Error error = classifyErrorCode(code);
    EXPECT_EQ(error, (Error{code, category})) << "code " << code;
  }
}

struct ListedCode {
  const char* name;
  int32_t code;
  const char* text;
};

// Expands the result code list into a table, where #name turns each identifier into its string. A
// code added to the list is thus tested without a change here.
const std::vector<ListedCode>& listedCodes() {
  static const std::vector<ListedCode> codes = {
#define ZEL_TEST_LISTED_CODE(name, code, text) {#name, code, text},
      ZEL_RESULT_CODE_LIST(ZEL_TEST_LISTED_CODE)
#undef ZEL_TEST_LISTED_CODE
  };
  return codes;
}

TEST(ResultCodes, NamesTextsAndCodesAreUniqueAndLookUp) {
  std::set<std::string> names;
  std::set<std::string> texts;
  std::set<int32_t> codes;
  for (const ListedCode& listed : listedCodes()) {
    // insert reports false in second when the value is already there, which is how a duplicate
    // name, text or code shows up.
    EXPECT_TRUE(names.insert(listed.name).second) << listed.name;
    EXPECT_TRUE(texts.insert(listed.text).second) << listed.name;
    EXPECT_TRUE(codes.insert(listed.code).second) << listed.name;
    EXPECT_NE(std::string(listed.text), "") << listed.name;
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(std::string(listed.name).rfind("kErr", 0), 0u) << listed.name;
    EXPECT_STREQ(resultCodeName(listed.code), listed.name);
    EXPECT_STREQ(resultCodeText(listed.code), listed.text);
  }
  EXPECT_STREQ(resultCodeName(kOk), "kOk");
  EXPECT_STREQ(resultCodeText(kOk), "success");
  for (int32_t unlisted : {-600006, -600199, -10100, -1, 1}) {
    // An unlisted code must give an empty string and not a null pointer, which EXPECT_STREQ would
    // tell apart.
    EXPECT_STREQ(resultCodeName(unlisted), "") << unlisted;
    EXPECT_STREQ(resultCodeText(unlisted), "") << unlisted;
  }
}

TEST(ResultCodes, EveryCodeClassifiesToItsFamilyAndHasNoPlatformText) {
  for (const ListedCode& listed : listedCodes()) {
    // This code lies outside the block from -600000 to -699999 and has category 0, so it must skip
    // the range checks below.
    if (listed.code == kErrMuxOutput) {
      EXPECT_EQ(classifyErrorCode(listed.code).category, 0) << listed.name;
      continue;
    }
    ASSERT_LE(listed.code, -600000) << listed.name;
    ASSERT_GE(listed.code, -699999) << listed.name;
    // The family is the code's first four digits: "600114" belongs to 6001.
    const std::string digits = std::to_string(-static_cast<int64_t>(listed.code));
    EXPECT_EQ(classifyErrorCode(listed.code), (Error{listed.code, std::stoi(digits.substr(0, 4))})) << listed.name;
    for (int32_t category : kCloudErrorCategories) {
      EXPECT_FALSE(cloudErrorTextTable(category)->contains(listed.code)) << listed.name;
    }
  }
  // Fixed expectations for three codes, independent of the digit arithmetic in the loop.
  EXPECT_EQ(classifyErrorCode(kErrServiceNotFound).category, 6000);
  EXPECT_EQ(classifyErrorCode(kErrRequestCancelled).category, 6000);
  EXPECT_EQ(classifyErrorCode(kErrPoolStopped).category, 6001);
}

}  // namespace
}  // namespace vutil
