// Checks the row mapping of a text-valued capability record: each row is a
// key, a JSON value for it and what that value must set in the delivered
// record. A row given alone must change its own field and nothing else, so
// two flags read from each other's keys fail even though both are bools.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vbusiness::bizZELDevePlat::test {

template <typename Record>
struct Row {
  const char* key;
  nlohmann::json value;
  std::function<void(Record&)> expect;
};

// The "result" object holding every row.
template <typename Record>
nlohmann::json allRows(const std::vector<Row<Record>>& rows) {
  nlohmann::json result = nlohmann::json::object();
  for (const Row<Record>& row : rows) result[row.key] = row.value;
  return result;
}

template <typename Record>
Record expectedOf(const std::vector<Row<Record>>& rows, size_t count) {
  Record record{};
  for (size_t i = 0; i < count && i < rows.size(); ++i) rows[i].expect(record);
  return record;
}

// convert(result object) -> the delivered record.
template <typename Record, typename Convert>
void expectEachRowMapsAlone(const std::vector<Row<Record>>& rows, size_t fieldCount, Convert convert) {
  EXPECT_EQ(rows.size(), fieldCount);
  std::set<std::string> keys;
  for (const Row<Record>& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(keys.insert(row.key).second) << "key listed twice";
    Record expected{};
    row.expect(expected);
    EXPECT_FALSE(expected == Record{}) << "the row's value must differ from the default";
    EXPECT_TRUE(convert(nlohmann::json{{row.key, row.value}}) == expected);
  }
  EXPECT_TRUE(convert(allRows(rows)) == expectedOf(rows, rows.size()));
}

}  // namespace vbusiness::bizZELDevePlat::test
