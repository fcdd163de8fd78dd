// WASI has no signals: a write the runtime refuses is a refused write.
#include "posix_system.h"

namespace lorvink::posix_system {

void IgnoreSignalsOfRefusedWrites() {}

}  // namespace lorvink::posix_system
