/*
 * Tests for the tool's run against a fake platform that keeps files in memory, logs each system
 * call, and can refuse chosen calls. RunDump is checked for its console text, its output file and
 * the order of its calls on success. It is then checked for the step, kind and code it reports
 * when each step fails. RunTool is checked for the failure report it writes, its module name and
 * its exit status.
 */
#include "dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_platform.h"

namespace lorvink {
namespace {

// Little-endian two's complement, as the header is read: -1 gives four 0xFF bytes, and 30 gives
// 0x1E followed by three zeros.
std::string Int32Bytes(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return bytes;
}

// A BSP file: the header with the entities entry, then |body|.
std::string BspFile(int32_t version, int32_t offset, int32_t length, const std::string& body) {
  // The version, entities offset and entities length fill the first 12 bytes, and zeros pad the
  // header to 124 bytes, so an offset of 124 points just past the header.
  std::string file = Int32Bytes(version) + Int32Bytes(offset) + Int32Bytes(length);
  file.resize(124, '\0');
  return file + body;
}

const std::string kLump = "{\n\"classname\" \"world\"\n}\n";

// Each Dump gets a fresh ConsoleWriter and flushes it afterwards, so stdout_bytes also holds lines
// that were still buffered when RunDump returned.
struct DumpRun {
  TestPlatform platform;
  DumpResult result;
  void Dump(const char* argument) {
    ConsoleWriter out(platform);
    result = RunDump(argument, platform, out);
    out.FlushAtExit();
  }
};

TEST(DumpTest, CopiesTheLumpInStepOrder) {
  // A lump of some size, and one of a single byte, the smallest that gets
  // a buffer, a read and a write.
  for (const std::string& lump : {kLump, std::string("\x7f")}) {
    SCOPED_TRACE(lump.size());
    DumpRun run;
    // Offset 130 is 124 plus the six filler bytes, and "tail" follows the lump, so only exactly
    // length bytes from the offset may reach the .txt file.
    run.platform.files["maps/e1m1.bsp"] = BspFile(29, 130, static_cast<int32_t>(lump.size()), "xxxxxx" + lump + "tail");
    run.Dump("maps/e1m1.bsp");
    ASSERT_FALSE(run.result.failed);
    const std::string n = std::to_string(lump.size());
    EXPECT_EQ(run.platform.stdout_bytes, "Entities lump, size: " + n + " offset: 130\r\n");
    EXPECT_EQ(run.platform.files["maps/e1m1.txt"], lump);
    const std::vector<std::string> expected = {
        "open maps/e1m1.bsp", "read 124",   "open-stdout",         "allocate " + n,
        "seek 130",           "read " + n,  "close maps/e1m1.bsp", "create maps/e1m1.txt",
        "write " + n,         "close maps/e1m1.txt", "release"};
    // The console is opened only after the header is read, the buffer is allocated before the
    // seek, and the input is closed before the output is created.
    EXPECT_EQ(run.platform.log, expected);
    EXPECT_TRUE(run.platform.open_files.empty());
    EXPECT_TRUE(run.platform.blocks_held.empty());
  }
}

TEST(DumpTest, WritesTheLumpFromWhereTheReadPutIt) {
  DumpRun run;
  // With lump_elsewhere set, the output still equals the lump, so the write must use the bytes
  // where the read left them.
  run.platform.lump_elsewhere = true;
  run.platform.files["m.bsp"] = BspFile(29, 124, static_cast<int32_t>(kLump.size()), kLump);
  run.Dump("m.bsp");
  ASSERT_FALSE(run.result.failed);
  EXPECT_EQ(run.platform.files["m.txt"], kLump);
}

TEST(DumpTest, UsageWithoutArgument) {
  // A null and an empty argument both print the usage and touch no file; opening standard output
  // is the only logged call.
  for (const char* argument : {static_cast<const char*>(nullptr), ""}) {
    DumpRun run;
    run.Dump(argument);
    EXPECT_FALSE(run.result.failed);
    EXPECT_EQ(run.platform.stdout_bytes,
              "Usage:\r\nlorvink \"bspfilename\"\r\nDumps the entities of a bsp file to a text file\r\n");
    EXPECT_EQ(run.platform.log, std::vector<std::string>{"open-stdout"});
  }
}

// A wrong version is not a failure: it prints one line, creates no output and leaves the input
// open. 0x1D000000 is 29 in the top byte, so the version must be read low byte first.
TEST(DumpTest, OtherVersionsAreReportedAndLeftAlone) {
  const struct {
    int32_t version;
    const char* line;
  } cases[] = {
      {30, "Wrong bsp version, expected 29 found 30\r\n"},
      {-1, "Wrong bsp version, expected 29 found -1\r\n"},
      {INT32_MIN, "Wrong bsp version, expected 29 found -2147483648\r\n"},
      {0, "Wrong bsp version, expected 29 found 0\r\n"},
      {0x1D000000, "Wrong bsp version, expected 29 found 486539264\r\n"},
  };
  for (const auto& c : cases) {
    DumpRun run;
    run.platform.files["m.bsp"] = BspFile(c.version, 124, 4, "abcd");
    run.Dump("m.bsp");
    EXPECT_FALSE(run.result.failed);
    EXPECT_EQ(run.platform.stdout_bytes, c.line);
    EXPECT_EQ(run.platform.files.count("m.txt"), 0u);
    EXPECT_EQ(run.platform.open_files.size(), 1u) << "the input stays open for the process end";
  }
}

// A zero length still creates the output and truncates it, but it allocates nothing and writes
// nothing.
TEST(DumpTest, EmptyLumpEmptiesAnExistingOutput) {
  DumpRun run;
  run.platform.files["m.bsp"] = BspFile(29, 124, 0, "");
  run.platform.files["m.txt"] = "old contents";
  run.Dump("m.bsp");
  ASSERT_FALSE(run.result.failed);
  EXPECT_EQ(run.platform.stdout_bytes, "Entities lump, size: 0 offset: 124\r\n");
  EXPECT_EQ(run.platform.files["m.txt"], "");
  for (const std::string& entry : run.platform.log) {
    EXPECT_NE(entry.rfind("allocate", 0), 0u) << "no buffer for an empty lump";
    EXPECT_NE(entry.rfind("write", 0), 0u) << "nothing to write";
  }
}

// fail maps an operation name to the code that every call of it returns, and refuse_memory makes
// the allocation fail.
struct FailureCase {
  const char* name;
  std::string file;                 // contents of m.bsp
  std::vector<std::pair<std::string, int32_t>> fail;
  bool refuse_memory;
  Step step;
  FailureKind kind;
  int32_t code;
  const char* console;              // what was written before the failure
};

TEST(DumpTest, EachStepFailsWithItsCode) {
  const std::string good = BspFile(29, 124, 4, "abcd");
  const char* size_line = "Entities lump, size: 4 offset: 124\r\n";
  const FailureCase cases[] = {
      {"open refused", good, {{"open", 32}}, false, Step::kOpenInput, FailureKind::kInOutError, 32, ""},
      {"header read error", good, {{"read", 23}}, false, Step::kReadHeader, FailureKind::kInOutError, 23, ""},
      {"short header", std::string(123, '\x1D'), {}, false, Step::kReadHeader, FailureKind::kInOutError, 100, ""},
      {"empty file", "", {}, false, Step::kReadHeader, FailureKind::kInOutError, 100, ""},
      {"size line refused", good, {{"write-stdout", 112}}, false, Step::kSizeLine, FailureKind::kInOutError, 112, ""},
      {"console unusable", good, {{"open-stdout", 6}}, false, Step::kSizeLine, FailureKind::kInOutError, 6, ""},
      {"version line refused", BspFile(30, 0, 0, ""), {{"write-stdout", 109}}, false, Step::kVersionLine, FailureKind::kInOutError, 109, ""},
      {"negative length", BspFile(29, 124, -1, "abcd"), {}, false, Step::kAllocateLump, FailureKind::kInOutError, 100, "Entities lump, size: -1 offset: 124\r\n"},
      {"no memory", good, {}, true, Step::kAllocateLump, FailureKind::kOutOfMemory, 0, size_line},
      {"negative offset", BspFile(29, -5, 4, "abcd"), {}, false, Step::kSeekLump, FailureKind::kInOutError, 131, "Entities lump, size: 4 offset: -5\r\n"},
      {"seek refused", good, {{"seek", 1}}, false, Step::kSeekLump, FailureKind::kInOutError, 1, size_line},
      {"lump past the end", BspFile(29, 124, 5, "abcd"), {}, false, Step::kReadLump, FailureKind::kInOutError, 100, "Entities lump, size: 5 offset: 124\r\n"},
      {"offset past the end", BspFile(29, 4000, 4, "abcd"), {}, false, Step::kReadLump, FailureKind::kInOutError, 100, "Entities lump, size: 4 offset: 4000\r\n"},
      {"close input refused", good, {{"close m.bsp", 1117}}, false, Step::kCloseInput, FailureKind::kInOutError, 1117, size_line},
      {"create refused", good, {{"create", 5}}, false, Step::kCreateOutput, FailureKind::kInOutError, 5, size_line},
      {"write refused", good, {{"write", 112}}, false, Step::kWriteLump, FailureKind::kInOutError, 112, size_line},
      {"short write", good, {{"write-room", 3}}, false, Step::kWriteLump, FailureKind::kInOutError, 101, size_line},
      {"close output refused", good, {{"close m.txt", 1117}}, false, Step::kCloseOutput, FailureKind::kInOutError, 1117, size_line},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRun run;
    // On a character device each line reaches the fake at its end, so stdout_bytes shows only the
    // lines that were accepted before the failure.
    run.platform.stdout_is_character_device = true;  // lines reach the system at once
    run.platform.files["m.bsp"] = c.file;
    for (const auto& [operation, code] : c.fail) run.platform.fail[operation] = code;
    run.platform.refuse_memory = c.refuse_memory;
    run.Dump("m.bsp");
    ASSERT_TRUE(run.result.failed);
    EXPECT_EQ(run.result.failure.step, c.step);
    EXPECT_EQ(run.result.failure.kind, c.kind);
    // Out-of-memory failures carry no code worth comparing, so only I/O errors check it.
    if (c.kind == FailureKind::kInOutError) {
      EXPECT_EQ(run.result.failure.code, c.code);
    }
    EXPECT_EQ(run.platform.stdout_bytes, c.console);
    EXPECT_EQ(run.platform.files["m.bsp"], c.file) << "the input is never changed";
    // Relies on Step values being ordered as the run takes them.
    if (c.step < Step::kCreateOutput) {
      EXPECT_EQ(run.platform.files.count("m.txt"), 0u) << "no output before the create step";
    }
    // A negative length fails at the allocate step without ever calling allocate.
    if (c.step == Step::kAllocateLump && c.kind == FailureKind::kInOutError) {
      for (const std::string& entry : run.platform.log) EXPECT_NE(entry.rfind("allocate", 0), 0u);
    }
  }
}

// fail_nth refuses only the given call: the second read is the lump read, so a good header still
// gets through and its size line is printed.
TEST(DumpTest, ARefusalOfOneCallIsReportedAtItsStep) {
  // Operations that work until the n-th call: the report names the step
  // and the system's code, not what a later check would make of it.
  const std::string good = BspFile(29, 124, 4, "abcd");
  const char* size_line = "Entities lump, size: 4 offset: 124\r\n";
  const struct {
    const char* name;
    const char* operation;
    int call;
    int32_t code;
    Step step;
    const char* console;
  } cases[] = {
      {"lump read refused after a good header", "read", 2, 1117, Step::kReadLump, size_line},
      {"header read refused", "read", 1, 23, Step::kReadHeader, ""},
      {"only the size line refused", "write-stdout", 1, 112, Step::kSizeLine, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRun run;
    run.platform.stdout_is_character_device = true;
    run.platform.files["m.bsp"] = good;
    // The pair holds the number of the call to refuse and the code to return for it.
    run.platform.fail_nth[c.operation] = {c.call, c.code};
    run.Dump("m.bsp");
    ASSERT_TRUE(run.result.failed);
    EXPECT_EQ(run.result.failure.step, c.step);
    EXPECT_EQ(run.result.failure.kind, FailureKind::kInOutError);
    EXPECT_EQ(run.result.failure.code, c.code);
    EXPECT_EQ(run.platform.stdout_bytes, c.console);
    EXPECT_EQ(run.platform.files.count("m.txt"), 0u);
  }
}

// Where no_file_index is set, every file reports the same index, so identity alone cannot tell
// input from output.
TEST(DumpTest, ShareWithoutFileIndexTellsFilesApartByTheirResolvedPaths) {
  // Every file there has index 0: identities alone would call any existing
  // output "the input" and refuse it.
  const std::string file = BspFile(29, 124, 4, "abcd");
  {
    DumpRun run;
    run.platform.no_file_index = true;
    run.platform.files["m.bsp"] = file;
    run.platform.files["m.txt"] = "from an earlier run";
    // An m.txt left by an earlier run is replaced, not mistaken for the input.
    run.Dump("m.bsp");
    EXPECT_FALSE(run.result.failed);
    EXPECT_EQ(run.platform.files["m.txt"], "abcd");
  }
  {
    DumpRun run;
    run.platform.no_file_index = true;
    run.platform.files["map.txt"] = file;
    // map.txt maps to itself as output, so creating it is refused with access denied and the input
    // stays intact.
    run.Dump("map.txt");
    ASSERT_TRUE(run.result.failed);
    EXPECT_EQ(run.result.failure.step, Step::kCreateOutput);
    EXPECT_EQ(run.result.failure.code, code::kAccessDenied);
    EXPECT_EQ(run.platform.files["map.txt"], file);
  }
}

TEST(DumpTest, AnOutputOfTheMapsSizeAndHeaderIsTakenForTheMap) {
  // Where numbers cannot tell (the layer gathers the first bytes, the run
  // hands over the header it read): the map under another name, seen as
  // another file, is refused and left as it is; anything else is replaced.
  const std::string map = BspFile(29, 124, 4, "abcd") + "rest of the map";
  // Changing byte 123, the last header byte, gives the same size but another header; changing the
  // last byte gives the same header but another body.
  std::string other_header = map;
  other_header[123] = 'x';
  std::string other_body = map;
  other_body.back() = 'x';
  // Offset 0 and length 124 make the lump the header itself, so its dump is byte for byte the map.
  const std::string whole = BspFile(29, 0, 124, "");  // a lump that is the whole file
  const struct {
    const char* name;
    std::string map;
    std::string existing;
    bool refused;
  } cases[] = {
      {"a copy of the map", map, map, true},
      {"the map's header, other bytes after it", map, other_body, true},
      {"the map's size, another header", map, other_header, false},
      {"an earlier dump", map, "abcd", false},
      {"a lump that is the whole map: its earlier dump is the map's copy", whole, whole, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRun run;
    run.platform.files["m.bsp"] = c.map;
    run.platform.files["m.txt"] = c.existing;
    run.Dump("m.bsp");
    EXPECT_EQ(run.platform.files["m.bsp"], c.map);
    if (c.refused) {
      ASSERT_TRUE(run.result.failed);
      EXPECT_EQ(run.result.failure.step, Step::kCreateOutput);
      EXPECT_EQ(run.result.failure.code, code::kAccessDenied);
      EXPECT_EQ(run.platform.files["m.txt"], c.existing);
    } else {
      EXPECT_FALSE(run.result.failed);
      // For the first map, bytes 124 to 127 are "abcd", the lump a correct dump contains.
      EXPECT_EQ(run.platform.files["m.txt"], c.map.substr(124, 4));
    }
  }
}

TEST(DumpTest, TheLongestNameIsDumpedWholeAndALongerOneRefusedNotCut) {
  // Names with no extension, which no system here opens but the fake does:
  // the longest the tool takes gets its whole name and .txt, and one byte
  // more does not fit, where no shortened name may be created instead.
  for (const size_t length : {kMaxPath, kMaxPath + 1}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'm');
    DumpRun run;
    run.platform.files[name] = BspFile(29, 124, 4, "abcd");
    run.Dump(name.c_str());
    if (length == kMaxPath) {
      ASSERT_FALSE(run.result.failed);
      EXPECT_EQ(run.platform.files.size(), 2u);
      EXPECT_EQ(run.platform.files[name + ".txt"], "abcd");
      continue;
    }
    ASSERT_TRUE(run.result.failed);
    EXPECT_EQ(run.result.failure.step, Step::kDeriveOutputPath);
    EXPECT_EQ(run.result.failure.code, code::kPathNotFound);
    EXPECT_EQ(run.platform.files.size(), 1u) << "nothing created";
    for (const std::string& entry : run.platform.log) EXPECT_NE(entry.rfind("create", 0), 0u);
  }
}

TEST(DumpTest, TxtInputIsNeverReplacedByItsLump) {
  DumpRun run;
  const std::string file = BspFile(29, 124, 4, "abcd");
  run.platform.files["map.txt"] = file;
  run.Dump("map.txt");
  ASSERT_TRUE(run.result.failed);
  EXPECT_EQ(run.result.failure.step, Step::kCreateOutput);
  // Code 5 is code::kAccessDenied: the output path would be the input itself.
  EXPECT_EQ(run.result.failure.code, 5);
  EXPECT_EQ(run.platform.files["map.txt"], file);
}

TEST(DumpTest, LocationsIdentifyTheStep) {
  // Two failures at one step share a location; different steps differ.
  auto failure_at = [](const std::string& file, const char* operation) {
    DumpRun run;
    run.platform.files["m.bsp"] = file;
    if (operation) run.platform.fail[operation] = 5;
    run.Dump("m.bsp");
    EXPECT_TRUE(run.result.failed);
    return run.result.failure.address;
  };
  const std::string good = BspFile(29, 124, 4, "abcd");
  // Files shorter than the 124-byte header fail at the same spot, whatever their contents.
  const uintptr_t short_header = failure_at("short", nullptr);
  EXPECT_EQ(short_header, failure_at("also short", nullptr));
  // A length of 9 with only four bytes after the header makes the lump read run short, a different
  // spot from the short header.
  const uintptr_t short_lump = failure_at(BspFile(29, 124, 9, "abcd"), nullptr);
  const uintptr_t open = failure_at(good, "open");
  const uintptr_t create = failure_at(good, "create");
  const uintptr_t header_error = failure_at(good, "read");
  EXPECT_NE(short_header, short_lump);
  EXPECT_NE(short_header, header_error);
  EXPECT_NE(open, create);
  EXPECT_NE(open, short_header);
}

TEST(RunToolTest, FailureEndsInTheReportAndStatusOne) {
  TestPlatform platform;
  platform.files["m.bsp"] = BspFile(29, 124, 9, "abcd");
  EXPECT_EQ(RunTool("m.bsp", platform), 1);
  const std::string& out = platform.stdout_bytes;
  // The report reads "Exception EInOutError in module" and the module name, then "at", eight hex
  // digits and ".\n", then the message and "\r\n".
  const std::string first = "Entities lump, size: 9 offset: 124\r\nException EInOutError in module lorvink at ";
  ASSERT_EQ(out.substr(0, first.size()), first);
  // The test platform puts the image base 0x1234 below every address.
  EXPECT_EQ(out.substr(first.size()), "00001234.\nRead beyond end of file.\r\n");
}

TEST(RunToolTest, ConsoleRefusingOneUsageLineEndsTheRunThere) {
  // A terminal, so each line goes to the system at its end: line n is
  // refused, the report after it is taken, and no later usage line comes.
  const std::string lines[] = {"Usage:\r\n", "lorvink \"bspfilename\"\r\n",
                               "Dumps the entities of a bsp file to a text file\r\n"};
  for (int refused = 1; refused <= 3; ++refused) {
    SCOPED_TRACE("line " + std::to_string(refused) + " refused");
    TestPlatform platform;
    platform.stdout_is_character_device = true;
    platform.fail_nth["write-stdout"] = {refused, 112};
    EXPECT_EQ(RunTool(nullptr, platform), 1);
    std::string before;
    for (int i = 1; i < refused; ++i) before += lines[i - 1];
    const std::string first = before + "Exception EInOutError in module lorvink at ";
    ASSERT_EQ(platform.stdout_bytes.substr(0, first.size()), first);
    // The added 8 skips the location's eight hex digits.
    EXPECT_EQ(platform.stdout_bytes.substr(first.size() + 8), ".\nI/O error 112.\r\n");
  }
}

TEST(RunToolTest, ModuleNameEndsAtTheFirstZero) {
  // A path that fills the 261-character buffer comes back cut, with the
  // terminating zero counted in: the name is what precedes it.
  TestPlatform platform;
  // Three characters, 252 'd', a backslash and "lorv" make 260 characters. The zero after them
  // ends the name, and "junk" must never be printed.
  platform.module_path = "C:\\" + std::string(252, 'd') + "\\lorv";
  ASSERT_EQ(platform.module_path.size(), 260u);
  platform.module_path += std::string("\0", 1) + "junk";
  EXPECT_EQ(RunTool("missing.bsp", platform), 1);
  const std::string& out = platform.stdout_bytes;
  EXPECT_EQ(out.find('\0'), std::string::npos);
  EXPECT_EQ(out.substr(0, 40), "Exception EInOutError in module lorv at ");
  // Offset 48 is the 40-character prefix plus the eight hex digits; missing.bsp is absent, hence
  // "File not found."
  EXPECT_EQ(out.substr(48), ".\nFile not found.\r\n");
}

TEST(RunToolTest, UnwritableReportStillEndsWithStatusOne) {
  TestPlatform platform;
  // With standard output unusable the report cannot be written, yet the status is still 1 and no
  // output file appears.
  platform.fail["open-stdout"] = 6;
  platform.files["m.bsp"] = BspFile(29, 124, 4, "abcd");
  EXPECT_EQ(RunTool("m.bsp", platform), 1);
  EXPECT_EQ(platform.stdout_bytes, "");
  EXPECT_EQ(platform.files.count("m.txt"), 0u);
}

TEST(RunToolTest, SuccessAndUsageEndWithStatusZero) {
  TestPlatform platform;
  EXPECT_EQ(RunTool(nullptr, platform), 0);
  platform.files["m.bsp"] = BspFile(29, 124, 4, "abcd");
  EXPECT_EQ(RunTool("m.bsp", platform), 0);
  EXPECT_EQ(platform.files["m.txt"], "abcd");
}

TEST(RunToolTest, LastFlushFailureDoesNotChangeTheStatus) {
  TestPlatform platform;  // not a character device: lines wait for the end
  // Off a character device the lines wait for the last flush; its refusal with 109 comes after the
  // dump succeeded and leaves the status 0.
  platform.fail["write-stdout"] = 109;
  platform.files["m.bsp"] = BspFile(29, 124, 4, "abcd");
  EXPECT_EQ(RunTool("m.bsp", platform), 0);
  EXPECT_EQ(platform.files["m.txt"], "abcd");
}

}  // namespace
}  // namespace lorvink
