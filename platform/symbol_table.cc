/*
 * Keeps one process-wide list of function addresses, searched linearly under a mutex by exact
 * library and function name. Hiding an entry only sets its flag and nothing is erased, so
 * restoring it brings back the same address.
 */
#include "platform/symbol_table.h"

#include "platform/dns_api.h"

namespace vutil::platform {

SymbolTable& SymbolTable::Instance() {
  static SymbolTable table;
  return table;
}

SymbolTable::SymbolTable()
    : entries_{
          {std::string(kDnsApiLibrary), std::string(kDnsFlushResolverCacheName),
           reinterpret_cast<SymbolAddress>(&DnsFlushResolverCache)},
      } {}

bool SymbolTable::HasLibrary(std::string_view library) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& entry : entries_) {
    if (!entry.removed && entry.library == library) return true;
  }
  return false;
}

SymbolAddress SymbolTable::Find(std::string_view library, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& entry : entries_) {
    if (!entry.removed && entry.library == library && entry.name == name) return entry.address;
  }
  return nullptr;
}

void SymbolTable::Register(std::string_view library, std::string_view name, SymbolAddress address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hidden entries count as present too: registering one again neither replaces its address nor
  // makes it visible.
  for (const Entry& entry : entries_) {
    if (entry.library == library && entry.name == name) return;
  }
  entries_.push_back({std::string(library), std::string(name), address});
}

bool SymbolTable::RemoveForTesting(std::string_view library, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool matched = false;
  for (Entry& entry : entries_) {
    if (entry.library == library && (name.empty() || entry.name == name)) {
      // Read before the flag is set, so that hiding an already hidden entry returns false.
      matched = matched || !entry.removed;
      entry.removed = true;
    }
  }
  return matched;
}

void SymbolTable::RestoreForTesting(std::string_view library, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.library == library && (name.empty() || entry.name == name)) entry.removed = false;
  }
}

// Members are initialised in declaration order, so library_ and name_ must stay declared before
// removed_, whose initialiser reads them.
ScopedSymbolRemoval::ScopedSymbolRemoval(std::string library, std::string name)
    : library_(std::move(library)),
      name_(std::move(name)),
      removed_(SymbolTable::Instance().RemoveForTesting(library_, name_)) {}

ScopedSymbolRemoval::~ScopedSymbolRemoval() {
  // An object that hid nothing restores nothing, so a nested removal of the same entry leaves it
  // hidden until the outer object ends.
  if (removed_) SymbolTable::Instance().RestoreForTesting(library_, name_);
}

}  // namespace vutil::platform
