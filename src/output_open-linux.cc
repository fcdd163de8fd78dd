// An existing output on Linux: looked at through an O_PATH descriptor, which
// opens nothing for reading or writing, and opened for writing, once judged,
// through that descriptor's entry in /proc, which leads to the same inode
// and no other, wherever the name leads by then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix_system.h"
#include "text_format.h"

namespace lorvink::posix_system {

int LookAt(const char* path, struct stat* st) {
  const int looked = open(path, O_PATH | O_CLOEXEC);
  if (looked < 0) return -1;
  if (fstat(looked, st) != 0) {
    const int error = errno;
    close(looked);
    errno = error;
    return -1;
  }
  return looked;
}

// Without /proc (a bare chroot or container) the name is opened again,
// and the caller judges what that gave.
int OpenLookedAt(int looked, const char* path, int flags) {
  char name[32];
  FixedText entry(name, sizeof name - 1);
  FormatInto(entry, "/proc/self/fd/%d", {looked});
  name[entry.view().size()] = '\0';
  const int fd = open(name, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  return open(path, flags);
}

void ForgetLook(int looked) { close(looked); }

// Every open by name makes a description of the process's own on Linux,
// /dev/stdin and the other /proc links included, which open the file anew.
void LetRegularFileWait(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK) != 0) static_cast<void>(fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

}  // namespace lorvink::posix_system
