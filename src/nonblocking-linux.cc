// Non-blocking mode after the open, on Linux. Every open by name makes a
// file description of the process's own here, /dev/stdin and the other
// /proc links included, which open the file anew: the tool takes what it
// opened (a FIFO, non-blocking so the open never waits) out of that mode
// once the open is done, so every transfer waits as a blocking one does.
#include <fcntl.h>

#include "posix_system.h"

namespace lorvink::posix_system {

void LeaveNonBlockingMode(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK) != 0) static_cast<void>(fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

}  // namespace lorvink::posix_system
