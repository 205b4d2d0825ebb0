// The pool of contexts a cloud passthrough (or the device cache) keeps for
// its requests in flight: each context carries the caller's delegate from
// the moment the wrapped request is sent until its completion, and is given
// back to the pool on the gateway thread afterwards. The pool never shrinks;
// a context is reused once its release has been applied.
//
// Threads: Acquire, the release callback and every change of inUse run on
// the gateway thread. Owned by the service; contexts refer to the service
// only weakly.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "net/gateway/request.h"

namespace vnet::gateway {

template <class ServiceT>
struct PassthroughContext {
  virtual ~PassthroughContext() = default;

  int32_t inUse = 0;
  std::weak_ptr<ServiceT> service;
  std::shared_ptr<Request> request;  // the wrapped request sent
  RequestDelegate delegate;          // the caller's
  int32_t kind = 0;                  // passthrough or cache kind of the device request

  // Back to the pool (gateway thread).
  void Clear() {
    inUse = 0;
    kind = 0;
    service.reset();
    request.reset();
    delegate = RequestDelegate();
  }
};

template <class ServiceT>
class PassthroughContextPool {
 public:
  using Context = PassthroughContext<ServiceT>;

  // The first free context, or a new one appended; in use on return.
  std::shared_ptr<Context> Acquire() {
    for (const auto& context : contexts_) {
      if (context->inUse == 0) {
        context->inUse = 1;
        return context;
      }
    }
    auto context = std::make_shared<Context>();
    context->inUse = 1;
    contexts_.push_back(context);
    return context;
  }

  size_t size() const { return contexts_.size(); }
  size_t inUseCount() const {
    size_t n = 0;
    for (const auto& context : contexts_) n += context->inUse != 0 ? 1 : 0;
    return n;
  }
  const std::list<std::shared_ptr<Context>>& contexts() const { return contexts_; }

 private:
  std::list<std::shared_ptr<Context>> contexts_;
};

}  // namespace vnet::gateway
