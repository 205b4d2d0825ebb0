// The log service reads the statistics server's answers: any bytes must give
// a clear verdict, never a crash or an exception, and a refused answer must
// leave the switch flags alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/statistics/log_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  vnet::statistics::SwitchFlags flags;
  const bool accepted = vnet::statistics::applySwitchAnswer(200, body, &flags);
  if (accepted != vnet::statistics::answerAccepted(200, body)) std::abort();
  if (!accepted && !(flags == vnet::statistics::SwitchFlags())) std::abort();
  return 0;
}
