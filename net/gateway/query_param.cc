#include "net/gateway/query_param.h"

#include "foundation/text_util.h"

namespace vnet::gateway {

void setQueryParam(std::string& path, std::string_view key, const std::string& value) {
  const std::string item = std::string(key) + "=" + vutil::urlEncode(value);
  const size_t question = path.find('?');
  if (question == std::string::npos) {
    path += "?" + item;
    return;
  }
  // Walk the items of the query for one named key.
  size_t start = question + 1;
  while (start <= path.size()) {
    size_t end = path.find('&', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view current(path.data() + start, end - start);
    const std::string_view name = current.substr(0, current.find('='));
    if (name == key) {
      path.replace(start, end - start, item);
      return;
    }
    start = end + 1;
  }
  const char last = path.back();
  if (last != '?' && last != '&') path += '&';
  path += item;
}

}  // namespace vnet::gateway
