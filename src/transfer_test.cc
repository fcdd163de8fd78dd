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

// A descriptor the system calls ready while it cannot move anything yet
// (EAGAIN, then a wait that returns at once): a request asks again, and
// gives up with the answer's code only after too many such answers in a
// row, never spinning for ever. Any progress starts the count again.
TEST(NotReadyTest, TooManyAnswersInARowEndTheRequest) {
  const CallOutcome not_ready = CallOutcome::NotReady(170);
  const auto times = [](size_t n, CallOutcome outcome) { return std::vector<CallOutcome>(n, outcome); };
  const auto then = [](std::vector<CallOutcome> a, const std::vector<CallOutcome>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const size_t most = kMostNotReadyInARow;
  const struct {
    const char* name;
    std::vector<CallOutcome> script;
    int32_t result;
    size_t done;
  } cases[] = {
      {"not ready once, then whole", {not_ready, Moved(4), Moved(4)}, 0, 8},
      {"one short of too many, then whole", then(times(most - 1, not_ready), {Moved(4), Moved(4)}), 0, 8},
      {"never ready", times(most, not_ready), 170, 0},
      {"progress starts the count again",
       then(then(times(most - 1, not_ready), {Moved(4)}), then(times(most - 1, not_ready), {Moved(4)})), 0, 8},
      {"too many after some progress", then({Moved(4)}, times(most, not_ready)), 170, 4},
      {"interruptions between do not reset the count",
       then(then(times(most - 1, not_ready), {CallOutcome::Interrupted()}), {not_ready}), 170, 0},
  };
  const std::string source = "abcdefgh";
  for (const auto& c : cases) {
    for (const bool reading : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reading ? ", read" : ", write"));
      ScriptedCall call{c.script, {}, reading ? source : std::string(), 0};
      std::string buffer(source.size(), '#');
      size_t done = 99;
      int32_t result = -1;
      if (reading) {
        // A call held to the cap of 4 asks again, so the read goes on
        // after its first piece.
        size_t position = 0;
        result = ReadRequest(
            [&call, &position](char* at, size_t want) {
              const CallOutcome outcome = call.Answer(want);
              if (outcome.kind == Kind::kMoved) {
                call.device.copy(at, outcome.moved, position);
                position += outcome.moved;
              }
              return outcome;
            },
            buffer.data(), source.size(), 4, &done);
      } else {
        result = WriteRequest([&call](const char*, size_t want) { return call.Answer(want); }, source.data(),
                              source.size(), 4, &done);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(done, c.done);
      EXPECT_EQ(call.next, call.script.size()) << "asked " << call.next << " times";
      if (reading) {
        EXPECT_EQ(buffer.substr(0, done), source.substr(0, done));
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
