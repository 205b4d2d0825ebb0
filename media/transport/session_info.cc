#include "media/transport/session_info.h"

#include "foundation/sequence_generator.h"

namespace vmedia::transport {

int64_t nextLinkerId() {
  static vutil::container::SequenceGenerator generator(0);
  return static_cast<int64_t>(generator.Next());
}

}  // namespace vmedia::transport
