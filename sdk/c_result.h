// How every exported operation hands its result to the caller's callback:
// the one text copy, the storage that owns a delivered result until the
// callback returns, and the completion wrapper that calls the callback
// exactly once.
//
// Threading: completions run on the gateway thread; each builds its result
// in a ResultStorage of its own, so nothing here is shared between calls.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/fixed_text.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// Every text field of a public record is filled by the one copier, which
// cuts a long text at a UTF-8 character boundary as the header promises.
using vutil::copyText;

// A C string argument as an owned string; NULL reads as "".
inline std::string textArg(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A fixed text field of a caller's record, read up to its NUL or the
// field's end, whichever comes first: the caller's record need not hold a
// NUL.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Count and pointer of a C array argument: a count of 0 or less, or a NULL
// array, is an empty input.
template <typename T>
size_t arrayCount(const T* items, int count) {
  return items != nullptr && count > 0 ? static_cast<size_t>(count) : 0;
}

// count C strings in order; a NULL array or a count of 0 or less is an
// empty list, a NULL string reads as "".
std::vector<std::string> textList(const char* const* texts, int count);

inline int32_t clampCount(size_t count) { return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count); }

// Owns everything a delivered result points to; all of it is zero-filled
// when allocated and freed with the storage, after the callback returned.
class ResultStorage {
 public:
  // count zero-filled records, or NULL for 0.
  template <typename T>
  T* Array(size_t count) {
    if (count == 0) return nullptr;
    auto block = std::make_shared<T[]>(count);
    T* items = block.get();
    blocks_.push_back(std::move(block));
    return items;
  }
  template <typename T>
  T* One() {
    return Array<T>(1);
  }

  // A ZELSDKList of CItem, one per element of source, each filled by
  // fill(CItem&, const Element&) in the source's order.
  template <typename CItem, typename Source, typename Fill>
  ZELSDKList* List(const Source& source, Fill fill) {
    ZELSDKList* list = One<ZELSDKList>();
    CItem* items = Array<CItem>(source.size());
    size_t at = 0;
    for (const auto& element : source) fill(items[at++], element);
    list->count = clampCount(at);
    list->items = items;
    return list;
  }

 private:
  std::vector<std::shared_ptr<void>> blocks_;
};

// Calls the pair's function once with the code and data (NULL unless the
// code is 0).
void deliver(const ZELSDKCallback& callback, int32_t code, void* data);

// The delivery handle a completion body gets: Send calls the caller's
// callback; only the first Send reaches it.
class Reply {
 public:
  explicit Reply(const ZELSDKCallback& callback) : callback_(callback) {}
  void Send(int32_t code, void* data) {
    if (sent_) return;
    sent_ = true;
    deliver(callback_, code, data);
  }
  bool sent() const { return sent_; }

 private:
  ZELSDKCallback callback_;
  bool sent_ = false;
};

// Runs body(reply, args...) for one operation's native result. Nothing may
// leave it towards the gateway thread: if the body throws (a result that
// cannot be allocated, or a C++ callback that throws) the exception is
// logged, and a caller not yet answered gets -1 with NULL data.
void reportCompletionFailure(Reply& reply, const char* what);

template <typename Body>
auto completion(ZELSDKCallback callback, Body body) {
  return [callback, body = std::move(body)](const auto&... args) {
    Reply reply(callback);
    try {
      body(reply, args...);
    } catch (const std::exception& error) {
      reportCompletionFailure(reply, error.what());
    } catch (...) {
      reportCompletionFailure(reply, "unknown exception");
    }
  };
}

void reportExportFailure(const char* name, const char* what) noexcept;

// Runs an export's body; an exception becomes -1 (nothing was posted).
template <typename Body>
int32_t guardedExport(const char* name, Body body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    reportExportFailure(name, error.what());
  } catch (...) {
    reportExportFailure(name, "unknown exception");
  }
  return -1;
}

}  // namespace vsdk
