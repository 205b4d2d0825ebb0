// The queue of messages every service thread drains: a bounded LinkQueue of
// shared Message pointers. It adds nothing but its name; see link_queue.h for
// the contract (who may push, who pops, which signals are posted when).
#pragma once

#include <memory>

#include "foundation/link_queue.h"
#include "foundation/message.h"

namespace vutil::container {

class MsgQueue : public LinkQueue<std::shared_ptr<Message>> {
 public:
  using LinkQueue<std::shared_ptr<Message>>::LinkQueue;
};

}  // namespace vutil::container
