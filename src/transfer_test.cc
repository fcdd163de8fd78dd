#include "transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvink {
namespace {

// A system call that answers from a script, one outcome per call, moving
// bytes between the request and |device|. A script that runs out fails the
// test: the rules asked once too often.
struct ScriptedCall {
  std::vector<CallOutcome> script;
  std::vector<size_t> asked;  // what each call was asked to move
  std::string device;         // bytes written, or to be read from
  size_t next = 0;

  CallOutcome Answer(size_t want) {
    asked.push_back(want);
    if (next == script.size()) {
      ADD_FAILURE() << "call " << next + 1 << " was not expected";
      return CallOutcome::Refused(-1);
    }
    CallOutcome outcome = script[next++];
    if (outcome.kind == CallOutcome::Kind::kMoved && outcome.moved > want) {
      ADD_FAILURE() << "the script moves more than was asked";
    }
    return outcome;
  }
};

using Kind = CallOutcome::Kind;
CallOutcome Moved(size_t n) { return CallOutcome::Moved(n); }

// One request against a script: what it asks for, and what it must end in.
struct TransferCase {
  const char* name;
  size_t count;
  size_t limit;  // the piece size of a write, the per-call cap of a read
  std::vector<CallOutcome> script;
  int32_t result;
  size_t done;
  std::vector<size_t> asked;
};

TEST(WriteRequestTest, PartialTransfersGoOnAndTheAnswerToTheRestDecides) {
  const TransferCase cases[] = {
      {"one call", 10, 10, {Moved(10)}, 0, 10, {10}},
      {"in pieces", 10, 4, {Moved(4), Moved(4), Moved(2)}, 0, 10, {4, 4, 2}},
      {"partial writes, the last byte too", 10, 10, {Moved(3), Moved(1), Moved(5), Moved(1)}, 0, 10, {10, 7, 6, 1}},
      {"interrupted, then whole", 10, 10, {CallOutcome::Interrupted(), Moved(10)}, 0, 10, {10, 10}},
      {"part stored, no room for the rest: short", 10, 10, {Moved(6), CallOutcome::NoRoom(112)}, 0, 6, {10, 4}},
      {"over the file-size limit after a part", 10, 10, {Moved(4), CallOutcome::NoRoom(223)}, 0, 4, {10, 6}},
      {"a whole piece, then no room", 10, 4, {Moved(4), CallOutcome::NoRoom(112)}, 0, 4, {4, 4}},
      {"no room for the first byte", 10, 10, {CallOutcome::NoRoom(112)}, 112, 0, {10}},
      {"part stored, then another refusal", 10, 10, {Moved(6), CallOutcome::Refused(998)}, 998, 6, {10, 4}},
      {"refused at once", 10, 10, {CallOutcome::Refused(109)}, 109, 0, {10}},
      {"nothing stored and nothing said", 10, 10, {Moved(3), Moved(0)}, 0, 3, {10, 7}},
      {"nothing to write", 0, 10, {}, 0, 0, {}},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = std::string("0123456789").substr(0, c.count);
    ScriptedCall call{c.script, {}, {}, 0};
    size_t done = 99;
    const int32_t result = WriteRequest(
        [&call](const char* from, size_t want) {
          const CallOutcome outcome = call.Answer(want);
          if (outcome.kind == Kind::kMoved) call.device.append(from, outcome.moved);
          return outcome;
        },
        data.data(), c.count, c.limit, &done);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(call.asked, c.asked);
    EXPECT_EQ(call.device, data.substr(0, c.done)) << "every byte once, in order";
    EXPECT_EQ(call.next, call.script.size()) << "the whole script was used";
  }
}

TEST(ReadRequestTest, AShortCallIsTheEndOfTheData) {
  const TransferCase cases[] = {
      {"one call", 10, 10, {Moved(10)}, 0, 10, {10}},
      {"a pipe hands over part: the end", 10, 10, {Moved(4)}, 0, 4, {10}},
      {"the end of the file", 10, 10, {Moved(0)}, 0, 0, {10}},
      {"held to the cap, then the rest", 10, 4, {Moved(4), Moved(4), Moved(2)}, 0, 10, {4, 4, 2}},
      {"held to the cap, then short", 10, 4, {Moved(4), Moved(1)}, 0, 5, {4, 4}},
      {"interrupted, then whole", 10, 10, {CallOutcome::Interrupted(), Moved(10)}, 0, 10, {10, 10}},
      {"refused", 10, 10, {CallOutcome::Refused(1117)}, 1117, 0, {10}},
      {"refused after a capped call", 10, 4, {Moved(4), CallOutcome::Refused(1117)}, 1117, 4, {4, 4}},
      {"nothing to read", 0, 10, {}, 0, 0, {}},
  };
  const std::string source = "abcdefghij";
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCall call{c.script, {}, source, 0};
    size_t position = 0;
    std::string buffer(c.count, '#');
    size_t done = 99;
    const int32_t result = ReadRequest(
        [&call, &position](char* at, size_t want) {
          const CallOutcome outcome = call.Answer(want);
          if (outcome.kind == Kind::kMoved) {
            call.device.copy(at, outcome.moved, position);
            position += outcome.moved;
          }
          return outcome;
        },
        buffer.data(), c.count, c.limit, &done);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(call.asked, c.asked);
    EXPECT_EQ(buffer.substr(0, c.done), source.substr(0, c.done));
    EXPECT_EQ(call.next, call.script.size());
  }
}

TEST(WriteWholeTest, AWriteEndingShortIsDiskFull) {
  // (script, result): console text goes whole, or the line fails.
  const struct {
    std::vector<CallOutcome> script;
    int32_t result;
  } cases[] = {
      {{Moved(3), Moved(7)}, 0},
      {{Moved(3), Moved(0)}, 101},
      {{Moved(3), CallOutcome::NoRoom(112)}, 101},
      {{CallOutcome::NoRoom(112)}, 112},
      {{CallOutcome::Refused(109)}, 109},
  };
  const std::string data = "0123456789";
  for (const auto& c : cases) {
    ScriptedCall call{c.script, {}, {}, 0};
    EXPECT_EQ(WriteWhole([&call](const char*, size_t want) { return call.Answer(want); }, data.data(), data.size()),
              c.result);
  }
}

// A clock that moves only when told: by each pause, and by what each call
// costs, so a bound by time is tested without waiting.
struct FakeClock {
  uint64_t now = 1000;  // any start
  uint64_t per_call = 0;
  bool stopped = false;  // a clock that never moves: only the pauses count
  std::vector<uint32_t> pauses;
  uint64_t Milliseconds() { return stopped ? 0 : now; }
  void Pause(uint32_t milliseconds) {
    pauses.push_back(milliseconds);
    now += milliseconds;
  }
};

// A descriptor the system calls ready while it cannot move anything yet
// (EAGAIN, then a wait that returns at once): a request pauses, each pause
// twice the one before up to the longest, and asks again; it gives up with
// the answer's code once it has been told so for the bound's time with no
// byte moved, never spinning and never waiting for ever. Any progress
// starts the time again; an interruption does not.
TEST(NotReadyTest, AFileNotReadyForTooLongEndsTheRequest) {
  const uint64_t bound = kMostNotReadyMilliseconds;
  const struct {
    const char* name;
    // The file is not ready from each of these times (ms after the request
    // starts) until the next; ready otherwise, moving 4 bytes a call.
    std::vector<std::pair<uint64_t, uint64_t>> not_ready;
    uint64_t per_call;
    bool stopped_clock;
    bool interrupt_first;
    int32_t result;
    size_t done;
  } cases[] = {
      {"not ready at first, briefly", {{0, 10}}, 0, false, false, 0, 8},
      {"not ready for just under the bound", {{0, bound - 300}}, 0, false, false, 0, 8},
      {"never ready", {{0, ~uint64_t{0}}}, 0, false, false, 170, 0},
      {"never ready, and an interruption before it", {{0, ~uint64_t{0}}}, 0, false, true, 170, 0},
      {"never ready after a part", {{1, ~uint64_t{0}}}, 0, false, false, 170, 4},
      {"progress starts the time again", {{0, bound - 300}, {bound, 2 * bound - 300}}, 0, false, false, 0, 8},
      {"never ready, calls that take 2 s each", {{0, ~uint64_t{0}}}, 2000, false, false, 170, 0},
      {"never ready, a clock that does not move", {{0, ~uint64_t{0}}}, 0, true, false, 170, 0},
  };
  const std::string source = "abcdefgh";
  for (const auto& c : cases) {
    for (const bool reading : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reading ? ", read" : ", write"));
      FakeClock clock;
      clock.per_call = c.per_call;
      clock.stopped = c.stopped_clock;
      const uint64_t start = clock.now;
      size_t calls = 0;
      size_t moved = 0;
      bool interrupted = false;
      // What the file answers at the clock's time: 4 bytes a call where it
      // is ready. Of the two 4-byte pieces, the first goes at once in the
      // "after a part" case, whose first not-ready time is 1 ms in.
      const auto answer = [&](size_t want) {
        ++calls;
        const uint64_t at = clock.now - start;
        clock.now += c.per_call;
        if (c.interrupt_first && !interrupted) {
          interrupted = true;
          return CallOutcome::Interrupted();
        }
        for (const auto& [from, to] : c.not_ready) {
          if (at >= from && at < to) return CallOutcome::NotReady(170);
        }
        const size_t n = want < 4 ? want : 4;
        moved += n;
        clock.now += n == 4 && moved == 4 ? 1 : 0;  // the first piece moves the clock past 0
        return Moved(n);
      };
      std::string buffer(source.size(), '#');
      size_t done = 99;
      int32_t result = -1;
      if (reading) {
        result = ReadRequest(
            [&](char* at, size_t want) {
              const CallOutcome outcome = answer(want);
              if (outcome.kind == Kind::kMoved) source.copy(at, outcome.moved, moved - outcome.moved);
              return outcome;
            },
            buffer.data(), source.size(), 4, &done, clock);
      } else {
        result = WriteRequest([&](const char*, size_t want) { return answer(want); }, source.data(), source.size(),
                              4, &done, clock);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(done, c.done);
      if (reading) {
        EXPECT_EQ(buffer.substr(0, done), source.substr(0, done));
      }
      // Never a call without a pause before it, once not ready; pauses that
      // double from the first up to the longest; a wait of about the bound.
      uint64_t paused = 0;
      uint32_t expected_pause = kFirstPauseMilliseconds;
      for (const uint32_t pause : clock.pauses) {
        paused += pause;
        if (pause == kFirstPauseMilliseconds) expected_pause = kFirstPauseMilliseconds;  // the time started again
        EXPECT_EQ(pause, expected_pause);
        expected_pause = expected_pause * 2 < kLongestPauseMilliseconds ? expected_pause * 2 : kLongestPauseMilliseconds;
      }
      EXPECT_LE(calls, clock.pauses.size() + 3 + (c.interrupt_first ? 1 : 0)) << "a call without a pause before it";
      if (c.result != 0) {
        const uint64_t waited = c.stopped_clock ? paused : clock.now - start;
        EXPECT_GE(waited, bound);
        EXPECT_LT(waited, bound + kLongestPauseMilliseconds + 2 * c.per_call + 2);
      }
    }
  }
}

TEST(UninterruptedTest, AskedAgainOnlyAfterAnInterruption) {
  // A wait that a signal stops twice and that then ends one way or another.
  // A refusal other than the interruption is the answer, never a reason to
  // wait again: the script's last outcome would let a loop end without it.
  const struct {
    const char* name;
    std::vector<CallOutcome> script;
    int32_t result;
    size_t calls;
  } cases[] = {
      {"done", {Moved(0)}, 0, 1},
      {"interrupted, then done", {CallOutcome::Interrupted(), CallOutcome::Interrupted(), Moved(0)}, 0, 3},
      {"interrupted, then refused", {CallOutcome::Interrupted(), CallOutcome::Refused(87), Moved(0)}, 87, 2},
      {"refused at once", {CallOutcome::Refused(8), Moved(0)}, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCall call{c.script, {}, {}, 0};
    EXPECT_EQ(Uninterrupted([&call] { return call.Answer(0); }), c.result);
    EXPECT_EQ(call.next, c.calls);
  }
}

}  // namespace
}  // namespace lorvink
