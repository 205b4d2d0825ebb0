// The unit of work one thread posts to another through a MsgQueue.
//
// A poster fills id and seqNum (and, for a CallbackMessage, the callback)
// before it pushes the message; the consuming thread reads them after it took
// the message from its queue. The queue's lock orders the two, so the fields
// need no lock of their own; nobody writes a message once it is posted.
//
// Ownership: messages are shared. The poster, the queue and the consumer each
// hold a reference, and the message dies with the last of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vutil::container {

struct Message : std::enable_shared_from_this<Message> {
  Message() = default;
  virtual ~Message();

  // "(id: <signed id>, seqNum: <unsigned seqNum>)", for log lines.
  virtual std::string ToString() const;

  int32_t id = 0;
  uint32_t seqNum = 0;
};

// A message that carries its own handling: the consumer calls callback with
// the message itself, so the handler can reach the derived message through it.
struct CallbackMessage : Message {
  std::function<void(std::shared_ptr<Message>)> callback;
};

// A new CallbackMessage with an empty callback, made in one allocation; it is
// owned by a shared_ptr from the start, so shared_from_this works at once.
std::shared_ptr<CallbackMessage> makeCallbackMessage();

}  // namespace vutil::container
