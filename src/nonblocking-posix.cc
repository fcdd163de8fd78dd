// Non-blocking mode after the open, on macOS, the BSDs, WASI and the
// portable build. An open of /dev/stdin or /dev/fd/N duplicates the
// caller's descriptor on macOS and the BSDs, so the description may be the
// caller's, and its flags stay as they are: transfers wait in poll()
// instead, with a bound where poll() cannot wait (transfer.h).
#include "posix_system.h"

namespace lorvink::posix_system {

void LeaveNonBlockingMode(int /*fd*/) {}

}  // namespace lorvink::posix_system
