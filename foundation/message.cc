/*
 * Holds the message destructor, the log text built from both numbers, and the factory for callback
 * messages.
 */
#include "foundation/message.h"

namespace vutil::container {

Message::~Message() = default;

std::string Message::ToString() const {
  return "(id: " + std::to_string(id) + ", seqNum: " + std::to_string(seqNum) + ")";
}

std::shared_ptr<CallbackMessage> makeCallbackMessage() { return std::make_shared<CallbackMessage>(); }

}  // namespace vutil::container
