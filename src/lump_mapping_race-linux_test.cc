// A map that changes while its lump is mapped (lump_mapping-posix.cc), with
// the other side of the race made certain: the thread that reads the lump
// is stopped at chosen system calls by a seccomp filter that hands them to
// this test (user notification, Linux 5.5), which changes the map and then
// lets the call go on.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform-posix.h"
#include "result_code.h"
#include "test_temp_dir.h"

namespace lorvink {
namespace {

// Where the low and the high half of a system call's argument lie in what
// the filter reads.
constexpr uint32_t ArgumentHalf(int index, bool high) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(index) +
                               ((__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) != high ? 4 : 0));
}

// MADV_POPULATE_READ, which older C library headers lack: the same number
// on every processor.
constexpr uint32_t kPopulateRead = 22;

// Hands this thread's mmap of |fd|, its mmap at |region|, its read of |fd|
// and its madvise(MADV_POPULATE_READ) to a listener; lets every other call
// through, the run-time's own included (a sanitizer's, or the thread's
// end). The calls are told apart by number alone, as this thread makes no
// call of another architecture. The listener, or -1 with errno.
int HandOverCalls(int fd, const void* region) {
  const auto map_fd = static_cast<uint32_t>(fd);
  const auto at = reinterpret_cast<uint64_t>(region);
  const auto nr = static_cast<uint32_t>(offsetof(seccomp_data, nr));
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),                                           // 0
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mmap, 0, 6),                              // 1: else 8
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentHalf(4, false)),                       // 2: the descriptor
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, map_fd, 11, 0),                               // 3: 15
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentHalf(0, false)),                       // 4: the address
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(at), 0, 8),             // 5: else 14
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentHalf(0, true)),                        // 6
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(at >> 32), 7, 6),       // 7: 15, else 14
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 0, 2),                              // 8: else 11
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentHalf(0, false)),                       // 9: the descriptor
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, map_fd, 4, 3),                                // 10: 15, else 14
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 0, 2),                           // 11: else 14
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentHalf(2, false)),                       // 12: the advice
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPopulateRead, 1, 0),                         // 13: 15
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),                                     // 14
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),                                // 15
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// What came of a read of the lump on a thread whose calls were handed over.
struct HandedOverRead {
  int no_listener = 0;  // errno, where this system gives no user notification
  bool stalled = false;
  void* buffer = nullptr;
  size_t position = 0;
  int32_t result = -1;
  const void* bytes = nullptr;
  uint32_t done = 0;
};

// Reads a lump of |length| bytes of |fd| on a thread of its own, from the
// position |place| gives for that thread's buffer, and hands each of that
// thread's calls that HandOverCalls names to |answer| on this one, which
// may change the map and says how the call ends: 0 lets it go on, a
// negative errno fails it with that error. Nothing here allocates while
// that thread waits, as it may hold the allocator's lock: |answer| must not
// either.
template <typename Place, typename Answer>
HandedOverRead ReadWithCallsHandedOver(PosixPlatform& platform, int fd, size_t length, Place place, Answer answer) {
  HandedOverRead outcome;
  int handed[2];
  if (pipe2(handed, O_CLOEXEC) != 0) {
    outcome.no_listener = errno;
    return outcome;
  }
  const int finished = eventfd(0, EFD_CLOEXEC);
  if (finished < 0) {
    outcome.no_listener = errno;
    close(handed[0]);
    close(handed[1]);
    return outcome;
  }
  std::atomic<size_t> position{0};
  std::thread reader([&] {
    outcome.buffer = platform.AllocateLump(length);
    position = outcome.buffer != nullptr ? place(outcome.buffer) : 0;
    const int listener = outcome.buffer != nullptr ? HandOverCalls(fd, outcome.buffer) : -1;
    const int said = listener >= 0 ? listener : -errno;
    static_cast<void>(write(handed[1], &said, sizeof said));
    if (listener < 0) return;
    if (platform.Seek(fd, static_cast<int32_t>(position.load())) == code::kOk) {
      outcome.result =
          platform.ReadLump(fd, outcome.buffer, static_cast<uint32_t>(length), &outcome.done, &outcome.bytes);
    }
    const uint64_t one = 1;
    static_cast<void>(write(finished, &one, sizeof one));
  });
  int listener = -1;
  if (read(handed[0], &listener, sizeof listener) != static_cast<ssize_t>(sizeof listener)) listener = -EIO;
  while (listener >= 0) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {finished, POLLIN, 0}};
    if (poll(waits, 2, 20000) <= 0) {  // a bound for a failure, never a wait for a state
      outcome.stalled = true;
      break;
    }
    if ((waits[1].revents & POLLIN) != 0) break;
    seccomp_notif call{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
    seccomp_notif_resp response{};
    response.id = call.id;
    response.error = answer(call, position.load());
    if (response.error == 0) response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    static_cast<void>(ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response));
  }
  if (listener >= 0) {
    close(listener);  // lets a thread still waiting on a call go on, refused
  } else {
    outcome.no_listener = -listener;
  }
  reader.join();
  outcome.position = position;
  close(finished);
  close(handed[0]);
  close(handed[1]);
  return outcome;
}

// A file of |size| bytes whose byte at position i is i modulo 251, so any
// misplaced range shows, unlinked at once: nothing of it outlives the test,
// however the test ends. The data, and the descriptor or -1.
std::string PatternFile(size_t size, int* fd) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
  std::string name = TempName("lorvink-race");
  *fd = mkstemp(name.data());
  if (*fd < 0) return data;
  unlink(name.c_str());
  if (write(*fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    close(*fd);
    *fd = -1;
  }
  return data;
}

bool MapsTheMap(const seccomp_notif& call, int fd) {
  return call.data.nr == SYS_mmap && static_cast<int>(call.data.args[4]) == fd;
}

// A map that shrinks while its lump is being mapped and then grows back to
// its length: the mapping gives way, the region is put back as it was
// (anonymous memory the read may fill), and the plain read gets the whole
// lump. As the lump's range is mapped, the map is cut short at the lump's
// start; at the next call of the reading thread's that is handed over (the
// region put back, or else the read itself), its bytes are put back. The
// lump lies where its mapping covers the start of the buffer, which the
// read fills: a mapping goes where its address and the file position agree
// modulo the page cache's large block (2 MiB).
TEST(LumpMappingRaceTest, AMapThatShrankWhileMappedAndGrewBackIsReadWhole) {
  const auto page = static_cast<size_t>(getpagesize());
  constexpr size_t kLargeBlock = size_t{2} << 20;
  const size_t length = 8 * page;
  int fd = -1;
  const std::string data = PatternFile(kLargeBlock + page + length, &fd);
  ASSERT_GE(fd, 0);

  PosixPlatform platform;
  // What the reading thread has met: 0 nothing yet, 1 the map cut short as
  // its range was mapped, 2 its bytes put back.
  int stage = 0;
  uintptr_t mapped_at = 0;
  const void* region = nullptr;
  const HandedOverRead read = ReadWithCallsHandedOver(
      platform, fd, length,
      [&](void* buffer) {
        region = buffer;
        return (reinterpret_cast<uintptr_t>(buffer) & (kLargeBlock - 1)) + 124;
      },
      [&](const seccomp_notif& call, size_t at) {
        const bool after = (call.data.nr == SYS_mmap && call.data.args[0] == reinterpret_cast<uint64_t>(region)) ||
                           (call.data.nr == SYS_read && static_cast<int>(call.data.args[0]) == fd);
        if (stage == 0 && MapsTheMap(call, fd)) {
          mapped_at = call.data.args[0];
          if (ftruncate(fd, static_cast<off_t>(at)) == 0) stage = 1;
        } else if (stage == 1 && after) {
          const auto rest = static_cast<ssize_t>(data.size() - at);
          if (pwrite(fd, data.data() + at, static_cast<size_t>(rest), static_cast<off_t>(at)) == rest) stage = 2;
        }
        return 0;
      });
  if (read.no_listener != 0) {
    close(fd);
    GTEST_SKIP() << "no seccomp user notification here: " << std::strerror(read.no_listener);
  }
  ASSERT_FALSE(read.stalled) << "the reading thread made no call for 20 s";
  ASSERT_EQ(stage, 2) << "the map was not cut short and grown back while its lump was mapped";
  ASSERT_LT(mapped_at, reinterpret_cast<uintptr_t>(read.buffer) + page)
      << "the mapping was to cover the buffer's start";
  ASSERT_EQ(read.result, code::kOk);
  EXPECT_EQ(read.done, length);
  EXPECT_EQ(read.bytes, read.buffer) << "read into the buffer, the mapping given up";
  EXPECT_TRUE(std::memcmp(read.bytes, data.data() + read.position, length) == 0);
  platform.ReleaseLump(read.buffer);
  close(fd);
}

// A map cut short once its size was taken, as its range is mapped: the
// mapping gives way once its pages are in, and the plain read meets the new
// end, which the dump then reports. Cut at the lump's start, the pages past
// the end read in as none on Linux (MADV_POPULATE_READ says EFAULT) or on
// the portable files (touching them faults); but on a kernel before 5.14,
// which refuses that advice with EINVAL, the page cache is asked instead
// (mincore), and some kernels still count pages there that the file no
// longer has (Linux 6.18 does, for a file of whole pages on ext4). Cut
// inside the lump's last page, every page is still there to read in, on
// every path, the new end's page padded with zeros. Only the map's size,
// taken again once the pages are in, tells that the lump is no longer
// whole.
TEST(LumpMappingRaceTest, AMapCutShortAsItIsMappedIsReadToItsNewEnd) {
  const auto page = static_cast<size_t>(getpagesize());
  const size_t length = 3 * page;
  static constexpr size_t kPosition = 124;
  struct Case {
    const char* what;
    size_t cut;
    bool old_kernel;  // MADV_POPULATE_READ refused with EINVAL, as before Linux 5.14
  };
  const Case cases[] = {
      {"cut at the lump's start", kPosition, false},
      {"cut inside the lump's last page", kPosition + length - 100, false},
      {"cut at the lump's start, a kernel before 5.14", kPosition, true},
      {"cut inside the lump's last page, a kernel before 5.14", kPosition + length - 100, true},
  };
  // Whether this layer asks for MADV_POPULATE_READ (the Linux files do, the
  // portable ones never): where it does, the old kernel's answer must be
  // given.
  bool populate_asked = false;
  const auto read_cut_short = [&](const Case& c) {
    int fd = -1;
    const std::string data = PatternFile(length + page, &fd);  // the lump, and the rest of its last page
    ASSERT_GE(fd, 0);
    PosixPlatform platform;
    bool cut = false;
    bool asked = false;
    const HandedOverRead read = ReadWithCallsHandedOver(
        platform, fd, length, [](void*) { return kPosition; },
        [&](const seccomp_notif& call, size_t) {
          if (!cut && MapsTheMap(call, fd)) cut = ftruncate(fd, static_cast<off_t>(c.cut)) == 0;
          if (call.data.nr != SYS_madvise) return 0;
          asked = true;
          return c.old_kernel ? -EINVAL : 0;
        });
    const struct Held {
      PosixPlatform& platform;
      void* buffer;
      int fd;
      ~Held() {
        platform.ReleaseLump(buffer);
        close(fd);
      }
    } held{platform, read.buffer, fd};
    if (read.no_listener != 0) GTEST_SKIP() << "no seccomp user notification here: " << std::strerror(read.no_listener);
    ASSERT_FALSE(read.stalled) << "the reading thread made no call for 20 s";
    ASSERT_TRUE(cut) << "the map was not cut short as its range was mapped";
    if (c.old_kernel) {
      EXPECT_EQ(asked, populate_asked) << "MADV_POPULATE_READ was to be refused where this layer asks for it";
    } else {
      populate_asked = populate_asked || asked;
    }
    ASSERT_EQ(read.result, code::kOk);
    // Before the bytes are looked at: those of a mapping past the new end
    // would fault.
    ASSERT_EQ(read.bytes, read.buffer) << "the mapping was to give way to the plain read";
    ASSERT_EQ(read.done, c.cut - kPosition);
    EXPECT_TRUE(std::memcmp(read.bytes, data.data() + kPosition, read.done) == 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    read_cut_short(c);
  }
}

}  // namespace
}  // namespace lorvink
