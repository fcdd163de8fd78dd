// The mapped lump's pages on Linux: read in by the mapping itself
// (MAP_POPULATE), which returns once they are in, and checked with mincore.
#include <sys/mman.h>
#include <unistd.h>

#include "posix_system.h"

namespace lorvink::posix_system {

const int kMapReadIn = MAP_POPULATE;

// After a mapping made with MAP_POPULATE, a page that is not in memory had
// no file data to read (the file shrank meanwhile) or could not be read (an
// I/O error).
bool ReadIn(const char* start, size_t size) {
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

}  // namespace lorvink::posix_system
