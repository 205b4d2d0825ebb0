#include "media/transport/session_param.h"

#include <string>

#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {

void PlayOptions::ApplyTo(SessionParam& param) const {
  if (!param.args) return;
  auto& args = *param.args;
  if (startTime > 0) fields::startTime(args) = startTime;
  if (endTime > 0) fields::endTime(args) = endTime;
  if (speedNumerator != 0 && speedDenominator != 0) {
    fields::scale(args) = std::to_string(speedNumerator) + "/" + std::to_string(speedDenominator);
  }
  if (eventTypesSet) {
    fields::excludeEvents(args) = excludeEventTypes ? 1 : 0;
    fields::eventTypes(args) = eventTypes;
  }
}

}  // namespace vmedia::transport
