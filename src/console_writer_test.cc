/*
 * Tests ConsoleWriter against a TestPlatform that logs each call, records the size of each
 * standard-output write and its bytes, and can be set to fail a call with a chosen code. Each test
 * checks how buffering splits the output into writes, and what a failed open or write leaves
 * behind.
 */
#include "console_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_platform.h"

namespace lorvink {
namespace {

TEST(ConsoleWriterTest, StandardOutputIsTouchedOnlyByTheFirstWrite) {
  TestPlatform platform;
  ConsoleWriter out(platform);
  EXPECT_TRUE(platform.log.empty());
  EXPECT_EQ(out.WriteLine("a"), 0);
  EXPECT_EQ(out.WriteLine("b"), 0);
  EXPECT_EQ(platform.log, std::vector<std::string>{"open-stdout"});
}

TEST(ConsoleWriterTest, FileOrPipeGetsFullBuffersThenTheRestAtExit) {
  TestPlatform platform;
  ConsoleWriter out(platform);
  const std::string line(50, 'x');
  // Each line is 50 bytes plus CR LF, so 260 bytes make two full buffers, flushed as they fill,
  // and 4 bytes remain until the flush at exit.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(out.WriteLine(line), 0);  // 5 * 52 = 260 bytes
  EXPECT_EQ(platform.stdout_writes, (std::vector<size_t>{128, 128}));
  out.FlushAtExit();
  EXPECT_EQ(platform.stdout_writes, (std::vector<size_t>{128, 128, 4}));
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += line + "\r\n";
  EXPECT_EQ(platform.stdout_bytes, expected);
}

TEST(ConsoleWriterTest, ExactlyFullBufferGoesAtOnce) {
  TestPlatform platform;
  ConsoleWriter out(platform);
  // 126 bytes plus CR LF fill the buffer exactly, so Put flushes it inside the line and nothing is
  // left.
  ASSERT_EQ(out.WriteLine(std::string(126, 'y')), 0);
  EXPECT_EQ(platform.stdout_writes, std::vector<size_t>{128});
  out.FlushAtExit();
  EXPECT_EQ(platform.stdout_writes, std::vector<size_t>{128}) << "nothing left for the end";
}

TEST(ConsoleWriterTest, CharacterDeviceGetsEveryLineAtItsEnd) {
  TestPlatform platform;
  platform.stdout_is_character_device = true;
  ConsoleWriter out(platform);
  ASSERT_EQ(out.WriteLine("one"), 0);
  ASSERT_EQ(out.WriteLine(std::string(200, 'z')), 0);
  // "one" plus CR LF goes out as 5 bytes at its line end; the 202-byte line flushes a full 128
  // when the buffer fills, then the other 74 at its end.
  EXPECT_EQ(platform.stdout_writes, (std::vector<size_t>{5, 128, 74}));
}

TEST(ConsoleWriterTest, RefusedBytesAreDroppedNotRepeated) {
  // A refusal of the flush that a full buffer makes fails the line at once,
  // whether or not the line's end would flush again (a terminal) or not (a
  // file or pipe).
  for (const bool character_device : {true, false}) {
    SCOPED_TRACE(character_device ? "character device" : "file or pipe");
    TestPlatform platform;
    platform.stdout_is_character_device = character_device;
    ConsoleWriter out(platform);
    platform.fail["write-stdout"] = 112;
    // The refused 128 bytes are discarded along with the other 172 bytes of the line and its CR
    // LF, so none of them reaches the output.
    EXPECT_EQ(out.WriteLine(std::string(300, 'a')), 112);  // fails at the first full buffer
    platform.fail.clear();
    EXPECT_EQ(out.WriteLine("next"), 0);
    out.FlushAtExit();
    EXPECT_EQ(platform.stdout_bytes, "next\r\n");
  }
}

TEST(ConsoleWriterTest, UnopenableOutputFailsEveryLine) {
  TestPlatform platform;
  platform.fail["open-stdout"] = 6;
  ConsoleWriter out(platform);
  // The open is tried again for each line, and each attempt returns the injected code.
  EXPECT_EQ(out.WriteLine("a"), 6);
  EXPECT_EQ(out.WriteLine("b"), 6);
  out.FlushAtExit();
  EXPECT_EQ(platform.stdout_bytes, "");
}

}  // namespace
}  // namespace lorvink
