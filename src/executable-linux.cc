// Where the running executable is, on Linux.
#include <sys/auxv.h>
#include <unistd.h>

#include "posix_system.h"

// The ELF header of the executable, placed by the linker at its load address.
extern "C" const char __ehdr_start[];  // NOLINT: the linker's name

namespace lorvink::posix_system {

std::string_view ExecutablePath(const char* /*program_name*/, char* buffer, size_t size) {
  if (size == 0) return {};
  const ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n > 0 && static_cast<size_t>(n) < size) return std::string_view(buffer, static_cast<size_t>(n));
  // No /proc: the name the loader was given.
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr): the loader hands it over as an integer
  return CopyName(name, buffer, size);
}

// Every ELF linker (GNU ld, gold, lld) places the header at the start of
// the image.
uintptr_t ExecutableBase(uintptr_t /*address*/) { return reinterpret_cast<uintptr_t>(__ehdr_start); }

}  // namespace lorvink::posix_system
