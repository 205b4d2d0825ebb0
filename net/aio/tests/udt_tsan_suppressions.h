// Included once by each UDT test program.
//
// UDT is built without ThreadSanitizer, so the sanitizer sees its buffer
// copies and frees but not the ordering its own locks give them, and it
// reports UDT's internal lock order (CGuard) as inversions. Only frames
// inside UDT's own classes are exempt; the transport's code stays fully
// checked.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
  return "race:CRcvBuffer::\nrace:CSndBuffer::\nrace:CPktTimeWindow::\nrace:CUDT::\nrace:CUDTUnited::\n"
         "race:CChannel::\nrace:CRcvQueue::\nrace:CSndQueue::\nrace:CSndUList::\nrace:CRcvUList::\n"
         "deadlock:CGuard::\n";
}
