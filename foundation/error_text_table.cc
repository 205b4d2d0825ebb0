#include "foundation/error_text_table.h"

#include <algorithm>

#include "foundation/log.h"

namespace vutil {

std::string genericErrorText(int32_t code) { return "平台错误码 " + std::to_string(code); }

ErrorTextTable buildErrorTextTable(std::span<const ErrorCodeRun> runs, std::span<const ErrorCodeText> texts) {
  std::unordered_map<int32_t, const char*> given;
  for (const ErrorCodeText& pair : texts) {
    if (pair.text != nullptr) given.emplace(pair.code, pair.text);  // emplace keeps the first pair
  }
  ErrorTextTable table;
  for (const ErrorCodeRun& run : runs) {
    // 64-bit so that a run ending at INT32_MIN terminates.
    for (int64_t code = run.first; code >= run.last; --code) {
      const auto id = static_cast<int32_t>(code);
      if (table.contains(id)) continue;
      const auto text = given.find(id);
      table.emplace(id, text != given.end() ? std::string(text->second) : genericErrorText(id));
    }
  }
  return table;
}

ErrorTableRegistry& ErrorTableRegistry::Instance() {
  static ErrorTableRegistry registry;
  return registry;
}

void ErrorTableRegistry::Register(int32_t category, const ErrorTextTable* table) {
  if (table == nullptr) {
    logPrint(kLogWarning, "ErrorTable", "[%p] refused a null table for category %d\n", static_cast<void*>(this),
             category);
    return;
  }
  MutexLock lock(mutex_);
  tables_[category] = table;
}

const ErrorTextTable* ErrorTableRegistry::Find(int32_t category) const {
  MutexLock lock(mutex_);
  const auto it = tables_.find(category);
  return it != tables_.end() ? it->second : nullptr;
}

std::optional<std::string> ErrorTableRegistry::Text(int32_t category, int32_t code) const {
  // Tables are constant once registered, so only the pointer needs the lock.
  const ErrorTextTable* table = Find(category);
  if (table == nullptr) return std::nullopt;
  const auto it = table->find(code);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::vector<int32_t> ErrorTableRegistry::Categories() const {
  std::vector<int32_t> categories;
  {
    MutexLock lock(mutex_);
    categories.reserve(tables_.size());
    for (const auto& entry : tables_) categories.push_back(entry.first);
  }
  std::sort(categories.begin(), categories.end());
  return categories;
}

void registerErrorTable(int32_t category, const ErrorTextTable* table) {
  ErrorTableRegistry::Instance().Register(category, table);
}

void registerCloudErrorTables(ErrorTableRegistry& registry) {
  for (int32_t category : kCloudErrorCategories) registry.Register(category, cloudErrorTextTable(category));
}

void registerCloudErrorTables() { registerCloudErrorTables(ErrorTableRegistry::Instance()); }

std::optional<std::string> lookupErrorText(int32_t category, int32_t code) {
  return ErrorTableRegistry::Instance().Text(category, code);
}

}  // namespace vutil
