// The record with which a failed step abandons a run.
#ifndef LORVINK_RUN_FAILURE_H_
#define LORVINK_RUN_FAILURE_H_

#include <cstdint>

#include "result_code.h"

namespace lorvink {

enum class FailureKind : uint8_t {
  kInOutError,   // a file or console operation was refused
  kOutOfMemory,  // the lump buffer could not be had
};

// Every checked step of a run, in the order a run meets them.
enum class Step : uint8_t {
  kUsageLine1,
  kUsageLine2,
  kUsageLine3,
  kOpenInput,
  kReadHeader,
  kVersionLine,
  kSizeLine,
  kAllocateLump,
  kSeekLump,
  kReadLump,
  kCloseInput,
  kDeriveOutputPath,
  kCreateOutput,
  kWriteLump,
  kCloseOutput,
};

struct RunFailure {
  FailureKind kind;
  int32_t code;     // for kInOutError: the failed operation's result code
  Step step;
  // The code address just after the failed step's check. The report shows it
  // relative to the executable's load address.
  uintptr_t address;
};

#if defined(__GNUC__) && !defined(__clang__)
#define LORVINK_CALL_SITE_HELPER __attribute__((noinline, noipa))
#else
#define LORVINK_CALL_SITE_HELPER __attribute__((noinline))
#endif

// A failure of the step this is instantiated for, located just after the
// call. Each step has a helper of its own, never inlined: the optimiser may
// share one call between several checks that pass the same arguments to the
// same function, but never between calls to different functions, so every
// step keeps a location of its own.
//
// WebAssembly gives a program no code addresses. There each step's location
// is a number of its own instead: 0x10 times the step's place in a run, plus
// 8 for running out of memory, the same on every run.
#if defined(__wasi__)
constexpr uintptr_t FixedLocation(Step step, FailureKind kind) {
  return 0x10 * (static_cast<uintptr_t>(step) + 1) + (kind == FailureKind::kOutOfMemory ? 8 : 0);
}
#define LORVINK_FAILURE_ADDRESS(step, kind) FixedLocation(step, kind)
#else
#define LORVINK_FAILURE_ADDRESS(step, kind) reinterpret_cast<uintptr_t>(__builtin_return_address(0))
#endif

template <Step kStep>
LORVINK_CALL_SITE_HELPER RunFailure InOutError(int32_t code) {
  return RunFailure{FailureKind::kInOutError, code, kStep,
                    LORVINK_FAILURE_ADDRESS(kStep, FailureKind::kInOutError)};
}

template <Step kStep>
LORVINK_CALL_SITE_HELPER RunFailure OutOfMemory() {
  return RunFailure{FailureKind::kOutOfMemory, 0, kStep,
                    LORVINK_FAILURE_ADDRESS(kStep, FailureKind::kOutOfMemory)};
}

}  // namespace lorvink

#endif  // LORVINK_RUN_FAILURE_H_
