// Signals that a refused write raises, on every system that has signals.
#include <csignal>

#include "posix_system.h"

namespace lorvink::posix_system {

void IgnoreSignalsOfRefusedWrites() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

}  // namespace lorvink::posix_system
