// The lump's region and the mapping of the map over it (lump_mapping-posix.cc),
// on every system that maps files.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform-posix.h"
#include "result_code.h"
#include "test_temp_dir.h"

namespace lorvink {
namespace {

// A file of |size| bytes whose byte at position i is i modulo 251, so any
// misplaced range shows, unlinked at once: nothing of it outlives the test,
// however the test ends. -1 where it cannot be made.
int PatternFile(size_t size) {
  std::string name = TempName("lorvink-lump");
  const int fd = mkstemp(name.data());
  if (fd < 0) return -1;
  unlink(name.c_str());
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
  if (write(fd, data.data(), size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether any page of [start, start + size) is mapped in this process:
// mincore answers ENOMEM for a range with a page that is not.
bool AnyPageMapped(uintptr_t start, size_t size) {
  const auto page = static_cast<uintptr_t>(getpagesize());
  unsigned char resident = 0;
  for (uintptr_t at = start & ~(page - 1); at < start + size; at += page) {
    if (mincore(reinterpret_cast<void*>(at), page, &resident) == 0) return true;  // NOLINT(performance-no-int-to-ptr)
    if (errno != ENOMEM) return true;
  }
  return false;
}

// The mapping goes where its address and the file position agree modulo
// the page cache's large block, 2 MiB: a lump that starts at each page of
// such a block in turn is mapped at every place in its region, the far end
// included. The lump is three pages long and starts 100 bytes into a page,
// so its mapping takes a page more than its length. Each is read whole,
// and once it is released nothing of it is left mapped, not a page past
// the region either.
TEST(LumpMappingTest, NothingOfTheLumpStaysMappedOnceReleased) {
  const auto page = static_cast<size_t>(getpagesize());
  constexpr size_t kLargeBlock = size_t{2} << 20;
  const size_t length = 3 * page;
  const int fd = PatternFile(kLargeBlock + 2 * page + length);
  ASSERT_GE(fd, 0);
  PosixPlatform platform;
  for (size_t start = 0; start < kLargeBlock; start += page) {
    const auto position = static_cast<int32_t>(start + 100);
    SCOPED_TRACE("lump at " + std::to_string(position));
    void* buffer = platform.AllocateLump(length);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(platform.Seek(fd, position), code::kOk);
    const void* bytes = nullptr;
    uint32_t done = 0;
    ASSERT_EQ(platform.ReadLump(fd, buffer, static_cast<uint32_t>(length), &done, &bytes), code::kOk);
    ASSERT_EQ(done, length);
    ASSERT_NE(bytes, buffer) << "the lump was to be mapped";
    const auto* got = static_cast<const unsigned char*>(bytes);
    ASSERT_EQ(got[0], position % 251);
    ASSERT_EQ(got[length - 1], (static_cast<size_t>(position) + length - 1) % 251);
    platform.ReleaseLump(buffer);
    ASSERT_FALSE(AnyPageMapped(reinterpret_cast<uintptr_t>(bytes), length))
        << "a page of the lump is still mapped after its release";
  }
  close(fd);
}

}  // namespace
}  // namespace lorvink
