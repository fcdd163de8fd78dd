#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace lorvink {
namespace {

// Argument |index| through a buffer one byte longer than the line, which
// always holds it.
std::string Argument(std::string_view line, int index) {
  std::string buffer(line.size() + 1, 'X');
  const size_t length = WindowsArgument(line, index, buffer.data(), buffer.size());
  EXPECT_LT(length, buffer.size());
  EXPECT_EQ(buffer[length], '\0') << "terminated";
  return buffer.substr(0, length);
}

struct SplitCase {
  const char* line;
  const char* argument1;
};

TEST(WindowsArgumentTest, Argument1) {
  const SplitCase cases[] = {
      {"lorvink", ""},
      {"lorvink   ", ""},
      {"lorvink \"\"", ""},
      {"lorvink \"\" \"\"  \"\"", ""},
      {"lorvink maps\\e1m1.bsp", "maps\\e1m1.bsp"},
      {"lorvink \"\" maps\\e1m1.bsp", "maps\\e1m1.bsp"},
      {"lorvink \"\"maps\\e1m1.bsp", "maps\\e1m1.bsp"},
      {"lorvink maps\\\"e1 m1\".bsp", "maps\\e1 m1.bsp"},
      {"lorvink \"c:\\my maps\\a.bsp\" ignored", "c:\\my maps\\a.bsp"},
      {"lorvink \"open run to the end", "open run to the end"},
      {"lorvink a\"\"b", "ab"},              // an empty run inside an argument
      {"lorvink \"\"\"a b\"", "a b"},        // pair skipped, then a quoted run
      {"lorvink \\\"a b\\\"", "\\a b\\"},    // no escapes: backslash is literal
      {"lorvink\tfirst\x01second", "first"},  // 1..32 all separate
      {"lorvink \x7f\xe4", "\x7f\xe4"},       // bytes above 32 belong to the argument
      {"lorvink first second", "first"},
      {"\"c:\\program files\\lorvink.exe\" map.bsp", "map.bsp"},
      {"\"\" lorvink map.bsp", "map.bsp"},  // the name is split by the same rules
      {"lorvink", ""},
      {"", ""},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Argument(c.line, 1), c.argument1) << "line: " << c.line;
  }
}

TEST(WindowsArgumentTest, ProgramNameAndLaterArguments) {
  EXPECT_EQ(Argument("\"c:\\a b\\lorvink.exe\" x", 0), "c:\\a b\\lorvink.exe");
  EXPECT_EQ(Argument("lorvink x \"\" y", 2), "y");
  EXPECT_EQ(Argument("lorvink x", 2), "");
}

TEST(WindowsArgumentTest, NulEndsTheLine) {
  const std::string_view line("lorvink\0map.bsp", 15);
  EXPECT_EQ(Argument(line, 1), "");
  const std::string_view cut("lorvink ma\0p.bsp", 16);
  EXPECT_EQ(Argument(cut, 1), "ma");
}

TEST(WindowsArgumentTest, BufferTooSmallHoldsWhatFitsAndSaysTheWholeLength) {
  // (capacity, what the buffer holds): never a byte past its end.
  const struct {
    size_t capacity;
    const char* held;
  } cases[] = {{1, ""}, {4, "abc"}, {7, "abcdef"}, {8, "abcdefg"}};
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(WindowsArgument("lorvink \"abc\"defg", 1, buffer, c.capacity), 7u);
    EXPECT_STREQ(buffer, c.held);
    EXPECT_EQ(buffer[c.capacity], '#') << "capacity " << c.capacity;
  }
}

TEST(PosixArgumentTest, FirstNonEmptyElement) {
  const char* none[] = {"lorvink"};
  EXPECT_EQ(PosixArgument1(1, none), nullptr);
  const char* empties[] = {"lorvink", "", ""};
  EXPECT_EQ(PosixArgument1(3, empties), nullptr);
  const char* skipped[] = {"lorvink", "", "maps/e1m1.bsp", "extra"};
  EXPECT_STREQ(PosixArgument1(4, skipped), "maps/e1m1.bsp");
  const char* blank[] = {"lorvink", " "};  // a blank name is still a name
  EXPECT_STREQ(PosixArgument1(2, blank), " ");
  EXPECT_EQ(PosixArgument1(0, nullptr), nullptr);
}

}  // namespace
}  // namespace lorvink
