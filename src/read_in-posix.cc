// The mapped lump's pages on macOS, the BSDs and the portable build: read in
// by touching each one before the write. Left to the write, each missing
// page stops the kernel's copy, is read in, and the copy starts again: at 64
// and 256 MiB that made the tool slower than dd, where touching them first
// makes it a fifth faster (bench/README.md; posix_madvise's
// POSIX_MADV_WILLNEED only reads the file ahead into the page cache, which
// already holds it, and gained nothing). A page the file no longer has (it
// shrank meanwhile) or that cannot be read raises SIGBUS, or SIGSEGV on some
// systems, which ends the touching: the plain read then meets what the
// mapping met, as on Linux.
#include <unistd.h>

#include <csetjmp>
#include <csignal>

#include "posix_system.h"

namespace lorvink::posix_system {

const int kMapReadIn = 0;

namespace {

// Where the handler jumps back to, and whether it may: a handler may read a
// volatile sig_atomic_t, which is set only once the place to jump to is
// saved, and cleared before that place is left.
sigjmp_buf touch_escape;
volatile sig_atomic_t touching = 0;

extern "C" void EscapeTouch(int number) {
  if (touching != 0) siglongjmp(touch_escape, 1);
  // A fault outside the touching is none of this handler's business: the
  // faulting instruction runs again and meets the default action.
  static_cast<void>(signal(number, SIG_DFL));
}

}  // namespace

bool ReadIn(const char* start, size_t size) {
  struct sigaction escape {};
  escape.sa_handler = EscapeTouch;
  sigemptyset(&escape.sa_mask);
  struct sigaction old_bus {};
  struct sigaction old_segv {};
  if (sigaction(SIGBUS, &escape, &old_bus) != 0) return true;  // the write meets it instead
  static_cast<void>(sigaction(SIGSEGV, &escape, &old_segv));
  // The tool may have been started with these signals blocked, and a fault
  // on a blocked signal ends the process whatever its handler, before the
  // lines already printed are written out. They are let through for the
  // touching, and the caller's mask is put back afterwards, however the
  // touching ended. Where they cannot be let through, nothing is touched
  // (the write meets what the mapping holds), and no mask is put back: the
  // caller's was never read, and one made up would let through signals
  // the caller keeps blocked.
  sigset_t faults;
  sigset_t callers_mask;
  sigemptyset(&faults);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGSEGV);
  bool all = true;
  if (pthread_sigmask(SIG_UNBLOCK, &faults, &callers_mask) == 0) {
    if (sigsetjmp(touch_escape, 0) == 0) {
      touching = 1;
      const auto page = static_cast<size_t>(getpagesize());
      const volatile char* bytes = start;
      for (size_t at = 0; at < size; at += page) static_cast<void>(bytes[at]);
    } else {
      all = false;
    }
    touching = 0;
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &callers_mask, nullptr));
  }
  static_cast<void>(sigaction(SIGBUS, &old_bus, nullptr));
  static_cast<void>(sigaction(SIGSEGV, &old_segv, nullptr));
  return all;
}

}  // namespace lorvink::posix_system
