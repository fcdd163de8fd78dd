// The map's write verdict under WASI, which has no users and no permission
// bits: fstat gives a file's type alone. Nothing is marked read-only, no
// folder is shared with other users, and the runtime's own refusal of the
// open is all there is.
#include <sys/stat.h>

#include "posix_system.h"
#include "result_code.h"

namespace lorvink::posix_system {

bool MarkedReadOnly(const struct stat& /*st*/) { return false; }

bool EffectiveUser(uint64_t* /*user*/) { return false; }

int32_t WriteVerdict(int /*fd*/, const char* /*path*/, const struct stat& /*st*/) { return code::kOk; }

}  // namespace lorvink::posix_system
