// The map's write verdict on Linux: the kernel's own answer on the opened
// file, never a guess from its mode bits.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "posix_system.h"
#include "result_code.h"
#include "text_format.h"

namespace lorvink::posix_system {

namespace {

// The append-only attribute (chattr +a, FS_APPEND_FL in the kernel's flags
// word), which an open for writing without O_APPEND meets with EPERM and an
// access check never sees.
constexpr int kAppendOnlyFlag = 0x20;

// faccessat2 (Linux 5.8) asks the kernel of the descriptor itself; before
// it, or where a sandbox refuses the new call, the descriptor's entry in
// /proc names the same file and no other. Neither takes a name that could
// lead elsewhere by now. The answer weighs the permission bits, access
// control lists, the immutable attribute, a read-only mount and the
// security modules that hook the kernel's permission check of a file
// (SELinux, Smack). Modules that decide at the open itself (AppArmor,
// Landlock) are not asked: a map only they would keep from being written
// is read.
int AskWriteAccess(int fd, const struct stat& st) {
  if (syscall(SYS_faccessat2, fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
    if (errno != ENOSYS && errno != EPERM) return errno;
    // EPERM is also how some sandboxes refuse a call they do not know, so
    // the older call decides there too. It checks the real user and
    // groups, which are the effective ones: the tool is never set-user-ID.
    char name[32];
    FixedText entry(name, sizeof name - 1);
    FormatInto(entry, "/proc/self/fd/%d", {fd});
    name[entry.view().size()] = '\0';
    if (syscall(SYS_faccessat, AT_FDCWD, name, W_OK) != 0 && IsWriteRefusal(errno)) return errno;
  }
  // FS_IOC_GETFLAGS, which fills an int whatever its size says. Only a
  // regular file is asked: a device would take the request as its own.
  constexpr auto kGetFlags = _IOR('f', 1, long);
  int flags = 0;
  if (S_ISREG(st.st_mode) && syscall(SYS_ioctl, fd, kGetFlags, &flags) == 0 && (flags & kAppendOnlyFlag) != 0) {
    return EPERM;
  }
  return 0;
}

}  // namespace

bool MarkedReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool EffectiveUser(uint64_t* user) {
  *user = geteuid();
  return true;
}

int32_t WriteVerdict(int fd, const char* /*path*/, const struct stat& st) {
  return IsWriteRefusal(AskWriteAccess(fd, st)) ? code::kAccessDenied : code::kOk;
}

}  // namespace lorvink::posix_system
