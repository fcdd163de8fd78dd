// The mapped lump's pages on Linux: read in by madvise(MADV_POPULATE_READ)
// (Linux 5.14), which returns once they are in, or fails where a page could
// not be read. MAP_POPULATE would read them in as fast, but it never
// returns when a page of the file cannot be read (a file system that
// answers EIO): the kernel asks for that page again and again, while
// MADV_POPULATE_READ says EFAULT. Where the kernel is older, a page counts
// as in memory when the page cache holds it (mincore), and the write brings
// it in from there.
//
// The advice's success is not taken on trust: an emulator that runs the
// build for another processor (qemu's user mode) answers it with success and
// reads nothing in, and a page that could not be read would then meet the
// write as a bad address. So the page cache is asked as well; it holds
// every page once the advice has done its work, and the question costs one
// call per 4,096 pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "posix_system.h"

// Older C library headers lack it; the number is the same on every
// processor the Linux build is made for.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace lorvink::posix_system {

const int kMapReadIn = 0;

namespace {

// Whether the page cache holds every page of the mapping.
bool AllInPageCache(const char* start, size_t size) {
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

// False for a page that had no file data to read (the file shrank
// meanwhile) or could not be read (an I/O error).
bool ReadIn(const char* start, size_t size) {
  // madvise() takes a non-const pointer but changes nothing there.
  void* mapping = const_cast<char*>(start);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  if (madvise(mapping, size, MADV_POPULATE_READ) != 0 && errno != EINVAL) return false;
  return AllInPageCache(start, size);
}

}  // namespace lorvink::posix_system
