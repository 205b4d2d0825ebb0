#include "net/npm/p2p_context_interface.h"

#include <mutex>
#include <utility>

#include "foundation/result_codes.h"

namespace vnet::npm {

namespace {

std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}

P2PContextFactory& factory() {
  static P2PContextFactory instance;
  return instance;
}

NatDetectorFactory& detectorFactory() {
  static NatDetectorFactory instance;
  return instance;
}

// What the installed factory makes, else the inert stand-in.
template <typename Inert, typename Factory>
auto makeFrom(const Factory& installed) -> decltype(installed()) {
  Factory make;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    make = installed;
  }
  if (make) {
    if (auto made = make()) return made;
  }
  return std::make_unique<Inert>();
}

}  // namespace

std::optional<int32_t> InertP2PContext::Connect(const P2PParams& /*params*/, int32_t* /*serviceId*/) {
  return vutil::kErrP2PMissingObject;
}

void setDefaultP2PContextFactory(P2PContextFactory newFactory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factory() = std::move(newFactory);
}

std::unique_ptr<P2PContextInterface> makeDefaultP2PContext() { return makeFrom<InertP2PContext>(factory()); }

void setDefaultNatDetectorFactory(NatDetectorFactory newFactory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  detectorFactory() = std::move(newFactory);
}

std::unique_ptr<NatDetectorInterface> makeDefaultNatDetector() { return makeFrom<InertNatDetector>(detectorFactory()); }

}  // namespace vnet::npm
