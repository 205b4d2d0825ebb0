// Sets the process's TZ for a scope and restores what was there, so that a
// suite can check a rule on machines of several zones.
//
// Thread safety: none; the suite's own thread only, with no other thread
// reading the zone meanwhile.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace zeltest {

class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace zeltest
