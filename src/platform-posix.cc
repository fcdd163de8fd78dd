// The tool's operating-system layer on POSIX systems. Everything here is
// POSIX.1-2008 except a few lines behind feature checks:
//   LORVINK_LINUX_EXTRAS  the lump mapped with its pages read in at once and
//                         checked (MAP_POPULATE, mincore), the executable's
//                         path from /proc/self/exe or the loader (getauxval),
//                         the kernel's write verdict on an open descriptor
//                         (faccessat2) and the append-only attribute
//   __APPLE__             the executable's path and its Mach-O header
//   __ELF__               the executable's ELF header, which every ELF
//                         linker (GNU ld, gold, lld) places at its start
//   UF_IMMUTABLE          the file flags of macOS and the BSDs (st_flags)
//   __wasi__              WebAssembly's system interface, which has no
//                         mappings, signals, users or permission bits: the
//                         lump is read into memory from the heap, and only
//                         the runtime's own refusals count
// Building with LORVINK_PORTABLE turns the Linux extras off, so the path
// macOS and the BSDs take is built and tested on Linux too.
#include "platform-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#if defined(__wasi__)
#define LORVINK_MAPS_FILES 0
#else
#define LORVINK_MAPS_FILES 1
#include <sys/mman.h>

#include <csetjmp>
#include <csignal>
#endif

#include "errno_code.h"
#include "result_code.h"
#include "text_format.h"
#include "transfer.h"

#if defined(__linux__) && !defined(LORVINK_PORTABLE)
#define LORVINK_LINUX_EXTRAS 1
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#else
#define LORVINK_LINUX_EXTRAS 0
#endif

#if defined(__APPLE__)
#include <dlfcn.h>        // dladdr
#include <mach-o/dyld.h>  // _NSGetExecutablePath
#elif defined(__ELF__)
// The ELF header of the executable, placed by the linker at its load address.
extern "C" const char __ehdr_start[];  // NOLINT: the linker's name
#endif

// Older systems spell it MAP_ANON only.
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace lorvink {

namespace {

// Large-file access where the C library still asks for it; elsewhere every
// descriptor has it.
#ifdef O_LARGEFILE
constexpr int kLargeFile = O_LARGEFILE;
#else
constexpr int kLargeFile = 0;
#endif

// Every file the tool opens: not inherited, never made the controlling
// terminal, any size.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | kLargeFile;

#if LORVINK_MAPS_FILES
// The page cache's large blocks: a mapping whose address agrees with the
// file position modulo this size is mapped a block at a time.
constexpr size_t kLargeBlock = size_t{2} << 20;
#endif

// Linux moves at most this much in one read or write call, and macOS
// refuses a call for more than INT_MAX bytes.
constexpr size_t kMaxTransfer = 0x7ffff000;

// A file write goes to the system in pieces of this size. A larger call lets
// the page cache take 2 MiB blocks for the output, and on a virtual machine
// that hands free memory back to its host a fresh 2 MiB block can wait for
// the host: measured on a 256 MiB lump, pieces of 2 MiB and more took 4 to 7
// times as long on one run in four or more, pieces of 1 MiB and less ran
// steady (bench/README.md). Results are the same either way: the pieces are
// one request, ended by the rules of transfer.h.
#if defined(__wasi__)
// Under WASI the runtime does the writing, and a browser's in-memory file
// grows by a copy for every call that lengthens it: one call.
constexpr size_t kWritePiece = kMaxTransfer;
#else
constexpr size_t kWritePiece = size_t{1} << 20;
#endif

int Descriptor(FileHandle file) { return static_cast<int>(file); }

#if !defined(__APPLE__) && !defined(__ELF__) && !defined(__wasi__)
// A fixed point in the tool's code, for ModuleBase where there is no header.
void ModuleAnchor() {}
#endif

// A file whose mode grants write permission to nobody is marked read-only,
// as the read-only attribute marks it on Windows. WASI's fstat gives the
// file's type alone, no permission bits: nothing is marked there.
#if defined(__wasi__)
bool MarkedReadOnly(const struct stat& /*st*/) { return false; }
#else
bool MarkedReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
#endif

#if !defined(__wasi__)
// Refusals of write access, as an open for writing would meet them.
bool IsWriteRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }
#endif

#if LORVINK_LINUX_EXTRAS
// The append-only attribute (chattr +a, FS_APPEND_FL in the kernel's flags
// word), which an open for writing without O_APPEND meets with EPERM and an
// access check never sees.
constexpr int kAppendOnlyFlag = 0x20;

// The kernel's own answer on the opened file: permission bits, access
// control lists, the immutable attribute, a read-only mount, security
// modules. faccessat2 (Linux 5.8) asks it of the descriptor itself; before
// it, or where a sandbox refuses the new call, the descriptor's entry in
// /proc names the same file and no other. Neither takes a name that could
// lead elsewhere by now.
int AskWriteAccess(int fd, const struct stat& st) {
  if (syscall(SYS_faccessat2, fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
    if (errno != ENOSYS && errno != EPERM) return errno;
    // EPERM is also how some sandboxes refuse a call they do not know, so
    // the older call decides there too. It checks the real user and
    // groups, which are the effective ones: the tool is never set-user-ID.
    char name[32];
    FixedText entry(name, sizeof name - 1);
    FormatInto(entry, "/proc/self/fd/%d", {fd});
    name[entry.view().size()] = '\0';
    if (syscall(SYS_faccessat, AT_FDCWD, name, W_OK) != 0 && IsWriteRefusal(errno)) return errno;
  }
  // FS_IOC_GETFLAGS, which fills an int whatever its size says. Only a
  // regular file is asked: a device would take the request as its own.
  constexpr auto kGetFlags = _IOR('f', 1, long);
  int flags = 0;
  if (S_ISREG(st.st_mode) && syscall(SYS_ioctl, fd, kGetFlags, &flags) == 0 && (flags & kAppendOnlyFlag) != 0) {
    return EPERM;
  }
  return 0;
}
#elif !defined(__wasi__)
// POSIX asks by name only. The name is the one just opened; should it be
// swapped for another file in between, the answer concerns that file, which
// can cost a refusal or let the map be read, never a write to it: the map
// is only ever opened to read. macOS and the BSDs keep the immutable and
// append-only flags in st_flags, of the file that was opened.
int AskWriteAccess(const char* path, [[maybe_unused]] const struct stat& st) {
#if defined(UF_IMMUTABLE) && defined(SF_IMMUTABLE) && defined(UF_APPEND) && defined(SF_APPEND)
  if ((st.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND)) != 0) return EPERM;
#endif
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : errno;
}
#endif

// Whether the system would let this process open the map for writing too,
// asked without opening it so: an open for writing, closed again, tells
// every watcher of the file (inotify's "close_write") that it was written.
// Only a refusal counts; a system that cannot answer refuses nothing.
int32_t WriteVerdict([[maybe_unused]] int fd, [[maybe_unused]] const char* path,
                     [[maybe_unused]] const struct stat& st) {
#if defined(__wasi__)
  // No users and no permission bits to ask about: the runtime's own
  // refusal of the open is all there is.
  return code::kOk;
#else
#if LORVINK_LINUX_EXTRAS
  const int error = AskWriteAccess(fd, st);
#else
  const int error = AskWriteAccess(path, st);
#endif
  return IsWriteRefusal(error) ? code::kAccessDenied : code::kOk;
#endif
}

// open() says ENOENT both for a missing file and for a missing folder on the
// way to it; Windows tells them apart, and so do the reports.
int32_t CodeForMissing(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return code::kFileNotFound;  // the current folder exists
  // The whole path fitted the system's limit, so its folder fits this.
  char folder[PATH_MAX];
  const auto length = static_cast<size_t>(slash - path) + 1;  // "/" for a file in the root
  if (length >= sizeof folder) return code::kPathNotFound;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  struct stat st;
  if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return code::kFileNotFound;
  return code::kPathNotFound;
}

int32_t CodeForOpen(const char* path, int error) {
  return error == ENOENT ? CodeForMissing(path) : CodeFromErrno(error);
}

// An open that does not wait for a FIFO's other end. A regular file under
// a lease (how file servers hand out oplocks and delegations) is different:
// the non-blocking open fails at once while the holder is asked to let go,
// and there the tool waits like any program, with an open that may block.
int OpenWithoutWaiting(const char* path, int flags, mode_t mode = 0) {
  const int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return fd;
  return open(path, flags, mode);
}

// The wait for a pipe's first data, or for its writers to be gone, so what a
// writer left in a pipe and closed before the tool arrived (a pipe on
// standard input) still counts, and a FIFO nobody has opened yet is waited
// for, as by any reader of a FIFO: POSIX has poll() say POLLHUP only once
// the last writer has closed, never before the first has come. poll() takes
// FIFOs and pipes on every POSIX system; macOS's refuses devices, which
// never come here.
int32_t WaitForData(int fd) {
  return Uninterrupted([fd] {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, -1) >= 0) return CallOutcome::Moved(0);
    if (errno == EINTR) return CallOutcome::Interrupted();
    return CallOutcome::Refused(CodeFromErrno(errno));
  });
}

// The descriptors the tool opens stay non-blocking after the open: the
// flag belongs to the file description, which on macOS and the BSDs an open
// of /dev/stdin shares with the caller's standard input, and the tool
// changes nothing of what it did not make. So a transfer the system cannot
// make yet (EAGAIN) waits for the descriptor to be ready and asks again, as
// a blocking call would have waited. A descriptor poll() cannot wait on
// (macOS refuses some devices) gets the refusal instead of a busy loop.
CallOutcome AskAgainWhenReady(int fd, short event) {
  const int error = errno;
  pollfd wait{fd, event, 0};
  const int ready = poll(&wait, 1, -1);
  if (ready < 0) return errno == EINTR ? CallOutcome::Interrupted() : CallOutcome::Refused(CodeFromErrno(errno));
  if ((wait.revents & POLLNVAL) != 0) return CallOutcome::Refused(CodeFromErrno(error));
  return CallOutcome::Interrupted();
}

CallOutcome ReadCall(int fd, char* at, size_t want) {
  const ssize_t n = read(fd, at, want);
  if (n >= 0) return CallOutcome::Moved(static_cast<size_t>(n));
  if (errno == EINTR) return CallOutcome::Interrupted();
  if (errno == EAGAIN || errno == EWOULDBLOCK) return AskAgainWhenReady(fd, POLLIN);
  return CallOutcome::Refused(CodeFromErrno(errno));
}

CallOutcome WriteCall(int fd, const char* from, size_t want) {
  const ssize_t n = write(fd, from, want);
  if (n >= 0) return CallOutcome::Moved(static_cast<size_t>(n));
  if (errno == EINTR) return CallOutcome::Interrupted();
  if (errno == EAGAIN || errno == EWOULDBLOCK) return AskAgainWhenReady(fd, POLLOUT);
  if (IsNoRoom(errno)) return CallOutcome::NoRoom(CodeFromErrno(errno));
  return CallOutcome::Refused(CodeFromErrno(errno));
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

PosixPlatform::PosixPlatform(const char* program_name) : program_name_(program_name) {
  bool ignored = false;
  ReserveDescriptor(0, &ignored);
  ReserveDescriptor(1, &stdout_was_closed_);
  ReserveDescriptor(2, &ignored);
#if LORVINK_MAPS_FILES  // WASI has no signals
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
}

ResultCode PosixPlatform::OpenStdout(bool* is_character_device) {
  if (stdout_was_closed_) return code::kInvalidHandle;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return CodeFromErrno(errno);
  *is_character_device = S_ISCHR(st.st_mode);
  return code::kOk;
}

ResultCode PosixPlatform::WriteStdout(const char* data, size_t size) {
  return WriteWhole([](const char* from, size_t want) { return WriteCall(STDOUT_FILENO, from, want); }, data, size);
}

OpenedFile DescribeOpened(const struct stat& st) {
  return OpenedFile{FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true}, {},
                    MarkedReadOnly(st)};
}

// The map is opened for reading only, whatever stands at its name: a pipe
// or FIFO opened for writing as well would have the tool for one of its
// writers, and its data would never end. The open does not wait for a
// FIFO's writer, and everything after it is decided from what was opened.
// The tool only reads its input, but refuses one it could not write, as
// the Windows tool, which opens it for writing too, does: the system is
// asked about the opened file (WriteVerdict), and a file marked read-only
// is refused whoever runs the tool.
ResultCode PosixPlatform::OpenExisting(const char* path, FileHandle* file, OpenedFile* input) {
  const int fd = OpenWithoutWaiting(path, O_RDONLY | kOpenFlags);
  if (fd < 0) return CodeForOpen(path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return CodeFromErrno(errno);
  // A socket is there but is no file to read; Linux's open already refuses
  // one (ENXIO), while macOS and the BSDs open /dev/stdin by duplicating
  // descriptor 0, whatever it is. This line is built and checked here, not
  // run: on Linux no socket gets this far.
  if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode) || MarkedReadOnly(st)) return code::kAccessDenied;
  if (const int32_t c = WriteVerdict(fd, path, st); c != code::kOk) return c;
  if (S_ISFIFO(st.st_mode)) {
    if (const int32_t c = WaitForData(fd); c != code::kOk) return c;
  }
  *input = DescribeOpened(st);
  *file = fd;
  return code::kOk;
}

// The output is only ever written, whatever stands at its name: a FIFO
// opened for reading as well would have the tool for one of its readers,
// and a write would wait for ever once the real reader had gone. A file
// made here is new (O_EXCL): not the input, nothing to empty. Anything else
// is opened first and decided on from what was opened, so the checks and
// the truncation concern the very same file, whatever happens to the name
// in between.
ResultCode PosixPlatform::CreateOutput(const char* path, const OpenedFile& input, FileHandle* file) {
  constexpr int kWriteOnly = O_WRONLY | kOpenFlags;
  int fd = open(path, kWriteOnly | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    *file = fd;
    return code::kOk;
  }
  if (errno != EEXIST) return CodeForOpen(path, errno);
  fd = OpenWithoutWaiting(path, kWriteOnly | O_CREAT, 0666);
  if (fd < 0 && errno == ENXIO) {
    // A FIFO with no reader yet (or a socket, or a device that is not
    // there). Like any writer of a FIFO the tool waits for a reader, but
    // not for one that could only be refused afterwards: a read-only FIFO
    // is refused now. Whatever the name leads to by the time the waiting
    // open returns is checked below like anything else.
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISFIFO(named.st_mode)) return CodeFromErrno(ENXIO);
    if (MarkedReadOnly(named)) return code::kAccessDenied;
    fd = open(path, kWriteOnly);
  }
  if (fd < 0) return CodeForOpen(path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return CodeFromErrno(errno);
  // A socket, reached where the system duplicates a descriptor for a name
  // (/dev/fd/N on macOS and the BSDs): no file to write.
  if (S_ISSOCK(st.st_mode) || !MayReplace(input, DescribeOpened(st))) {
    close(fd);
    return code::kAccessDenied;
  }
  // Devices and pipes have nothing to truncate.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) return CodeFromErrno(errno);
  *file = fd;
  return code::kOk;
}

ResultCode PosixPlatform::Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  const int fd = Descriptor(file);
  size_t got = 0;
  const int32_t result =
      ReadRequest([fd](char* at, size_t want) { return ReadCall(fd, at, want); }, buffer, count, kMaxTransfer, &got);
  *done = static_cast<uint32_t>(got);
  return result;
}

ResultCode PosixPlatform::Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  const int fd = Descriptor(file);
  size_t put = 0;
  const int32_t result = WriteRequest([fd](const char* from, size_t want) { return WriteCall(fd, from, want); },
                                      buffer, count, kWritePiece, &put);
  *done = static_cast<uint32_t>(put);
  return result;
}

ResultCode PosixPlatform::Seek(FileHandle file, int32_t position) {
  if (lseek(Descriptor(file), position, SEEK_SET) >= 0) return code::kOk;
  if (errno == EINVAL && position < 0) return code::kNegativeSeek;
  return CodeFromErrno(errno);
}

ResultCode PosixPlatform::Close(FileHandle file) {
  // After EINTR the descriptor is gone all the same on Linux.
  if (close(Descriptor(file)) == 0 || errno == EINTR) return code::kOk;
  return CodeFromErrno(errno);
}

#if LORVINK_MAPS_FILES
// The lump buffer is a private anonymous region obtained at the buffer step
// and left untouched, so it costs address space and commit charge (and fails
// there, as any allocation would, when those run out) but not one page. Where
// the input is a regular file that holds the whole lump, the read step maps
// that range of the file over the region instead of reading into it: the
// lump then goes from the page cache to the output in a single copy, with no
// fresh memory faulted in for it. The region is longer than the lump by a
// page, as a mapping starts on a page boundary and the lump seldom does, and
// by one large block, so the mapping can be placed where its address and
// the file position agree modulo kLargeBlock.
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
  if (lump == lump_region_ && MapLump(Descriptor(file), count, bytes)) {
    *done = count;
    return code::kOk;
  }
  *bytes = lump;
  return Read(file, lump, count, done);
}

namespace {

#if LORVINK_LINUX_EXTRAS
// The file's pages read in by the mapping itself, which returns once they
// are in.
constexpr int kMapReadIn = MAP_POPULATE;

// Whether every page of [start, start + size) is in memory. After a mapping
// made with MAP_POPULATE, a page that is not had no file data to read (the
// file shrank meanwhile) or could not be read (an I/O error).
bool AllReadIn(const char* start, size_t size) {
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
#else
// Elsewhere the pages are read in by touching each one before the write.
// Left to the write, each missing page stops the kernel's copy, is read in,
// and the copy starts again: at 64 and 256 MiB that made the tool slower
// than dd, where touching them first makes it a fifth faster
// (bench/README.md; posix_madvise's POSIX_MADV_WILLNEED only reads the file
// ahead into the page cache, which already holds it, and gained nothing). A
// page the file no longer has (it shrank meanwhile) or that cannot be read
// raises SIGBUS, or SIGSEGV on some systems, which ends the touching: the
// plain read then meets what the mapping met, as on Linux.
constexpr int kMapReadIn = 0;

sigjmp_buf* touch_escape = nullptr;

extern "C" void EscapeTouch(int /*signal*/) { siglongjmp(*touch_escape, 1); }

bool AllReadIn(const char* start, size_t size) {
  struct sigaction escape {};
  escape.sa_handler = EscapeTouch;
  sigemptyset(&escape.sa_mask);
  struct sigaction old_bus {};
  struct sigaction old_segv {};
  if (sigaction(SIGBUS, &escape, &old_bus) != 0) return true;  // the write meets it instead
  static_cast<void>(sigaction(SIGSEGV, &escape, &old_segv));
  sigjmp_buf here;
  touch_escape = &here;
  bool all = true;
  if (sigsetjmp(here, 1) == 0) {
    const auto page = static_cast<size_t>(getpagesize());
    const volatile char* bytes = start;
    for (size_t at = 0; at < size; at += page) static_cast<void>(bytes[at]);
  } else {
    all = false;
  }
  static_cast<void>(sigaction(SIGBUS, &old_bus, nullptr));
  static_cast<void>(sigaction(SIGSEGV, &old_segv, nullptr));
  touch_escape = nullptr;
  return all;
}
#endif

}  // namespace

// Maps |count| bytes from the file's position over the lump region. False,
// with the region as it was, wherever that does not apply: not a regular
// file, a file that ends before the lump does, a file system that cannot
// map, a page that could not be read in. The plain read then runs and meets
// whatever the mapping met, and reports it at the same step as ever.
bool PosixPlatform::MapLump(int fd, uint32_t count, const void** bytes) {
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
  const uintptr_t skew =
      (static_cast<uintptr_t>(file_start) - reinterpret_cast<uintptr_t>(lump_region_)) & (kLargeBlock - 1);
  char* at = lump_region_ + skew;
  const size_t span = delta + count;  // ends inside the region: see AllocateLump
  if (mmap(at, span, PROT_READ, MAP_PRIVATE | MAP_FIXED | kMapReadIn, fd, file_start) == MAP_FAILED) {
    RestoreLumpRegion();
    return false;
  }
  if (!AllReadIn(at, span)) {
    RestoreLumpRegion();
    return false;
  }
  *bytes = at + delta;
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

#else
// Nothing can be mapped: the lump buffer is new linear memory, asked of the
// runtime by growing the module's memory (the heap request of this
// system), and the lump is read into it. wasi-libc's malloc stops the
// module outright for some sizes it cannot serve, where the tool must
// report "Out of memory". Nothing else is allocated after it, and the
// memory goes with the instance at the end of the run.
void* PosixPlatform::AllocateLump(size_t size) {
  constexpr size_t kPage = 65536;  // WebAssembly's page
  const size_t pages = size / kPage + 1;
  const auto first = __builtin_wasm_memory_grow(0, pages);
  if (first == static_cast<decltype(first)>(-1)) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(first) * kPage);  // NOLINT(performance-no-int-to-ptr)
}

ResultCode PosixPlatform::ReadLump(FileHandle file, void* lump, uint32_t count, uint32_t* done,
                                   const void** bytes) {
  *bytes = lump;
  return Read(file, lump, count, done);
}

void PosixPlatform::ReleaseLump(void* /*block*/) {}
#endif

std::string_view PosixPlatform::ModulePath(uintptr_t /*address*/, char* buffer, size_t size) {
  if (size == 0) return {};
#if LORVINK_LINUX_EXTRAS
  const ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n > 0 && static_cast<size_t>(n) < size) return std::string_view(buffer, static_cast<size_t>(n));
  // No /proc: the name the loader was given.
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr): the loader hands it over as an integer
#elif defined(__APPLE__)
  // _NSGetExecutablePath(3): the path the executable was started by, or -1
  // when it does not fit.
  auto room = static_cast<uint32_t>(size < UINT32_MAX ? size : UINT32_MAX);
  const char* name = _NSGetExecutablePath(buffer, &room) == 0 ? buffer : nullptr;
#else
  // The name the program was started by.
  const char* name = program_name_;
#endif
  if (name == nullptr) return {};
  const size_t length = strnlen(name, size);
  if (name != buffer) std::memcpy(buffer, name, length);
  return std::string_view(buffer, length);
}

uintptr_t PosixPlatform::ModuleBase([[maybe_unused]] uintptr_t address) {
  // All of the tool's code is in the executable.
#if defined(__APPLE__)
  // dladdr(3): the image holding the address, and its Mach-O header where
  // the loader placed it (dli_fbase).
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(address), &info) == 0) return 0;  // NOLINT(performance-no-int-to-ptr)
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
#elif defined(__ELF__)
  return reinterpret_cast<uintptr_t>(__ehdr_start);
#elif defined(__wasi__)
  return 0;  // every step's location is a fixed number (run_failure.h)
#else
  // No header to find: the distance from a fixed point of the tool's own
  // still tells the steps apart, and is the same on every run of a build.
  return reinterpret_cast<uintptr_t>(&ModuleAnchor);
#endif
}

}  // namespace lorvink
