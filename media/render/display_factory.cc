/*
 * Keeps one process-wide map from display type to constructor, filled on first use with the four
 * built-in back-ends. Replacing an entry and looking one up take the same mutex. Construction
 * copies the entry under that lock but runs it after the lock is released, so a slow display
 * constructor holds up no other caller.
 */
#include "media/render/display_factory.h"

#include <mutex>
#include <unordered_map>

#include "media/render/angle_display.h"
#include "media/render/ddraw_display.h"
#include "media/render/dxva2_display.h"
#include "media/render/dxvahd_display.h"

namespace vmedia::render {

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<int, DisplayConstructor> constructors;
};

// The static initializer runs once even if several threads arrive together, and fills the map
// before any of them gets it, so it needs no lock.
Table& table() {
  static Table* t = [] {
    auto* table = new Table;  // used by render threads still running at exit
    // The GL display is this platform's own back-end.
    table->constructors.emplace(kDisplayEgl, [] { return std::make_shared<AngleDisplay>(); });
    // The Direct3D and DirectDraw stand-ins, chosen by type only.
    table->constructors.emplace(kDisplayDxvaHd, [] { return std::make_shared<DXVAHDDisplay>(); });
    table->constructors.emplace(kDisplayDxva2, [] { return std::make_shared<DXVA2Display>(); });
    table->constructors.emplace(kDisplayDDraw, [] { return std::make_shared<DDrawDisplay>(); });
    return table;
  }();
  return *t;
}

}  // namespace

DisplayConstructor setDisplayConstructor(int type, DisplayConstructor constructor) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  DisplayConstructor previous;
  auto it = t.constructors.find(type);
  if (it != t.constructors.end()) {
    previous = std::move(it->second);
    // emplace leaves an existing key alone, so the old entry must go before the new one can be
    // stored.
    t.constructors.erase(it);
  }
  if (constructor) t.constructors.emplace(type, std::move(constructor));
  return previous;
}

std::shared_ptr<Display> constructDisplay(int type) {
  DisplayConstructor constructor;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.constructors.find(type);
    if (it == t.constructors.end()) return nullptr;
    constructor = it->second;
  }
  return constructor();
}

const std::vector<int>& defaultDisplayTypes() {
  static const std::vector<int> types{kDisplayEgl};
  return types;
}

}  // namespace vmedia::render
