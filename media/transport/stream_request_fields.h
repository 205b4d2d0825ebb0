// The transport reads and writes the pipe request's records by their meaning
// names, which live beside the records (net/npm/stream_request_fields.h);
// fields:: is their short name here.
#pragma once

#include "net/npm/stream_request_fields.h"

namespace vmedia::transport {
namespace fields = vnet::npm::fields;
}  // namespace vmedia::transport
