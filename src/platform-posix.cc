// The tool's operating-system layer on POSIX systems: what every one of them
// shares. Everything here is POSIX.1-2008 and is built for each of them;
// what differs from one system to the next (how the lump is brought in, how
// the map's write verdict is asked, whether an opened file may leave
// non-blocking mode, where the executable is) lives in small files of its
// own, one per system, which posix_system.h lists and the build chooses.
#include "platform-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "errno_code.h"
#include "posix_system.h"
#include "result_code.h"
#include "transfer.h"

namespace lorvink {

using posix_system::MarkedReadOnly;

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

// Linux moves at most this much in one read or write call, and macOS
// refuses a call for more than INT_MAX bytes.
constexpr size_t kMaxTransfer = 0x7ffff000;

// A file write goes to the system in pieces of this size. A larger call lets
// the page cache take 2 MiB blocks for the output, and on a virtual machine
// that hands free memory back to its host a fresh 2 MiB block can wait for
// the host: measured on a 256 MiB lump, pieces of 2 MiB and more took 4 to 7
// times as long on one run in four or more, pieces of 1 MiB and less ran
// steady (bench/README.md). Results are the same either way: the pieces are
// one request, ended by the rules of transfer.h. Under WASI the runtime does
// the writing, and a browser's in-memory file grows by a copy for every call
// that lengthens it: one call there.
#if defined(__wasi__)
constexpr size_t kWritePiece = kMaxTransfer;
#else
constexpr size_t kWritePiece = size_t{1} << 20;
#endif

int Descriptor(FileHandle file) { return static_cast<int>(file); }

// A refusal that leaves nothing open behind it: |result|, with |fd| closed.
int32_t ClosedWith(int fd, int32_t result) {
  close(fd);
  return result;
}

// The folder that holds the name |path|, into |folder|: the path up to its
// last '/' and with it ("/" for a name in the root folder), or "." for a
// bare name. The whole path fitted the system's limit, so its folder fits
// this; false should it not.
bool FolderOf(const char* path, char (&folder)[PATH_MAX]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
    return true;
  }
  const auto length = static_cast<size_t>(slash - path) + 1;
  if (length >= sizeof folder) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return true;
}

// open() says ENOENT both for a missing file and for a missing folder on the
// way to it; Windows tells them apart, and so do the reports.
int32_t CodeForMissing(const char* path) {
  if (std::strchr(path, '/') == nullptr) return code::kFileNotFound;  // the current folder exists
  char folder[PATH_MAX];
  if (!FolderOf(path, folder)) return code::kPathNotFound;
  struct stat st;
  if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return code::kFileNotFound;
  return code::kPathNotFound;
}

int32_t CodeForOpen(const char* path, int error) {
  return error == ENOENT ? CodeForMissing(path) : CodeFromErrno(error);
}

// An open, made by |open_with(flags)|, of what stat saw at the name. A FIFO
// is opened non-blocking, so the open never waits for the FIFO's other end.
// Everything else is opened as any program opens it: a file system that
// honours non-blocking mode on regular files (FUSE can) would answer every
// transfer of a non-blocking one "try again", and a file under a lease (how
// file servers hand out oplocks and delegations) is waited for, as by any
// program's open, until its holder lets go; should a file under a lease
// stand in the FIFO's place by the open, the non-blocking open fails at
// once and the open is made again, to wait.
template <typename Open>
int OpenAsSeen(bool fifo, int flags, Open&& open_with) {
  if (!fifo) return open_with(flags);
  const int fd = open_with(flags | O_NONBLOCK);
  if (fd >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return fd;
  return open_with(flags);
}

// Whether stat says |path| is a FIFO now. Anything it cannot say is opened
// as a file is, and the open reports what stands in the way.
bool SeenAsFifo(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The clock and the pause of a transfer told "not ready" (transfer.h).
struct Pauses {
  static uint64_t Milliseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;  // the pauses alone then bound the wait
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  }
  static void Pause(uint32_t milliseconds) {
    const timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    static_cast<void>(nanosleep(&pause, nullptr));  // a signal may end it early: the clock still counts
  }
};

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

// Outside Linux the descriptors the tool opens stay non-blocking after the
// open (posix_system::LeaveNonBlockingMode): the flag belongs to the file
// description, which on macOS and the BSDs an open of /dev/stdin shares
// with the caller's standard input, and the tool changes nothing of what it
// did not make; standard output is the caller's everywhere. So a transfer
// the system cannot make yet (EAGAIN) waits for the descriptor to be ready
// and asks again, as a blocking call would have waited. A descriptor poll()
// cannot wait on (macOS refuses some devices) gets the refusal instead of a
// busy loop. A pipe, FIFO or terminal that poll() calls ready was ready,
// and another of its users took the data or the room first: the wait
// starts again, as a blocking call's would. A regular file or a disk is
// ready to poll() whatever the transfer says (a caller's non-blocking
// standard output on a file system that honours that mode), so there the
// answer is asked for again after a pause, for a bounded time (transfer.h).
CallOutcome AskAgainWhenReady(int fd, short event) {
  const int error = errno;
  pollfd wait{fd, event, 0};
  const int ready = poll(&wait, 1, -1);
  if (ready < 0) return errno == EINTR ? CallOutcome::Interrupted() : CallOutcome::Refused(CodeFromErrno(errno));
  if ((wait.revents & POLLNVAL) != 0) return CallOutcome::Refused(CodeFromErrno(error));
  struct stat st;
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    return CallOutcome::NotReady(CodeFromErrno(error));
  }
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

// The map, opened to read as |fd|: a folder or a socket is there but is no
// file to read, and one marked read-only or that this process could not
// write is refused as the Windows tool, which opens it for writing too,
// refuses it. Linux's open already refuses a socket (ENXIO), while macOS
// and the BSDs open /dev/stdin by duplicating descriptor 0, whatever it is;
// that check is built and checked here, not run.
int32_t JudgeMap(int fd, const char* path, struct stat* st) {
  if (fstat(fd, st) != 0) return CodeFromErrno(errno);
  if (S_ISDIR(st->st_mode) || S_ISSOCK(st->st_mode) || MarkedReadOnly(*st)) return code::kAccessDenied;
  if (const int32_t c = posix_system::WriteVerdict(fd, path, *st); c != code::kOk) return c;
  if (S_ISFIFO(st->st_mode)) {
    if (const int32_t c = WaitForData(fd); c != code::kOk) return c;
  }
  posix_system::LeaveNonBlockingMode(fd);
  return code::kOk;
}

// What stands at the output's name may be emptied and written: no folder,
// no socket (reached where the system duplicates a descriptor for a name,
// /dev/fd/N on macOS and the BSDs), no block device (a disk, or a loop
// device whose bytes may be the map's own: written, it would change them
// past every check of which file is which), and what MayReplace takes:
// never the map, never a file marked read-only.
int32_t JudgeOutput(const OpenedFile& input, const OpenedFile& existing, const struct stat& st) {
  if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode) || !MayReplace(input, existing)) {
    return code::kAccessDenied;
  }
  return code::kOk;
}

}  // namespace

namespace posix_system {

std::string_view CopyName(const char* name, char* buffer, size_t size) {
  if (name == nullptr || size == 0) return {};
  const size_t length = strnlen(name, size);
  if (name != buffer) std::memcpy(buffer, name, length);
  return std::string_view(buffer, length);
}

}  // namespace posix_system

PosixPlatform::PosixPlatform(const char* program_name) : program_name_(program_name) {
  bool ignored = false;
  ReserveDescriptor(0, &ignored);
  ReserveDescriptor(1, &stdout_was_closed_);
  ReserveDescriptor(2, &ignored);
  posix_system::IgnoreSignalsOfRefusedWrites();
}

ResultCode PosixPlatform::OpenStdout(bool* is_character_device) {
  if (stdout_was_closed_) return code::kInvalidHandle;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return CodeFromErrno(errno);
  *is_character_device = S_ISCHR(st.st_mode);
  return code::kOk;
}

ResultCode PosixPlatform::WriteStdout(const char* data, size_t size) {
  return WriteWhole([](const char* from, size_t want) { return WriteCall(STDOUT_FILENO, from, want); }, data, size,
                    Pauses{});
}

OpenedFile DescribeOpened(const struct stat& st) {
  OpenedFile opened;
  opened.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  opened.read_only = MarkedReadOnly(st);
  opened.regular = S_ISREG(st.st_mode);
  opened.size = opened.regular ? static_cast<uint64_t>(st.st_size) : 0;
  return opened;
}

// The map is opened for reading only, whatever stands at its name: a pipe
// or FIFO opened for writing as well would have the tool for one of its
// writers, and its data would never end. Only a FIFO is opened
// non-blocking (OpenAsSeen), and everything after the open is decided from
// what was opened (JudgeMap). A refusal closes what was opened.
ResultCode PosixPlatform::OpenExisting(const char* path, FileHandle* file, OpenedFile* input) {
  const int fd = OpenAsSeen(SeenAsFifo(path), O_RDONLY | kOpenFlags, [path](int flags) { return open(path, flags); });
  if (fd < 0) return CodeForOpen(path, errno);
  struct stat st;
  if (const int32_t c = JudgeMap(fd, path, &st); c != code::kOk) return ClosedWith(fd, c);
  *input = DescribeOpened(st);
  *file = fd;
  return code::kOk;
}

namespace {

// How often the create step looks again at an output name that changed
// between two of its calls (gone, turned into a link or out of one, or
// leading to another file).
constexpr int kCreateAttempts = 8;

// What one look at the output's name came to: a result, or a name that
// changed under it, to be looked at again.
struct Attempt {
  bool again = false;
  int32_t result = code::kOk;
};

Attempt Again() { return Attempt{true, code::kOk}; }
Attempt Done(int32_t result) { return Attempt{false, result}; }
Attempt ClosedWithDone(int fd, int32_t result) {
  close(fd);
  return Done(result);
}
Attempt ClosedWithAgain(int fd) {
  close(fd);
  return Again();
}

bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name |path|, whose lstat is |named|, was planted in a folder
// shared with others (PlantedInSharedFolder): access denied then, or the
// code of a folder that could not be looked at.
int32_t JudgeSharedFolder(const char* path, const struct stat& named) {
  NameInFolder name;
  if (!posix_system::EffectiveUser(&name.caller)) return code::kOk;  // no owners: nothing to judge
  char folder_path[PATH_MAX];
  if (!FolderOf(path, folder_path)) return code::kPathNotFound;
  struct stat folder;
  if (stat(folder_path, &folder) != 0) return CodeForOpen(path, errno);
  name.owner = named.st_uid;
  name.other_names = !S_ISDIR(named.st_mode) && named.st_nlink > 1;
  name.folder_owner = folder.st_uid;
  name.folder_sticky = (folder.st_mode & S_ISVTX) != 0;
  name.group_may_write = (folder.st_mode & S_IWGRP) != 0;
  name.everyone_may_write = (folder.st_mode & S_IWOTH) != 0;
  return PlantedInSharedFolder(name) ? code::kAccessDenied : code::kOk;
}

// Whether the name |path| lies in a sticky folder its group or everyone may
// write (such as /tmp), where another user may make and remove names at
// will; false where its folder cannot be looked at.
bool InSharedStickyFolder(const char* path) {
  char folder_path[PATH_MAX];
  struct stat folder;
  if (!FolderOf(path, folder_path) || stat(folder_path, &folder) != 0) return false;
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// At most this many links are followed from the output's name, as Linux
// follows at most 40 in one path; one more is refused as the system
// refuses it (ELOOP).
constexpr int kMostLinks = 40;

// The chain of links at the output's name |path| (a link, judged already),
// followed one link at a time as the system follows it, a relative target
// taken from its link's own folder, and each further link's name judged by
// the shared-folder rule (JudgeSharedFolder): so root's own link that leads
// through one another user planted in /tmp writes nowhere that user chose.
// Done(kOk) with the lstat of the name the chain ends at in |end|; a chain
// that leads nowhere is refused as a link that leads nowhere is, and one
// that changed under the walk is looked at again. A link the system
// resolves itself (/proc/self/fd/N) leads to an open file, which may have
// no name: the chain ends at what it leads to. Never where the missing name
// is in a shared folder, though: there another user may remove a name and
// make it again between two looks, and the system, resolving the chain
// anew, would follow the link made again.
Attempt FollowLinks(const char* path, struct stat* end) {
  char name[PATH_MAX];
  char next[PATH_MAX];
  char target[PATH_MAX];
  const size_t length = strnlen(path, sizeof name);
  if (length == sizeof name) return Done(CodeFromErrno(ENAMETOOLONG));
  std::memcpy(name, path, length + 1);
  for (int links = 0;; ++links) {
    if (links == kMostLinks) return Done(CodeFromErrno(ELOOP));
    const ssize_t n = readlink(name, target, sizeof target);
    if (n < 0) return errno == ENOENT || errno == EINVAL ? Again() : Done(CodeForOpen(name, errno));
    const auto target_length = static_cast<size_t>(n);
    size_t folder_length = 0;
    if (target_length > 0 && target[0] != '/') {
      const char* slash = std::strrchr(name, '/');
      if (slash != nullptr) folder_length = static_cast<size_t>(slash - name) + 1;
    }
    if (target_length >= sizeof target || folder_length + target_length >= sizeof next) {
      return Done(CodeFromErrno(ENAMETOOLONG));
    }
    std::memcpy(next, name, folder_length);
    std::memcpy(next + folder_length, target, target_length);
    next[folder_length + target_length] = '\0';
    struct stat st;
    if (lstat(next, &st) != 0) {
      const int error = errno;
      if (error == ENOENT && !InSharedStickyFolder(next) && stat(name, end) == 0) {
        return Done(code::kOk);  // resolved by the system itself
      }
      return Done(error == ENOENT ? code::kAccessDenied : CodeForOpen(next, error));
    }
    if (!S_ISLNK(st.st_mode)) {
      *end = st;
      return Done(code::kOk);
    }
    if (const int32_t c = JudgeSharedFolder(next, st); c != code::kOk) return Done(c);
    std::memcpy(name, next, folder_length + target_length + 1);
  }
}

// The first bytes of the regular file open as |fd|, as many as it has of
// the |want| asked for, into |buffer|: fewer for a shorter file, and only
// those before a read that failed.
std::string_view ReadLeadingBytes(int fd, size_t want, char* buffer) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return std::string_view(buffer, got);
}

// What a look inside the output came to.
enum class Look {
  kRead,        // its first bytes are in hand
  kUnreadable,  // this process may not read it (it may still write it)
  kChanged,     // gone, or no longer the file the look was for
  kFailed,      // the open failed otherwise, with errno
};

// A look at the first bytes of the regular file |seen| at |path|, before
// anything opens it for writing, into |buffer| (as many as the map's
// leading bytes, fewer where the file is shorter): through a descriptor
// opened to read only, and closed again.
Look LookInside(const char* path, bool through_link, const struct stat& seen, const OpenedFile& input,
                char* buffer, std::string_view* leading) {
  // Non-blocking, as a FIFO may stand there by now; a lease is waited for.
  const int flags_to_open = O_RDONLY | kOpenFlags | (through_link ? 0 : O_NOFOLLOW);
  const int fd = OpenAsSeen(true, flags_to_open, [path](int flags) { return open(path, flags); });
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return Look::kUnreadable;
    return errno == ENOENT || errno == ELOOP ? Look::kChanged : Look::kFailed;
  }
  struct stat looked;
  if (fstat(fd, &looked) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return Look::kFailed;
  }
  if (!S_ISREG(looked.st_mode) || !SameIdentity(looked, seen)) {
    close(fd);
    return Look::kChanged;
  }
  // A regular file, opened by this name: the description is the tool's own,
  // and a file system that honours non-blocking mode would answer it "try
  // again".
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) static_cast<void>(fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
  *leading = ReadLeadingBytes(fd, input.leading_bytes.size(), buffer);
  close(fd);
  return Look::kRead;
}

// One look at the output's name, and the open for writing that follows it. The
// name is looked at (lstat, each link of a chain there, stat through it, and
// the first bytes of a regular file, read through a descriptor opened to read
// only) before anything opens it for writing, so the map, reached by a link,
// by its own .txt name, or under another number or an out-of-date size on a
// file system whose numbers and sizes say nothing, is refused without being
// opened for writing, and a watcher of the map sees no "close_write". A name
// another user planted in a folder shared with others is refused
// (PlantedInSharedFolder), at the output's name or anywhere in the chain of
// links there, whatever the system's own guards of such folders are set to.
// The open of a name that is there never creates anything: a file is made only
// by the O_EXCL open of CreateOutput, so a file that is there, empty and
// read-only, is never taken for one this run made. A link that leads nowhere
// is refused, as cp refuses to write through one; a link is followed, anything
// else is opened with O_NOFOLLOW. What the open gave is judged again from its
// descriptor, and only that very file is emptied: a name that is gone by the
// open, or leads to another file than the look saw, is looked at again. A
// regular file the look could read is opened to read as well, and its first
// bytes are read again through the very descriptor that would empty it; one it
// could not read is opened to write only and judged by its size (MayReplace).
// So a name swapped for the map between the look and the open can cost the map
// an open for writing, closed again at once, and never a change to its bytes,
// even where its number says nothing.
Attempt OpenExistingOutput(const char* path, const OpenedFile& input, FileHandle* file) {
  struct stat named;
  if (lstat(path, &named) != 0) return errno == ENOENT ? Again() : Done(CodeForOpen(path, errno));
  if (const int32_t c = JudgeSharedFolder(path, named); c != code::kOk) return Done(c);
  const bool link = S_ISLNK(named.st_mode);
  struct stat seen = named;
  if (link) {
    struct stat end{};
    if (const Attempt chain = FollowLinks(path, &end); chain.again || chain.result != code::kOk) return chain;
    if (stat(path, &seen) != 0) return Done(errno == ENOENT ? code::kAccessDenied : CodeForOpen(path, errno));
    if (!SameIdentity(seen, end)) return Again();  // the chain changed under the walk
  }
  OpenedFile existing = DescribeOpened(seen);
  char leading[kMostLeadingBytes];
  const bool look = NeedsLeadingBytes(input, existing) && input.leading_bytes.size() <= sizeof leading;
  bool readable = false;
  if (look) {
    switch (LookInside(path, link, seen, input, leading, &existing.leading_bytes)) {
      case Look::kRead:
        readable = true;
        break;
      case Look::kUnreadable:
        break;
      case Look::kChanged:
        return Again();
      case Look::kFailed:
        return Done(CodeForOpen(path, errno));
    }
  }
  if (const int32_t c = JudgeOutput(input, existing, seen); c != code::kOk) return Done(c);

  const bool fifo = S_ISFIFO(seen.st_mode);
  const int flags_to_open = (readable ? O_RDWR : O_WRONLY) | kOpenFlags | (link ? 0 : O_NOFOLLOW);
  const auto open_it = [path](int flags) { return open(path, flags); };
  int fd = OpenAsSeen(fifo, flags_to_open, open_it);
  // A FIFO with no reader yet: like any writer of a FIFO the tool waits
  // for one.
  if (fd < 0 && errno == ENXIO && fifo) fd = open_it(flags_to_open);
  if (fd < 0) {
    // Gone since the look (made anew, or, through a link, found leading
    // nowhere by the next look), or a link now where there was none.
    if (errno == ENOENT || (!link && errno == ELOOP)) return Again();
    return Done(CodeForOpen(path, errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return ClosedWithDone(fd, CodeFromErrno(errno));
  if (!SameIdentity(seen, st)) return ClosedWithAgain(fd);
  OpenedFile opened = DescribeOpened(st);
  if (NeedsLeadingBytes(input, opened)) {
    if (!look) return ClosedWithAgain(fd);  // a regular file now, where the look saw none
    // Judged by its size alone where the look could not read it.
    if (readable) opened.leading_bytes = ReadLeadingBytes(fd, input.leading_bytes.size(), leading);
  }
  if (const int32_t c = JudgeOutput(input, opened, st); c != code::kOk) return ClosedWithDone(fd, c);
  posix_system::LeaveNonBlockingMode(fd);
  // Devices and pipes have nothing to truncate.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) return ClosedWithDone(fd, CodeFromErrno(errno));
  *file = fd;
  return Done(code::kOk);
}

}  // namespace

// A file made here is new (O_EXCL): not the input, nothing to empty, and
// never refused, whatever mode the umask gave it; it is the only open of
// the output that may create a file. O_EXCL never follows a link at the
// name on a POSIX system, but a WASI runtime may resolve links itself
// before the host's open (Node's does), unless told not to follow them (a
// system that puts O_NOFOLLOW before O_EXCL says ELOOP for a link there,
// which is looked at as any name that is taken). A name that is taken is
// looked at and opened as OpenExistingOutput says; one that changes
// between two of its calls is looked at again, a few times, and then
// refused.
ResultCode PosixPlatform::CreateOutput(const char* path, const OpenedFile& input, FileHandle* file) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int fd = open(path, O_WRONLY | kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *file = fd;
      return code::kOk;
    }
    if (errno != EEXIST && errno != ELOOP) return CodeForOpen(path, errno);
    const Attempt attempt_result = OpenExistingOutput(path, input, file);
    if (!attempt_result.again) return attempt_result.result;
  }
  return code::kAccessDenied;
}

ResultCode PosixPlatform::Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  const int fd = Descriptor(file);
  size_t got = 0;
  const int32_t result = ReadRequest([fd](char* at, size_t want) { return ReadCall(fd, at, want); }, buffer, count,
                                     kMaxTransfer, &got, Pauses{});
  *done = static_cast<uint32_t>(got);
  return result;
}

ResultCode PosixPlatform::Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  const int fd = Descriptor(file);
  size_t put = 0;
  const int32_t result = WriteRequest([fd](const char* from, size_t want) { return WriteCall(fd, from, want); },
                                      buffer, count, kWritePiece, &put, Pauses{});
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

std::string_view PosixPlatform::ModulePath(uintptr_t /*address*/, char* buffer, size_t size) {
  return posix_system::ExecutablePath(program_name_, buffer, size);
}

// All of the tool's code is in the executable.
uintptr_t PosixPlatform::ModuleBase(uintptr_t address) { return posix_system::ExecutableBase(address); }

}  // namespace lorvink
