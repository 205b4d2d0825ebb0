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

}  // namespace

std::optional<int32_t> InertP2PContext::Connect(const P2PParams& /*params*/, int32_t* /*serviceId*/) {
  return vutil::kErrP2PMissingObject;
}

void setDefaultP2PContextFactory(P2PContextFactory newFactory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factory() = std::move(newFactory);
}

std::unique_ptr<P2PContextInterface> makeDefaultP2PContext() {
  P2PContextFactory make;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    make = factory();
  }
  if (make) {
    if (auto context = make()) return context;
  }
  return std::make_unique<InertP2PContext>();
}

std::unique_ptr<NatDetectorInterface> makeDefaultNatDetector() { return std::make_unique<InertNatDetector>(); }

}  // namespace vnet::npm
