// The lump buffer on every system that maps files (all but WASI), and the
// lump's range of the file mapped over it.
//
// The buffer is a private anonymous region obtained at the buffer step and
// left untouched, so it costs address space and commit charge (and fails
// there, as any allocation would, when those run out) but not one page.
// Where the input is a regular file that holds the whole lump, the read step
// maps that range of the file over the region instead of reading into it:
// the lump then goes from the page cache to the output in a single copy,
// with no fresh memory faulted in for it. The region is longer than the lump
// by a page, as a mapping starts on a page boundary and the lump seldom does,
// and by one large block, so the mapping can be placed where its address
// and the file position agree modulo kLargeBlock.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform-posix.h"
#include "posix_system.h"
#include "result_code.h"

// Older systems spell it MAP_ANON only.
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace lorvink {

namespace {

// The page cache's large blocks: a mapping whose address agrees with the
// file position modulo this size is mapped a block at a time.
constexpr size_t kLargeBlock = size_t{2} << 20;

// Puts fresh anonymous memory back over the whole region, where a mapping of
// the file was, or where a failed one may have left a hole. Should even that
// fail, the read into the region fails with the system's code, at its step.
void RestoreRegion(char* region, size_t span) {
  static_cast<void>(mmap(region, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
}

// Maps |count| bytes from the file's position over the region. False, with
// the region as it was, wherever that does not apply: not a regular file, a
// file that ends before the lump does, a file system that cannot map, a page
// that could not be read in. The plain read then runs and meets whatever
// the mapping met, and reports it at the same step as ever.
bool MapLump(int fd, uint32_t count, char* region, size_t span, const void** bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || st.st_size < position || st.st_size - position < static_cast<off_t>(count)) return false;
  const auto page = static_cast<off_t>(getpagesize());
  const auto delta = static_cast<size_t>(position % page);
  const off_t file_start = position - static_cast<off_t>(delta);
  // The first address in the region that agrees with the file position
  // modulo kLargeBlock: a page cache that holds the file in large blocks
  // can then map each block whole, where at any other address it must fill
  // in every page of it one by one.
  const uintptr_t skew = (static_cast<uintptr_t>(file_start) - reinterpret_cast<uintptr_t>(region)) & (kLargeBlock - 1);
  char* at = region + skew;
  const size_t mapped = delta + count;  // ends inside the region: see AllocateLump
  if (mmap(at, mapped, PROT_READ, MAP_PRIVATE | MAP_FIXED | posix_system::kMapReadIn, fd, file_start) ==
      MAP_FAILED) {
    RestoreRegion(region, span);
    return false;
  }
  if (!posix_system::ReadIn(at, mapped)) {
    RestoreRegion(region, span);
    return false;
  }
  // Cut short since it was measured above: a cut inside the lump's last
  // page leaves every page there to read in, the new end's padded with
  // zeros, and Linux's mincore (on kernels before 5.14) can still count
  // pages past the new end that the page cache holds. A cut after this is
  // the write's to meet.
  if (fstat(fd, &st) != 0 || st.st_size - position < static_cast<off_t>(count)) {
    RestoreRegion(region, span);
    return false;
  }
  *bytes = at + delta;
  return true;
}

}  // namespace

void* PosixPlatform::AllocateLump(size_t size) {
  const size_t span = size + static_cast<size_t>(getpagesize()) + kLargeBlock;
  void* region = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  lump_region_ = static_cast<char*>(region);
  lump_span_ = span;
  return region;
}

ResultCode PosixPlatform::ReadLump(FileHandle file, void* lump, uint32_t count, uint32_t* done,
                                   const void** bytes) {
  if (lump == lump_region_ && MapLump(static_cast<int>(file), count, lump_region_, lump_span_, bytes)) {
    *done = count;
    return code::kOk;
  }
  *bytes = lump;
  return Read(file, lump, count, done);
}

void PosixPlatform::ReleaseLump(void* block) {
  if (block == lump_region_) static_cast<void>(munmap(lump_region_, lump_span_));
}

}  // namespace lorvink
