// Benchmark helper: the system calls the tool makes to dump a map whose
// lump lies inside the file, in the same order, and nothing else: no checks,
// no report, no double-byte scan. Built statically against musl and against
// glibc, it shows what the tool's own work costs on each C library, so the
// tool can be measured against the least its calls can take.
//
// usage: same_calls MAP.bsp   (writes MAP.txt, which must not exist)
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int32_t Int32At(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

char* AppendDecimal(char* at, int32_t value) {
  char digits[12];
  int n = 0;
  auto magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *at++ = '-';
    magnitude = 0u - magnitude;
  }
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* path = argv[1];
  for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_GETFD);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  struct stat st;
  if (stat(path, &st) != 0) return 1;
  const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  unsigned char header[124];
  if (read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return 1;
  const int32_t offset = Int32At(header + 4);
  const int32_t length = Int32At(header + 8);
  if (fstat(STDOUT_FILENO, &st) != 0 || length <= 0) return 1;

  const auto page = static_cast<size_t>(getpagesize());
  const size_t span = static_cast<size_t>(length) + page;
  void* region = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED || lseek(fd, offset, SEEK_SET) < 0 || fstat(fd, &st) != 0) return 1;
  const off_t position = lseek(fd, 0, SEEK_CUR);
  const auto delta = static_cast<size_t>(position) % page;
  const size_t mapped = delta + static_cast<size_t>(length);
  if (mmap(region, mapped, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd,
           position - static_cast<off_t>(delta)) == MAP_FAILED) {
    return 1;
  }
  unsigned char resident[4096];
  for (size_t first = 0; first < (mapped + page - 1) / page; first += sizeof resident) {
    size_t n = (mapped + page - 1) / page - first;
    if (n > sizeof resident) n = sizeof resident;
    if (mincore(static_cast<char*>(region) + first * page, n * page, resident) != 0) return 1;
  }
  if (fstat(fd, &st) != 0) return 1;
  if (close(fd) != 0) return 1;

  char output[4096];
  const size_t stem = strlen(path) - 4;  // the map's name ends in ".bsp"
  if (stem + 5 > sizeof output) return 1;
  memcpy(output, path, stem);
  memcpy(output + stem, ".txt", 5);
  const int out = open(output, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (out < 0) return 1;
  const char* bytes = static_cast<const char*>(region) + delta;
  for (size_t done = 0; done < static_cast<size_t>(length);) {
    size_t piece = static_cast<size_t>(length) - done;
    if (piece > (size_t{1} << 20)) piece = size_t{1} << 20;
    const ssize_t n = write(out, bytes + done, piece);
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  if (close(out) != 0 || munmap(region, span) != 0) return 1;

  char line[96];
  char* at = line;
  const char size_text[] = "Entities lump, size: ";
  const char offset_text[] = " offset: ";
  memcpy(at, size_text, sizeof size_text - 1);
  at = AppendDecimal(at + sizeof size_text - 1, length);
  memcpy(at, offset_text, sizeof offset_text - 1);
  at = AppendDecimal(at + sizeof offset_text - 1, offset);
  *at++ = '\r';
  *at++ = '\n';
  if (write(STDOUT_FILENO, line, static_cast<size_t>(at - line)) < 0) return 1;
  _exit(0);
}
