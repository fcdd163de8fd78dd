#include "platform-posix.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "errno_code.h"
#include "result_code.h"

// The ELF header of the executable, placed by the linker at its load address.
extern "C" const char __ehdr_start[];  // NOLINT: the linker's name

namespace lorvink {

namespace {

// Linux moves at most this much in one read or write call.
constexpr size_t kMaxTransfer = 0x7ffff000;

// A file write goes to the system in pieces of this size. A larger call lets
// the page cache take 2 MiB blocks for the output, and on a virtual machine
// that hands free memory back to its host a fresh 2 MiB block can wait for
// the host: measured on a 256 MiB lump, pieces of 2 MiB and more took 4 to 7
// times as long on one run in four or more, pieces of 1 MiB and less ran
// steady (bench/README.md). Results are the same either way: the pieces are
// written one after another, and the first refusal ends the write.
constexpr size_t kWritePiece = size_t{1} << 20;

int Descriptor(FileHandle file) { return static_cast<int>(file); }

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// open() says ENOENT both for a missing file and for a missing folder on the
// way to it; Windows tells them apart, and so do the reports.
int32_t CodeForMissing(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return code::kFileNotFound;  // the current folder exists
  std::string folder(path, static_cast<size_t>(slash - path) + 1);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return code::kFileNotFound;
  return code::kPathNotFound;
}

void ReserveDescriptor(int fd, bool* was_closed) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  // Read-only, so that writes to a reserved standard output still fail.
  int reserved = open("/dev/null", O_RDONLY);
  if (reserved == -1) reserved = open("/", O_RDONLY | O_DIRECTORY);
  if (reserved != fd) _exit(1);  // nothing can stand in: refuse to run at all
  *was_closed = true;
}

}  // namespace

PosixPlatform::PosixPlatform() {
  bool ignored = false;
  ReserveDescriptor(0, &ignored);
  ReserveDescriptor(1, &stdout_was_closed_);
  ReserveDescriptor(2, &ignored);
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

int32_t PosixPlatform::OpenStdout(bool* is_character_device) {
  if (stdout_was_closed_) return code::kInvalidHandle;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return CodeFromErrno(errno);
  *is_character_device = S_ISCHR(st.st_mode);
  return code::kOk;
}

int32_t PosixPlatform::WriteStdout(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CodeFromErrno(errno);
    }
    if (n == 0) return code::kDiskFull;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return code::kOk;
}

int32_t PosixPlatform::OpenExisting(const char* path, FileHandle* file, FileIdentity* identity) {
  const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? CodeForMissing(path) : CodeFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return CodeFromErrno(errno);
  *identity = IdentityOf(st);
  *file = fd;
  return code::kOk;
}

int32_t PosixPlatform::CreateOutput(const char* path, const FileIdentity& input, FileHandle* file) {
  // Open before truncating, so the identity check and the truncation concern
  // the very same file, whatever happens to the name in between.
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno == ENOENT ? CodeForMissing(path) : CodeFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return CodeFromErrno(errno);
  if (IdentityOf(st) == input) {
    close(fd);
    return code::kAccessDenied;  // the output would replace the input itself
  }
  // Devices and pipes have nothing to truncate.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) return CodeFromErrno(errno);
  *file = fd;
  return code::kOk;
}

int32_t PosixPlatform::Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  auto* p = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    const size_t want = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    const ssize_t n = read(Descriptor(file), p + total, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CodeFromErrno(errno);
    }
    if (n == 0) break;  // end of file
    total += static_cast<size_t>(n);
  }
  *done = static_cast<uint32_t>(total);
  return code::kOk;
}

int32_t PosixPlatform::Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  const auto* p = static_cast<const char*>(buffer);
  size_t total = 0;
  while (total < count) {
    const size_t want = count - total < kWritePiece ? count - total : kWritePiece;
    const ssize_t n = write(Descriptor(file), p + total, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CodeFromErrno(errno);
    }
    if (n == 0) break;  // no progress possible
    total += static_cast<size_t>(n);
  }
  *done = static_cast<uint32_t>(total);
  return code::kOk;
}

int32_t PosixPlatform::Seek(FileHandle file, int32_t position) {
  if (lseek(Descriptor(file), position, SEEK_SET) >= 0) return code::kOk;
  if (errno == EINVAL && position < 0) return code::kNegativeSeek;
  return CodeFromErrno(errno);
}

int32_t PosixPlatform::Close(FileHandle file) {
  // After EINTR the descriptor is gone all the same on Linux.
  if (close(Descriptor(file)) == 0 || errno == EINTR) return code::kOk;
  return CodeFromErrno(errno);
}

// The lump buffer is a private anonymous region obtained at the buffer step
// and left untouched, so it costs address space and commit charge (and fails
// there, as any allocation would, when those run out) but not one page. Where
// the input is a regular file that holds the whole lump, the read step maps
// that range of the file over the region instead of reading into it: the
// lump then goes from the page cache to the output in a single copy, with no
// fresh memory faulted in for it. The region is one page longer than the
// lump because a mapping starts on a page boundary and the lump seldom does.
void* PosixPlatform::AllocateLump(size_t size) {
  const size_t span = size + static_cast<size_t>(getpagesize());
  void* region = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  lump_region_ = static_cast<char*>(region);
  lump_span_ = span;
  return region;
}

int32_t PosixPlatform::ReadLump(FileHandle file, void* lump, uint32_t count, uint32_t* done,
                                const void** bytes) {
  if (lump == lump_region_ && MapLump(Descriptor(file), count, bytes)) {
    *done = count;
    return code::kOk;
  }
  *bytes = lump;
  return Read(file, lump, count, done);
}

namespace {

// Whether every page of [start, start + size) is in memory. After a mapping
// made with MAP_POPULATE, a page that is not had no file data to read (the
// file shrank meanwhile) or could not be read (an I/O error).
bool AllResident(const char* start, size_t size) {
  const auto page = static_cast<size_t>(getpagesize());
  unsigned char vector[4096];
  const size_t pages = (size + page - 1) / page;
  for (size_t first = 0; first < pages; first += sizeof vector) {
    const size_t n = pages - first < sizeof vector ? pages - first : sizeof vector;
    // mincore() takes a non-const pointer but changes nothing there.
    void* chunk = const_cast<char*>(start + first * page);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    if (mincore(chunk, n * page, vector) != 0) return false;
    for (size_t i = 0; i < n; ++i) {
      if ((vector[i] & 1) == 0) return false;
    }
  }
  return true;
}

}  // namespace

// Maps |count| bytes from the file's position over the lump region, pages
// read in at once. False, with the region as it was, wherever that does not
// apply: not a regular file, a file that ends before the lump does, a file
// system that cannot map, a page that could not be read in. The plain read
// then runs and meets whatever the mapping met, and reports it at the same
// step as ever.
bool PosixPlatform::MapLump(int fd, uint32_t count, const void** bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || st.st_size < position || st.st_size - position < static_cast<off_t>(count)) return false;
  const auto page = static_cast<off_t>(getpagesize());
  const auto delta = static_cast<size_t>(position % page);
  const size_t span = delta + count;  // within the region: one page longer than the lump
  if (mmap(lump_region_, span, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd,
           position - static_cast<off_t>(delta)) == MAP_FAILED) {
    RestoreLumpRegion();
    return false;
  }
  if (!AllResident(lump_region_, span)) {
    RestoreLumpRegion();
    return false;
  }
  *bytes = lump_region_ + delta;
  return true;
}

// Puts fresh anonymous memory back over the whole region, where a mapping of
// the file was, or where a failed one may have left a hole. Should even that
// fail, the read into the region fails with the system's code, at its step.
void PosixPlatform::RestoreLumpRegion() {
  static_cast<void>(mmap(lump_region_, lump_span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                         -1, 0));
}

void PosixPlatform::ReleaseLump(void* block) {
  if (block == lump_region_) static_cast<void>(munmap(lump_region_, lump_span_));
}

std::string_view PosixPlatform::ModulePath(uintptr_t /*address*/, char* buffer, size_t size) {
  if (size == 0) return {};
  const ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n > 0 && static_cast<size_t>(n) < size) return std::string_view(buffer, static_cast<size_t>(n));
  // No /proc: the name the loader was given.
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr): the loader hands it over as an integer
  if (name == nullptr) return {};
  const size_t length = strnlen(name, size);
  std::memcpy(buffer, name, length);
  return std::string_view(buffer, length);
}

uintptr_t PosixPlatform::ModuleBase(uintptr_t /*address*/) {
  // All of the tool's code is in the executable.
  return reinterpret_cast<uintptr_t>(__ehdr_start);
}

}  // namespace lorvink
