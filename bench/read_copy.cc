// Benchmark helper: a map's lump copied the way a system without file
// mappings must copy it (WASI has none): read whole into fresh memory, then
// written out. The floor the WebAssembly module is measured against, as a
// native program making the same copy.
//
// usage: read_copy MAP.bsp   (writes MAP.txt)
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* path = argv[1];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  unsigned char header[124];
  if (fd < 0 || read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return 1;
  int32_t offset = 0;
  int32_t length = 0;
  memcpy(&offset, header + 4, 4);  // little-endian, as the machines this runs on
  memcpy(&length, header + 8, 4);
  if (length <= 0) return 1;
  void* lump = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (lump == MAP_FAILED || lseek(fd, offset, SEEK_SET) != offset) return 1;
  if (read(fd, lump, static_cast<size_t>(length)) != length || close(fd) != 0) return 1;
  char out[4096];
  const size_t n = strlen(path);
  if (n < 4 || n + 1 > sizeof out) return 1;
  memcpy(out, path, n - 4);
  memcpy(out + n - 4, ".txt", 5);
  const int o = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (o < 0 || write(o, lump, static_cast<size_t>(length)) != length || close(o) != 0) return 1;
  return 0;
}
