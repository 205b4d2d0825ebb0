// Setting one parameter in the query string of a request path, once: a
// request that is prepared again (each retry re-offers it to its service)
// must not collect the same token twice, and a path that already has a
// query gets "&", not a second "?".
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vnet::gateway {

// Sets key to the percent-encoded value in path's query string: an item
// "key=..." already there gets the new value in its place; otherwise the item
// is appended after "?" when the path has no query, after "&" when it has one
// (nothing when the path already ends in "?" or "&"). key is taken as it is
// and must be a plain parameter name.
void setQueryParam(std::string& path, std::string_view key, const std::string& value);

}  // namespace vnet::gateway
