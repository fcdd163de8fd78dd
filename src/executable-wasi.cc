// The module under WASI: its name is the one it was started by, and it has
// no code addresses to show, so every step's location is a fixed number
// (run_failure.h) counted from 0.
#include "posix_system.h"

namespace lorvink::posix_system {

std::string_view ExecutablePath(const char* program_name, char* buffer, size_t size) {
  return CopyName(program_name, buffer, size);
}

uintptr_t ExecutableBase(uintptr_t /*address*/) { return 0; }

}  // namespace lorvink::posix_system
