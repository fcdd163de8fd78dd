// Where the running executable is, on the ELF systems that keep no record
// of its path for it (the BSDs, and the portable build): the name it was
// started by.
#include "posix_system.h"

// The ELF header of the executable, placed by the linker at its load address.
extern "C" const char __ehdr_start[];  // NOLINT: the linker's name

namespace lorvink::posix_system {

std::string_view ExecutablePath(const char* program_name, char* buffer, size_t size) {
  return CopyName(program_name, buffer, size);
}

// Every ELF linker (GNU ld, gold, lld) places the header at the start of
// the image.
uintptr_t ExecutableBase(uintptr_t /*address*/) { return reinterpret_cast<uintptr_t>(__ehdr_start); }

}  // namespace lorvink::posix_system
