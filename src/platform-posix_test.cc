#include "platform-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "errno_code.h"
#include "posix_system.h"
#include "result_code.h"
#include "test_temp_dir.h"

namespace lorvink {
namespace {

// A folder of its own for each test, removed with what is in it.
class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = TempName("lorvink-platform");
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string WriteFile(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
    return path;
  }

  std::string ReadFile(const std::string& path) {
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    std::fclose(f);
    return data;
  }

  // A file whose byte at position i is i modulo 251, so any misplaced
  // range shows.
  static std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
    return data;
  }

  // The lump step by step as the dump takes it: buffer, seek, read.
  struct Lump {
    FileHandle file = -1;
    OpenedFile identity;
    void* buffer = nullptr;
    const void* bytes = nullptr;
    uint32_t done = 0;
    int32_t code = -1;
  };
  static Lump ReadLumpOf(PosixPlatform& platform, FileHandle file, int32_t offset, uint32_t count) {
    Lump lump;
    lump.file = file;
    lump.buffer = platform.AllocateLump(count);
    EXPECT_NE(lump.buffer, nullptr);
    EXPECT_EQ(platform.Seek(file, offset), code::kOk);
    lump.code = platform.ReadLump(file, lump.buffer, count, &lump.done, &lump.bytes);
    return lump;
  }
  // The same, from opening the map on.
  static Lump OpenAndReadLump(PosixPlatform& platform, const std::string& path, int32_t offset, uint32_t count) {
    FileHandle file = -1;
    OpenedFile identity;
    EXPECT_EQ(platform.OpenExisting(path.c_str(), &file, &identity), code::kOk);
    Lump lump = ReadLumpOf(platform, file, offset, count);
    lump.identity = identity;
    return lump;
  }

  std::string dir_;
};

TEST_F(PosixPlatformTest, RegularFileLumpIsMappedInPlace) {
  // (file size, offset, length): offsets on and off a page boundary, a lump
  // that ends exactly at the end of the file, one of a single byte.
  const struct {
    size_t size;
    int32_t offset;
    uint32_t length;
  } cases[] = {
      {100000, 124, 50000}, {100000, 4096, 8192}, {100000, 124, 100000 - 124},
      {5000, 4999, 1},      {1 << 20, 12345, (1 << 20) - 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    const std::string data = Pattern(c.size);
    PosixPlatform platform;
    const Lump lump = OpenAndReadLump(platform, WriteFile("m.bsp", data), c.offset, c.length);
    ASSERT_EQ(lump.code, code::kOk);
    EXPECT_EQ(lump.done, c.length);
    // Mapped over the buffer, not read into it, at an address that agrees
    // with the file position modulo 2 MiB.
    const auto at = reinterpret_cast<uintptr_t>(lump.bytes);
    const auto buffer = reinterpret_cast<uintptr_t>(lump.buffer);
    EXPECT_GE(at, buffer);
    EXPECT_LT(at, buffer + (uintptr_t{2} << 20) + static_cast<uintptr_t>(getpagesize()));
    EXPECT_EQ((at - static_cast<uintptr_t>(c.offset)) % (uintptr_t{2} << 20), 0u);
    ASSERT_EQ(platform.Close(lump.file), code::kOk);  // the mapping outlives the descriptor

    const std::string output = dir_ + "/m.txt";
    FileHandle file = -1;
    ASSERT_EQ(platform.CreateOutput(output.c_str(), lump.identity, &file), code::kOk);
    uint32_t put = 0;
    ASSERT_EQ(platform.Write(file, lump.bytes, c.length, &put), code::kOk);
    EXPECT_EQ(put, c.length);
    ASSERT_EQ(platform.Close(file), code::kOk);
    platform.ReleaseLump(lump.buffer);
    EXPECT_TRUE(ReadFile(output) == data.substr(static_cast<size_t>(c.offset), c.length));
  }
}

TEST_F(PosixPlatformTest, LumpPastTheEndIsReadShort) {
  // (offset, length) running past the end of a 10000-byte file: the plain
  // read delivers what there is, into the buffer itself.
  const struct {
    int32_t offset;
    uint32_t length;
    uint32_t expected;
  } cases[] = {{124, 10000, 10000 - 124}, {9999, 2, 1}, {20000, 5, 0}};
  const std::string data = Pattern(10000);
  const std::string input = WriteFile("m.bsp", data);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    PosixPlatform platform;
    const Lump lump = OpenAndReadLump(platform, input, c.offset, c.length);
    ASSERT_EQ(lump.code, code::kOk);
    EXPECT_EQ(lump.done, c.expected);
    EXPECT_EQ(lump.bytes, lump.buffer);
    const std::string got(static_cast<const char*>(lump.bytes), lump.done);
    EXPECT_TRUE(got == data.substr(std::min(static_cast<size_t>(c.offset), data.size()), c.expected));
    platform.ReleaseLump(lump.buffer);
    close(static_cast<int>(lump.file));
  }
}

TEST_F(PosixPlatformTest, PipeLumpIsReadIntoTheBuffer) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string data = "0123456789abcdef";
  ASSERT_EQ(write(ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(ends[1]);
  PosixPlatform platform;
  void* buffer = platform.AllocateLump(10);
  ASSERT_NE(buffer, nullptr);
  const void* bytes = nullptr;
  uint32_t done = 0;
  ASSERT_EQ(platform.ReadLump(ends[0], buffer, 10, &done, &bytes), code::kOk);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(bytes, buffer);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), done), data.substr(0, 10));
  platform.ReleaseLump(buffer);
  close(ends[0]);
}

TEST_F(PosixPlatformTest, FileSystemThatRefusesToMapIsRead) {
  // sysfs files are regular files of a nominal 4096 bytes that cannot be
  // mapped: the mapping fails, and the plain read takes over in a buffer
  // that is whole again.
  const char* path = "/sys/devices/system/cpu/online";
  const std::string data = ReadFile(path);
  if (data.size() < 2) GTEST_SKIP() << path << " is not there to read";
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PosixPlatform platform;
  const Lump lump = ReadLumpOf(platform, fd, 0, 2);
  ASSERT_EQ(lump.code, code::kOk);
  EXPECT_EQ(lump.done, 2u);
  EXPECT_EQ(lump.bytes, lump.buffer);
  EXPECT_EQ(std::string(static_cast<const char*>(lump.bytes), lump.done), data.substr(0, 2));
  platform.ReleaseLump(lump.buffer);
  close(fd);
}

TEST_F(PosixPlatformTest, InputShrunkAfterTheReadFailsTheWrite) {
  // Another process truncates the map after its lump was mapped: the bytes
  // are gone, and the write says so instead of the process dying.
  const std::string data = Pattern(1 << 20);
  const std::string input = WriteFile("m.bsp", data);
  PosixPlatform platform;
  const uint32_t length = (1 << 20) - 124;
  const Lump lump = OpenAndReadLump(platform, input, 124, length);
  ASSERT_EQ(lump.code, code::kOk);
  ASSERT_NE(lump.bytes, lump.buffer) << "the lump was to be mapped";
  ASSERT_EQ(platform.Close(lump.file), code::kOk);
  ASSERT_EQ(truncate(input.c_str(), 0), 0);

  const std::string output = dir_ + "/m.txt";
  FileHandle file = -1;
  ASSERT_EQ(platform.CreateOutput(output.c_str(), lump.identity, &file), code::kOk);
  uint32_t put = 0;
  EXPECT_EQ(platform.Write(file, lump.bytes, length, &put), 998);  // ERROR_NOACCESS
  close(static_cast<int>(file));
  platform.ReleaseLump(lump.buffer);
}

// How each kind of file at the map's and the output's names is opened: the
// map to read only, the output to write only, whatever stands there, so the
// tool is never a writer of its own input pipe nor a reader of its own
// output pipe.
TEST_F(PosixPlatformTest, TheMapIsOpenedToReadAndTheOutputToWrite) {
  PosixPlatform platform;
  const std::string map = WriteFile("m.bsp", Pattern(200));
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // Both ends of the FIFO have a partner already, so no open waits.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "x", 1), 1);
  const struct {
    const char* name;
    std::string path;
    bool output;
  } cases[] = {
      {"a map", map, false},
      {"a FIFO as the map", fifo, false},
      {"a new output", dir_ + "/new.txt", true},
      {"an existing output", WriteFile("old.txt", "old"), true},
      {"a FIFO as the output", fifo, true},
  };
  const OpenedFile elsewhere{{1, 1, true}, {}, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle file = -1;
    OpenedFile opened;
    const int32_t result = c.output ? platform.CreateOutput(c.path.c_str(), elsewhere, &file)
                                    : platform.OpenExisting(c.path.c_str(), &file, &opened);
    ASSERT_EQ(result, code::kOk);
    const int flags = fcntl(static_cast<int>(file), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, c.output ? O_WRONLY : O_RDONLY);
    close(static_cast<int>(file));
  }
  close(reader);
  close(writer);
}

// The tool leaves the flags of a pipe or FIFO it opens as the open made
// them, as the description may be the caller's (macOS and the BSDs open
// /dev/stdin by duplicating descriptor 0). On a non-blocking descriptor a
// transfer the
// system cannot make yet waits for it, as a blocking one would.
TEST_F(PosixPlatformTest, TransfersWaitOnANonBlockingDescriptor) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  PosixPlatform platform;

  // A read before the data has come: it waits, then gets it.
  std::thread late_writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(ends[1], "0123456789abcdef", 16), 16);
  });
  char got[10];
  uint32_t done = 0;
  EXPECT_EQ(platform.Read(ends[0], got, sizeof got, &done), code::kOk);
  late_writer.join();
  EXPECT_EQ(std::string(got, done), "0123456789");
  char rest[6];
  ASSERT_EQ(read(ends[0], rest, sizeof rest), 6);

  // A write of more than the pipe holds: it waits for room as the reader
  // drains it, and stores everything.
  const std::string data = Pattern(1 << 20);
  std::string received;
  std::thread reader([&] {
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = read(ends[0], chunk, sizeof chunk);
      if (n > 0) received.append(chunk, static_cast<size_t>(n));
      if (n == 0) break;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  uint32_t put = 0;
  EXPECT_EQ(platform.Write(ends[1], data.data(), static_cast<uint32_t>(data.size()), &put), code::kOk);
  EXPECT_EQ(put, data.size());
  close(ends[1]);
  reader.join();
  EXPECT_TRUE(received == data);
  EXPECT_NE(fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0) << "the flags stay as they were";
  close(ends[0]);
}

// fstat always tells device and inode, so the identity is known whatever
// its numbers: a file system that numbers a file 0 still has the map and
// its .txt name told apart from other files, and found to be one.
TEST_F(PosixPlatformTest, AnIdentityFromFstatIsKnown) {
  struct stat st {};
  st.st_dev = 5;
  st.st_ino = 0;
  st.st_mode = S_IFREG | 0644;
  const OpenedFile map = DescribeOpened(st);
  EXPECT_TRUE(map.identity.known);
  EXPECT_FALSE(MayReplace(map, map)) << "the map itself at its .txt name";
  st.st_ino = 7;
  EXPECT_TRUE(MayReplace(map, DescribeOpened(st)));
  st.st_mode = S_IFREG | 0444;
  EXPECT_TRUE(DescribeOpened(st).read_only);
  EXPECT_FALSE(MayReplace(map, DescribeOpened(st)));
}

TEST_F(PosixPlatformTest, ANewOutputHasTheModeTheUmaskAllows) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{0, 0666}, {022, 0644}, {077, 0600}, {0222, 0444}};
  PosixPlatform platform;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string path = dir_ + "/m" + std::to_string(c.umask) + ".txt";
    const mode_t before = umask(c.umask);
    FileHandle file = -1;
    const int32_t result = platform.CreateOutput(path.c_str(), OpenedFile{}, &file);
    umask(before);
    ASSERT_EQ(result, code::kOk);
    close(static_cast<int>(file));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_F(PosixPlatformTest, ASocketIsThereButCannotBeOpened) {
  // Refused as a folder is, not reported as a missing file.
  const std::string path = dir_ + "/m.txt";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  PosixPlatform platform;
  FileHandle file = -1;
  OpenedFile opened;
  EXPECT_EQ(platform.OpenExisting(path.c_str(), &file, &opened), code::kAccessDenied);
  EXPECT_EQ(platform.CreateOutput(path.c_str(), OpenedFile{}, &file), code::kAccessDenied);
  close(listener);
}

// A chain of links at the output's name is followed one link at a time, as
// the system follows it: at most 40 links, a relative target taken from
// its own link's folder, and a link the system resolves itself
// (/proc/self/fd/N of a pipe, which names no file) leading to what it
// stands for.
TEST_F(PosixPlatformTest, AChainOfLinksIsFollowedAsTheSystemFollowsIt) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  const std::string end = WriteFile("sub/end.txt", "an earlier dump");
  for (int i = 1; i <= 40; ++i) {
    const std::string target = i < 40 ? "l" + std::to_string(i + 1) : "sub/end.txt";
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/l" + std::to_string(i)).c_str()), 0);
  }
  ASSERT_EQ(symlink("l1", (dir_ + "/l0").c_str()), 0);
  ASSERT_EQ(symlink("sub/hop", (dir_ + "/relative.txt").c_str()), 0);
  ASSERT_EQ(symlink("end.txt", (dir_ + "/sub/hop").c_str()), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const bool proc = access("/proc/self/fd", F_OK) == 0;
  const std::string to_pipe = dir_ + "/pipe.txt";
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(pipe_ends[1])).c_str(), to_pipe.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    int32_t result;
  } cases[] = {
      {"40 links", dir_ + "/l1", code::kOk},
      {"41 links", dir_ + "/l0", CodeFromErrno(ELOOP)},
      {"a relative link in another folder", dir_ + "/relative.txt", code::kOk},
      {"a link the system resolves itself, to a pipe", to_pipe, code::kOk},
  };
  PosixPlatform platform;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == to_pipe && !proc) continue;
    FileHandle file = -1;
    ASSERT_EQ(platform.CreateOutput(c.path.c_str(), OpenedFile{}, &file), c.result);
    if (c.result != code::kOk) continue;
    uint32_t done = 0;
    EXPECT_EQ(platform.Write(file, "lump", 4, &done), code::kOk);
    EXPECT_EQ(platform.Close(file), code::kOk);
    if (c.path == to_pipe) {
      char got[8] = {};
      EXPECT_EQ(read(pipe_ends[0], got, sizeof got), 4);
      EXPECT_EQ(std::string(got), "lump");
    } else {
      EXPECT_EQ(ReadFile(end), "lump");
    }
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// The lowest descriptor number free now: the one the next open takes.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

// Every refusal closes what it opened: a run that is refused holds no
// descriptor afterwards, whichever check refused it.
TEST_F(PosixPlatformTest, RefusalsLeaveNothingOpen) {
  const std::string map = WriteFile("m.bsp", Pattern(200));
  const std::string read_only = WriteFile("ro.bsp", Pattern(200));
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string fifo = dir_ + "/ro-pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0777), 0);
  ASSERT_EQ(link(map.c_str(), (dir_ + "/m.txt").c_str()), 0);
  const std::string read_only_output = WriteFile("ro.txt", "old");
  ASSERT_EQ(chmod(read_only_output.c_str(), 0444), 0);
  const std::string copy = WriteFile("copy.txt", Pattern(200));
  const std::string dangling = dir_ + "/dangling.txt";
  ASSERT_EQ(symlink("missing.txt", dangling.c_str()), 0);

  PosixPlatform platform;
  FileHandle file = -1;
  OpenedFile input;
  ASSERT_EQ(platform.OpenExisting(map.c_str(), &file, &input), code::kOk);
  ASSERT_EQ(platform.Close(file), code::kOk);
  const std::string header = Pattern(124);  // what the dump holds of the map
  input.leading_bytes = header;
  const struct {
    const char* name;
    std::string path;
    bool output;
  } cases[] = {
      {"a folder as the map", dir_ + "/folder", false},
      {"a read-only map", read_only, false},
      {"a read-only FIFO as the map", fifo, false},
      {"a folder at the output's name", dir_ + "/folder", true},
      {"the map at the output's name", dir_ + "/m.txt", true},
      {"a read-only output", read_only_output, true},
      {"a copy of the map at the output's name", copy, true},
      {"a link that leads nowhere", dangling, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int free_before = LowestFreeDescriptor();
    OpenedFile opened;
    const int32_t result = c.output ? platform.CreateOutput(c.path.c_str(), input, &file)
                                    : platform.OpenExisting(c.path.c_str(), &file, &opened);
    EXPECT_EQ(result, code::kAccessDenied);
    EXPECT_EQ(LowestFreeDescriptor(), free_before);
  }
}

// The lump's range of the file, mapped, when the file has shrunk since: not
// all read in, whether or not the caller started the tool with the fault
// signals blocked (a blocked SIGBUS would end the process on the spot,
// with what it had printed still unwritten), and the caller's signal mask
// is as it was afterwards. Each case runs in a child process, so a fault
// that ended it fails the case instead of the suite.
TEST_F(PosixPlatformTest, APageTheFileNoLongerHasIsNotReadIn) {
  const auto page = static_cast<size_t>(getpagesize());
  const std::string path = WriteFile("m.bsp", Pattern(3 * page));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  close(fd);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(page)), 0);
  const char* start = static_cast<const char*>(mapped);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "fault signals blocked" : "fault signals let through");
    EXPECT_EXIT(
        {
          sigset_t faults;
          sigemptyset(&faults);
          sigaddset(&faults, SIGBUS);
          sigaddset(&faults, SIGSEGV);
          sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &faults, nullptr);
          const bool all = posix_system::ReadIn(start, 3 * page);
          sigset_t after;
          sigprocmask(SIG_BLOCK, nullptr, &after);
          const bool mask_kept = (sigismember(&after, SIGBUS) == 1) == blocked &&
                                 (sigismember(&after, SIGSEGV) == 1) == blocked;
          // The child made a folder of its own, which no TearDown removes.
          unlink(path.c_str());
          rmdir(dir_.c_str());
          std::_Exit(all ? 2 : mask_kept ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Read in whole while the file still holds every page.
  EXPECT_TRUE(posix_system::ReadIn(start, page));
  munmap(mapped, 3 * page);
}

}  // namespace
}  // namespace lorvink
