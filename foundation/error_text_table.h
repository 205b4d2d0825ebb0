// The platform's explanatory texts for its failure codes, and the
// process-wide registry that holds them by category.
//
// The platform defines its codes in families (categories, see
// error_category.h), and small codes overlap between families, so a text is
// looked up by (category, code), never by code alone. The seven tables of the
// cloud platform are constants built once at load time (error_tables.cc);
// instance creation registers them, every time, with registerCloudErrorTables.
// The library's own -6xxxxx codes have no text here (see result_codes.h).
//
// Ownership: the registry holds pointers to tables it does not own; a table
// must outlive its registration. The built-in tables live until unload.
//
// Thread safety: registration and lookup may be called from any thread; the
// registry serialises itself, and tables are never changed once built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/error_category.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

namespace vutil {

// code -> UTF-8 text.
using ErrorTextTable = std::unordered_map<int32_t, std::string>;

// Consecutive codes from first down to last, both included (first >= last,
// as the codes are negative: {-10100, -10101} is two codes).
struct ErrorCodeRun {
  int32_t first;
  int32_t last;
};

struct ErrorCodeText {
  int32_t code;
  const char* text;
};

// The text of a code whose own text is unknown: "平台错误码 -40105".
std::string genericErrorText(int32_t code);

// A table holding exactly the codes of runs. A code takes its first pair in
// texts (later pairs for the same code are ignored), else the generic text;
// pairs for codes outside the runs are ignored. A run with first < last is
// empty.
ErrorTextTable buildErrorTextTable(std::span<const ErrorCodeRun> runs, std::span<const ErrorCodeText> texts);

class ErrorTableRegistry {
 public:
  ErrorTableRegistry() = default;
  ErrorTableRegistry(const ErrorTableRegistry&) = delete;
  ErrorTableRegistry& operator=(const ErrorTableRegistry&) = delete;

  // The process-wide registry.
  static ErrorTableRegistry& Instance();

  // Adds the category if it is new and points it at table, replacing any
  // earlier table. A null table is refused (logged, nothing changes).
  void Register(int32_t category, const ErrorTextTable* table) ZEL_EXCLUDES(mutex_);

  // The table registered for category, or null.
  const ErrorTextTable* Find(int32_t category) const ZEL_EXCLUDES(mutex_);

  // The registered text of code in category; nullopt when the category is
  // not registered or its table lacks the code.
  std::optional<std::string> Text(int32_t category, int32_t code) const ZEL_EXCLUDES(mutex_);

  // The registered categories, ascending.
  std::vector<int32_t> Categories() const ZEL_EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::unordered_map<int32_t, const ErrorTextTable*> tables_ ZEL_GUARDED_BY(mutex_);
};

// ErrorTableRegistry::Instance().Register(category, table).
void registerErrorTable(int32_t category, const ErrorTextTable* table);

// The categories of the built-in tables, in the order they are registered.
inline constexpr std::array<int32_t, 7> kCloudErrorCategories = {
    kCategoryCloudPlatform,  kCategoryDevice,       kCategoryCloudBusiness,  kCategoryBilling,
    kCategoryAccountService, kCategoryAccountLogin, kCategoryAudioBroadcast,
};

// The built-in table of one of kCloudErrorCategories, or null for any other
// category. Defined with the data in error_tables.cc.
const ErrorTextTable* cloudErrorTextTable(int32_t category);

// Registers the seven built-in tables in the order of kCloudErrorCategories.
// Calling it again changes nothing.
void registerCloudErrorTables();
void registerCloudErrorTables(ErrorTableRegistry& registry);

// ErrorTableRegistry::Instance().Text(category, code).
std::optional<std::string> lookupErrorText(int32_t category, int32_t code);

}  // namespace vutil
