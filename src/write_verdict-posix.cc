// The map's write verdict on macOS, the BSDs and the portable build: POSIX
// asks by name only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix_system.h"
#include "result_code.h"

namespace lorvink::posix_system {

namespace {

// macOS and the BSDs keep the immutable and append-only flags in st_flags;
// an open for writing meets either with EPERM, an access check neither.
#if defined(UF_IMMUTABLE) && defined(SF_IMMUTABLE) && defined(UF_APPEND) && defined(SF_APPEND)
constexpr unsigned long kFlagsRefusingWrites = UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND;
#else
constexpr unsigned long kFlagsRefusingWrites = 0;
#endif

// The file flags of a stat that has them, else none (Linux's stat, as the
// portable build sees it, has no st_flags).
template <typename Stat>
auto FileFlags(const Stat& st, int /*preferred*/) -> decltype(static_cast<unsigned long>(st.st_flags)) {
  return st.st_flags;
}
template <typename Stat>
unsigned long FileFlags(const Stat& /*st*/, long /*fallback*/) {
  return 0;
}

}  // namespace

bool MarkedReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool EffectiveUser(uint64_t* user) {
  *user = geteuid();
  return true;
}

// The flags come from the opened file. The access check goes by the name
// just opened; should it be swapped for another file in between, the answer
// concerns that file, which can cost a refusal or let the map be read, never
// a write to it: the map is only ever opened to read.
int32_t WriteVerdict(int /*fd*/, const char* path, const struct stat& st) {
  // cppcheck-suppress knownConditionTrueFalse ; always false where stat has no flags
  if ((FileFlags(st, 0) & kFlagsRefusingWrites) != 0) return code::kAccessDenied;
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && IsWriteRefusal(errno)) return code::kAccessDenied;
  return code::kOk;
}

}  // namespace lorvink::posix_system
