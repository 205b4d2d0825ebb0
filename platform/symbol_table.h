// Functions of optional system libraries, found by library and function name
// at run time.
//
// Some services the library uses come from system libraries that a machine
// may lack, so their functions are looked up when needed rather than linked:
// a caller asks for "dnsapi" / "DnsFlushResolverCache", checks for null and
// falls back when the function is not there. On Linux these libraries do not
// exist; the table holds our stand-ins for their functions under the same
// names, so the callers keep their look-up and their fallback path.
//
//   auto* flush = SymbolTable::Instance().FindFunction<DnsFlushResolverCacheFunction>(
//       kDnsApiLibrary, kDnsFlushResolverCacheName);
//   if (flush == nullptr) return -1;
//
// Tests take an entry out with ScopedSymbolRemoval to exercise the path of a
// machine without it.
//
// Thread safety: every method may be called from any thread. A function
// found stays callable after its entry is removed; removal only hides it from
// later look-ups.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vutil::platform {

// A function address of no particular type; FindFunction casts it back to
// the entry's real type.
using SymbolAddress = void (*)();

class SymbolTable {
 public:
  // The process's table, with every built-in entry.
  static SymbolTable& Instance();

  // Whether the library can be "loaded": the table holds at least one entry
  // of it that is not removed.
  bool HasLibrary(std::string_view library);

  // The entry's function, or null when the table has no such entry (names
  // compare exactly, letter case included).
  SymbolAddress Find(std::string_view library, std::string_view name);

  // Find, cast to the function type the caller knows the entry has.
  template <typename Function>
  Function* FindFunction(std::string_view library, std::string_view name) {
    return reinterpret_cast<Function*>(Find(library, name));
  }

  // Adds an entry, as a stand-in library "loads" its functions into the
  // table; an entry of the same library and name keeps its address.
  void Register(std::string_view library, std::string_view name, SymbolAddress address);

  // Tests only. Hides one entry, or every entry of the library when name is
  // empty, until RestoreForTesting. False when nothing matched.
  bool RemoveForTesting(std::string_view library, std::string_view name);
  void RestoreForTesting(std::string_view library, std::string_view name);

 private:
  struct Entry {
    std::string library;
    std::string name;
    SymbolAddress address;
    bool removed = false;
  };

  SymbolTable();

  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

// Tests only: hides an entry (or, with an empty name, a whole library) for
// the object's lifetime.
class ScopedSymbolRemoval {
 public:
  ScopedSymbolRemoval(std::string library, std::string name);
  ~ScopedSymbolRemoval();
  ScopedSymbolRemoval(const ScopedSymbolRemoval&) = delete;
  ScopedSymbolRemoval& operator=(const ScopedSymbolRemoval&) = delete;

  // Whether the constructor found something to hide.
  bool removed() const { return removed_; }

 private:
  std::string library_;
  std::string name_;
  bool removed_;
};

}  // namespace vutil::platform
