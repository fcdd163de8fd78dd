#include "command_line.h"

namespace lorvink {

namespace {

bool IsSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

// Where an argument goes as it is read: its bytes up to the capacity, and
// its whole length. A null sink only skips.
struct ArgumentSink {
  char* out = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  void Put(char c) {
    if (out != nullptr && length + 1 < capacity) out[length] = c;
    ++length;
  }
};

// Reads the argument that starts at or after |pos|. Returns false when only
// separators and quote pairs remain; |pos| ends just past what was read.
bool NextArgument(std::string_view line, size_t& pos, ArgumentSink& sink) {
  const size_t n = line.size();
  while (pos < n) {
    if (IsSeparator(line[pos])) {
      ++pos;
    } else if (line[pos] == '"' && pos + 1 < n && line[pos + 1] == '"') {
      pos += 2;
    } else {
      break;
    }
  }
  if (pos == n) return false;

  bool quoted = false;
  for (; pos < n && (quoted || !IsSeparator(line[pos])); ++pos) {
    if (line[pos] == '"') {
      quoted = !quoted;  // a run ends at the next quote or at the end of the line
    } else {
      sink.Put(line[pos]);
    }
  }
  return true;
}

}  // namespace

size_t WindowsArgument(std::string_view command_line, int index, char* out, size_t capacity) {
  size_t end = 0;
  while (end < command_line.size() && command_line[end] != '\0') ++end;
  const std::string_view line(command_line.data(), end);

  size_t pos = 0;
  ArgumentSink skip;
  bool found = true;
  for (int i = 0; i < index && found; ++i) found = NextArgument(line, pos, skip);
  ArgumentSink sink{out, capacity, 0};
  if (!found || !NextArgument(line, pos, sink)) sink.length = 0;
  if (out != nullptr && capacity > 0) out[sink.length < capacity ? sink.length : capacity - 1] = '\0';
  return sink.length;
}

const char* PosixArgument1(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') return argv[i];
  }
  return nullptr;
}

}  // namespace lorvink
