// Where the running executable is, on a POSIX system whose executables are
// neither ELF nor Mach-O: the name it was started by, and no header to
// count from. The distance from a fixed point of the tool's own still tells
// the steps apart, and is the same on every run of a build. No system of
// this kind is built here: the build links this file with the portable ones
// into a program of its own, never run, so it keeps compiling.
#include "posix_system.h"

namespace lorvink::posix_system {

namespace {

void Anchor() {}

}  // namespace

std::string_view ExecutablePath(const char* program_name, char* buffer, size_t size) {
  return CopyName(program_name, buffer, size);
}

uintptr_t ExecutableBase(uintptr_t /*address*/) { return reinterpret_cast<uintptr_t>(&Anchor); }

}  // namespace lorvink::posix_system
