// What /proc says of this process's threads, for tests that check a thread
// the library started from outside it (gone after a release, its signal mask).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeltest {

// The blocked-signal mask (SigBlk) of this process's first thread named
// name, or nullopt when no such thread runs.
std::optional<uint64_t> blockedSignalsOfThread(const std::string& name);

}  // namespace zeltest
