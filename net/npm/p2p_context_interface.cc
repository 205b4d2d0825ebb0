#include "net/npm/p2p_context_interface.h"

namespace vnet::npm {

// The P2P layer replaces these with its context and detector.
std::unique_ptr<P2PContextInterface> makeDefaultP2PContext() { return std::make_unique<InertP2PContext>(); }
std::unique_ptr<NatDetectorInterface> makeDefaultNatDetector() { return std::make_unique<InertNatDetector>(); }

}  // namespace vnet::npm
