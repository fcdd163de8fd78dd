// How one read or write request of the tool becomes calls to the system.
// The POSIX and Win32 layers share these rules and only supply the call, so
// both systems end a request the same way and the rules are tested without
// either.
#ifndef LORVINK_TRANSFER_H_
#define LORVINK_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "result_code.h"

namespace lorvink {

// What one system call did with a transfer.
struct CallOutcome {
  enum class Kind : uint8_t {
    kMoved,        // moved |moved| bytes, perhaps fewer than asked, perhaps none
    kInterrupted,  // stopped by a signal before moving anything: ask again
    kNotReady,     // the system could not move anything yet, and was waited for: ask again, for a bounded time
    kNoRoom,       // a write refused for want of room: disk, quota, file-size limit
    kRefused,      // any other refusal, with its result code
  };
  Kind kind = Kind::kMoved;
  size_t moved = 0;
  int32_t code = code::kOk;

  static CallOutcome Moved(size_t n) { return CallOutcome{Kind::kMoved, n, code::kOk}; }
  static CallOutcome Interrupted() { return CallOutcome{Kind::kInterrupted, 0, code::kOk}; }
  static CallOutcome NotReady(int32_t c) { return CallOutcome{Kind::kNotReady, 0, c}; }
  static CallOutcome NoRoom(int32_t c) { return CallOutcome{Kind::kNoRoom, 0, c}; }
  static CallOutcome Refused(int32_t c) { return CallOutcome{Kind::kRefused, 0, c}; }
};

// How long a request may go on being told "not ready" with nothing moved
// before it ends with that answer's code, and the pauses between the
// calls, each twice the one before up to the longest. A pipe or terminal
// says it once at most for each time its other end falls behind, and the
// layer waits for it to be ready first; a descriptor the system calls
// ready while it still cannot move anything (a regular file on a file
// system that honours non-blocking mode, which poll() always calls ready)
// may say it for a while, or for ever: the pauses keep that from being a
// loop at full speed, and the bound keeps it from being a loop for ever.
constexpr uint64_t kMostNotReadyMilliseconds = 5000;
constexpr uint32_t kFirstPauseMilliseconds = 1;
constexpr uint32_t kLongestPauseMilliseconds = 256;

// The clock and the pause of a system's layer: Milliseconds() from a
// monotonic clock, from any start, and Pause(n), which sleeps about n
// milliseconds. A layer whose calls never say "not ready" needs neither.
struct NoPauses {
  static uint64_t Milliseconds() { return 0; }
  static void Pause(uint32_t /*milliseconds*/) {}
};

// Watches a call's answers of "not ready": pauses after each, and says when
// the request must end, once the time since the first of them with no bytes
// moved (an interruption is no progress) reaches the bound. The time is
// what the clock says, and at least the pauses made: a clock that does not
// move still lets the request end.
template <typename Waiter>
class NotReadyBound {
 public:
  explicit NotReadyBound(Waiter& waiter) : waiter_(waiter) {}

  [[nodiscard]] bool GiveUp(const CallOutcome& outcome) {
    if (outcome.kind == CallOutcome::Kind::kMoved) waiting_ = false;
    if (outcome.kind != CallOutcome::Kind::kNotReady) return false;
    const uint64_t now = waiter_.Milliseconds();
    if (!waiting_) {
      waiting_ = true;
      since_ = now;
      paused_ = 0;
      pause_ = kFirstPauseMilliseconds;
    }
    const uint64_t waited = now - since_ > paused_ ? now - since_ : paused_;
    if (waited >= kMostNotReadyMilliseconds) return true;
    waiter_.Pause(pause_);
    paused_ += pause_;
    pause_ = pause_ * 2 < kLongestPauseMilliseconds ? pause_ * 2 : kLongestPauseMilliseconds;
    return false;
  }

 private:
  Waiter& waiter_;
  bool waiting_ = false;
  uint64_t since_ = 0;
  uint64_t paused_ = 0;
  uint32_t pause_ = kFirstPauseMilliseconds;
};

// One read request: |count| bytes into |buffer| through |call|, which is
// called as call(char* at, size_t want) and may move at most |max_call|
// bytes at a time (the system's per-call cap). A call that delivers fewer
// bytes than asked is the end of the data, as a single request on any system
// would have it: a pipe that hands over part of a header has ended it. Only
// a call held to the cap, or one interrupted or not ready before it moved
// anything, is followed by another. *done is what arrived; a refusal
// returns its code.
template <typename Call, typename Waiter = NoPauses>
[[nodiscard]] int32_t ReadRequest(Call&& call, void* buffer, size_t count, size_t max_call, size_t* done,
                                  Waiter&& waiter = Waiter{}) {
  auto* at = static_cast<char*>(buffer);
  size_t total = 0;
  *done = 0;
  NotReadyBound<std::remove_reference_t<Waiter>> not_ready(waiter);
  while (total < count) {
    const size_t want = count - total < max_call ? count - total : max_call;
    const CallOutcome outcome = call(at + total, want);
    if (not_ready.GiveUp(outcome)) return outcome.code;
    if (outcome.kind == CallOutcome::Kind::kInterrupted || outcome.kind == CallOutcome::Kind::kNotReady) continue;
    if (outcome.kind != CallOutcome::Kind::kMoved) return outcome.code;
    total += outcome.moved;
    *done = total;
    if (outcome.moved < want) break;  // the end of the data
  }
  return code::kOk;
}

// One write request: |count| bytes from |data| through |call|, called as
// call(const char* from, size_t want) with at most |piece| bytes a time. A
// call that stores part of its piece is followed by one for the rest, and
// that call's answer decides: a refusal for want of room, once some of the
// request is stored, ends the request short, as a single write on any
// system that fills up would; a device that refuses the very first byte
// reports the system's own code, as does any other refusal. A call that
// stores nothing and says nothing ends the request short too. *done is what
// was stored; ShortWriteCheck makes a short request a failure.
template <typename Call, typename Waiter = NoPauses>
[[nodiscard]] int32_t WriteRequest(Call&& call, const void* data, size_t count, size_t piece, size_t* done,
                                   Waiter&& waiter = Waiter{}) {
  const auto* from = static_cast<const char*>(data);
  size_t total = 0;
  *done = 0;
  NotReadyBound<std::remove_reference_t<Waiter>> not_ready(waiter);
  while (total < count) {
    const size_t want = count - total < piece ? count - total : piece;
    const CallOutcome outcome = call(from + total, want);
    if (not_ready.GiveUp(outcome)) return outcome.code;
    if (outcome.kind == CallOutcome::Kind::kInterrupted || outcome.kind == CallOutcome::Kind::kNotReady) continue;
    if (outcome.kind == CallOutcome::Kind::kNoRoom) return total > 0 ? code::kOk : outcome.code;
    if (outcome.kind == CallOutcome::Kind::kRefused) return outcome.code;
    if (outcome.moved == 0) break;
    total += outcome.moved;
    *done = total;
  }
  return code::kOk;
}

// The check after every write, the lump's and the console's alike: a
// refusal keeps its code, and a write that stored fewer bytes than asked
// fails with 101 ("Disk full"). The only place that code is made.
[[nodiscard]] constexpr int32_t ShortWriteCheck(int32_t result, size_t done, size_t count) {
  if (result != code::kOk) return result;
  return done == count ? code::kOk : code::kDiskFull;
}

// A write request whose caller needs no count, as for console text.
template <typename Call, typename Waiter = NoPauses>
[[nodiscard]] int32_t WriteWhole(Call&& call, const void* data, size_t count, Waiter&& waiter = Waiter{}) {
  size_t done = 0;
  const int32_t result = WriteRequest(call, data, count, count, &done, waiter);
  return ShortWriteCheck(result, done, count);
}

// A call that moves nothing but can be stopped by a signal (a wait): asked
// again after an interruption only; any refusal is its answer at once.
template <typename Call>
[[nodiscard]] int32_t Uninterrupted(Call&& call) {
  for (;;) {
    const CallOutcome outcome = call();
    if (outcome.kind != CallOutcome::Kind::kInterrupted) return outcome.code;
  }
}

}  // namespace lorvink

#endif  // LORVINK_TRANSFER_H_
