// Where the running executable is, on macOS.
#include <dlfcn.h>        // dladdr
#include <mach-o/dyld.h>  // _NSGetExecutablePath

#include <cstdint>
#include <cstring>

#include "posix_system.h"

namespace lorvink::posix_system {

// _NSGetExecutablePath(3): the path the executable was started by, or -1
// when it does not fit.
std::string_view ExecutablePath(const char* /*program_name*/, char* buffer, size_t size) {
  if (size == 0) return {};
  auto room = static_cast<uint32_t>(size < UINT32_MAX ? size : UINT32_MAX);
  if (_NSGetExecutablePath(buffer, &room) != 0) return {};
  return std::string_view(buffer, strnlen(buffer, size));
}

// dladdr(3): the image holding the address, and its Mach-O header where
// the loader placed it (dli_fbase).
uintptr_t ExecutableBase(uintptr_t address) {
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(address), &info) == 0) return 0;  // NOLINT(performance-no-int-to-ptr)
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

}  // namespace lorvink::posix_system
