// An existing output on macOS, the BSDs, WASI and the portable build, which
// have no descriptor that opens nothing: the name is looked at with stat(),
// and opened for writing only once judged. A name swapped for another file
// between the two calls is caught by the caller, which judges again what the
// open gave before it empties or writes anything; should that be the map,
// the race costs the map an open for writing, closed again at once, never a
// change to its bytes.
#include <fcntl.h>
#include <sys/stat.h>

#include "posix_system.h"

namespace lorvink::posix_system {

int LookAt(const char* path, struct stat* st) { return stat(path, st); }

int OpenLookedAt(int /*looked*/, const char* path, int flags) { return open(path, flags); }

void ForgetLook(int /*looked*/) {}

// An open of /dev/stdin or /dev/fd/N duplicates the caller's descriptor
// here, so the description may be the caller's: its flags stay as they are.
void LetRegularFileWait(int /*fd*/, const struct stat& /*st*/) {}

}  // namespace lorvink::posix_system
