// A small FUSE file system for the end-to-end suite: the files of a backing
// folder, shown at a mount point as a file server may show them, with one
// fault chosen on the command line.
//
//   test_fs MODE BACKING MOUNTPOINT [NAME]
//
//   passthrough    the files as they are. Mounted without use_ino, as sshfs
//                  shows the files of an SFTP server: each name has a file
//                  number of its own, so two hard-linked names show two
//                  numbers, and a file's number says nothing of which file
//                  it is.
//   nonblocking [MILLISECONDS]
//                  every read or write made through a descriptor in
//                  non-blocking mode is answered "try again" (EAGAIN),
//                  while poll() calls the file ready, as it calls every
//                  file whose file system has no poll of its own; through a
//                  blocking descriptor the same call is served. Transfers go
//                  straight to the file system, past the page cache. With
//                  MILLISECONDS, a file is only briefly not ready: from its
//                  open, until that long after the first such answer.
//   cached-sizes   as passthrough, but each name's size is the one it
//                  showed when first asked for, until the file is written
//                  or cut through that very name (or the name removed), as
//                  sshfs keeps a cache of attributes by name: a hard link
//                  to a file written through its other name shows the size
//                  the file had before.
//   eio-last-page  a read that reaches into the last page (4096 bytes) of a
//                  file is answered EIO, through the page cache, so a
//                  mapping of the file meets it as a read does.
//   hang NAME      a read of NAME (a path below the mount point, such as
//                  "m.bsp") is never answered, as a network share that went
//                  away; other files are served. Each such read says "hung"
//                  and a line feed on standard output as it starts waiting.
//                  It ends, with EIO, once the mount is gone (a lazy
//                  unmount, umount -l), or with ECONNABORTED when the helper
//                  is killed.
//
// The mount is made in a mount namespace of the helper's own, so nothing of
// it is seen outside or outlives the helper: reach it through
// /proc/PID/root/MOUNTPOINT, or run a command inside with
// nsenter --mount=/proc/PID/ns/mnt --wd=MOUNTPOINT. The helper says
// "mounted" and a line feed on standard output once the kernel has
// connected, runs until the mount is gone, and is killed with the process
// that started it. It takes no signal handlers: SIGTERM or SIGKILL ends it
// at once, and with it every request still waiting. Needs root (a mount
// namespace, and a mount) and /dev/fuse.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

enum class Mode { kPassthrough, kCachedSizes, kNonBlocking, kEioLastPage, kHang };

Mode mode = Mode::kPassthrough;
int backing = -1;          // the backing folder, opened once; every call is relative to it
std::string hang_path;     // "/NAME", as the file system is asked for it
std::string mount_point;   // as /proc/self/mountinfo writes it
// How long an open file answers "try again", from the first time it does;
// negative: for ever.
std::chrono::milliseconds not_ready_for{-1};
std::mutex first_answers_lock;
std::map<uint64_t, std::chrono::steady_clock::time_point> first_answers;  // by the open file's handle

constexpr off_t kPage = 4096;

// The path the library gives ("/a/b") relative to the backing folder.
std::string Relative(const char* path) { return path[1] == '\0' ? std::string(".") : std::string(path + 1); }

int Fail() { return -errno; }

// A file made for a caller belongs to the caller, not to the helper's root.
void GiveToCaller(const std::string& relative) {
  const fuse_context* caller = fuse_get_context();
  static_cast<void>(fchownat(backing, relative.c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW));
}

// The sizes the cached-sizes mode shows, by the name the library gives.
std::mutex sizes_lock;
std::map<std::string, off_t> cached_sizes;

// A change made through the name |path|: its size is asked for again.
void Forget(const char* path) {
  if (mode != Mode::kCachedSizes) return;
  const std::lock_guard<std::mutex> hold(sizes_lock);
  cached_sizes.erase(path);
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  const int result = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                                   : fstatat(backing, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
  if (result != 0) return Fail();
  if (mode == Mode::kCachedSizes && S_ISREG(st->st_mode)) {
    const std::lock_guard<std::mutex> hold(sizes_lock);
    st->st_size = cached_sizes.emplace(path, st->st_size).first->second;
  }
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  const ssize_t n = readlinkat(backing, Relative(path).c_str(), buffer, size - 1);
  if (n < 0) return Fail();
  buffer[n] = '\0';
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  const int fd = openat(backing, Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail();
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    close(fd);
    return -error;
  }
  while (const dirent* entry = readdir(folder)) {
    if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(folder);
  return 0;
}

int MakeNode(const char* path, mode_t kind, dev_t device) {
  const std::string relative = Relative(path);
  if (mknodat(backing, relative.c_str(), kind, device) != 0) return Fail();
  GiveToCaller(relative);
  return 0;
}

int MakeDir(const char* path, mode_t kind) {
  const std::string relative = Relative(path);
  if (mkdirat(backing, relative.c_str(), kind) != 0) return Fail();
  GiveToCaller(relative);
  return 0;
}

int Unlink(const char* path) {
  Forget(path);
  return unlinkat(backing, Relative(path).c_str(), 0) == 0 ? 0 : Fail();
}

int RemoveDir(const char* path) { return unlinkat(backing, Relative(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : Fail(); }

int SymLink(const char* target, const char* path) {
  const std::string relative = Relative(path);
  if (symlinkat(target, backing, relative.c_str()) != 0) return Fail();
  GiveToCaller(relative);
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  Forget(from);
  Forget(to);
  return renameat(backing, Relative(from).c_str(), backing, Relative(to).c_str()) == 0 ? 0 : Fail();
}

int Link(const char* from, const char* to) {
  return linkat(backing, Relative(from).c_str(), backing, Relative(to).c_str(), 0) == 0 ? 0 : Fail();
}

int ChangeMode(const char* path, mode_t kind, fuse_file_info* fi) {
  const int result = fi != nullptr ? fchmod(static_cast<int>(fi->fh), kind)
                                   : fchmodat(backing, Relative(path).c_str(), kind, 0);
  return result == 0 ? 0 : Fail();
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  const int result = fi != nullptr ? fchown(static_cast<int>(fi->fh), uid, gid)
                                   : fchownat(backing, Relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : Fail();
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  int result = 0;
  if (fi != nullptr) {
    result = ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : Fail();
  } else {
    const int fd = openat(backing, Relative(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail();
    result = ftruncate(fd, size) == 0 ? 0 : Fail();
    close(fd);
  }
  Forget(path);
  return result;
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* fi) {
  const int result = fi != nullptr ? futimens(static_cast<int>(fi->fh), times)
                                   : utimensat(backing, Relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : Fail();
}

// Past the page cache where every transfer must reach the fault.
void ChooseCaching(fuse_file_info* fi) {
  fi->direct_io = mode == Mode::kNonBlocking || mode == Mode::kHang ? 1 : 0;
}

// The caller's flags but those the kernel has dealt with, or that would
// change how the helper's own descriptor behaves.
int BackingFlags(int flags) { return (flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK)) | O_CLOEXEC; }

int Open(const char* path, fuse_file_info* fi) {
  const int fd = openat(backing, Relative(path).c_str(), BackingFlags(fi->flags));
  if (fd < 0) return Fail();
  fi->fh = static_cast<uint64_t>(fd);
  ChooseCaching(fi);
  return 0;
}

int Create(const char* path, mode_t kind, fuse_file_info* fi) {
  Forget(path);
  const std::string relative = Relative(path);
  const int fd = openat(backing, relative.c_str(), BackingFlags(fi->flags) | O_CREAT, kind);
  if (fd < 0) return Fail();
  GiveToCaller(relative);
  fi->fh = static_cast<uint64_t>(fd);
  ChooseCaching(fi);
  return 0;
}

// Whether the mount is still in this namespace's table, whose lines give
// where each mount is as their fifth field.
bool StillMounted(int table) {
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  if (lseek(table, 0, SEEK_SET) != 0) return false;
  while ((n = read(table, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  if (n < 0) return false;
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    size_t field = line;
    for (int i = 0; i < 4 && field < end; ++i) {
      const size_t space = text.find(' ', field);
      field = space < end ? space + 1 : end;
    }
    const size_t field_end = text.find(' ', field);
    if (field_end < end && text.compare(field, field_end - field, mount_point) == 0) return true;
    line = end + 1;
  }
  return false;
}

// A read that is never answered: it waits until the mount is gone from the
// mount table, which the kernel marks with POLLPRI on the table's file.
int NeverAnswer() {
  const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table < 0) return Fail();
  // One write, whole, whichever thread makes it.
  static_cast<void>(write(STDOUT_FILENO, "hung\n", 5));
  while (StillMounted(table)) {
    pollfd change{table, POLLPRI, 0};
    if (poll(&change, 1, -1) < 0 && errno != EINTR) break;
  }
  close(table);
  return -EIO;
}

// Whether a transfer through |fi| is answered "try again".
bool NotReady(const fuse_file_info* fi) {
  if (mode != Mode::kNonBlocking || (fi->flags & O_NONBLOCK) == 0) return false;
  if (not_ready_for.count() < 0) return true;
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> hold(first_answers_lock);
  const auto first = first_answers.emplace(fi->fh, now).first->second;
  return now - first < not_ready_for;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (NotReady(fi)) return -EAGAIN;
  if (mode == Mode::kHang && hang_path == path) return NeverAnswer();
  const int fd = static_cast<int>(fi->fh);
  if (mode == Mode::kEioLastPage) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail();
    const off_t last_page = st.st_size == 0 ? 0 : (st.st_size - 1) / kPage * kPage;
    if (st.st_size > 0 && offset + static_cast<off_t>(size) > last_page) return -EIO;
  }
  const ssize_t n = pread(fd, buffer, size, offset);
  return n < 0 ? Fail() : static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (NotReady(fi)) return -EAGAIN;
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  if (n < 0) return Fail();
  Forget(path);
  return static_cast<int>(n);
}

int StatFs(const char* /*path*/, struct statvfs* st) { return fstatvfs(backing, st) == 0 ? 0 : Fail(); }

int Release(const char* /*path*/, fuse_file_info* fi) {
  {
    const std::lock_guard<std::mutex> hold(first_answers_lock);
    first_answers.erase(fi->fh);
  }
  close(static_cast<int>(fi->fh));
  return 0;
}

int Sync(const char* /*path*/, int data_only, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return (data_only != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : Fail();
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  // Numbers the library makes up, one per name: the point of the helper.
  config->use_ino = 0;
  config->readdir_ino = 0;
  // Nothing remembered: a change made in the backing folder shows at once.
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  config->kernel_cache = 0;
  std::fputs("mounted\n", stdout);
  std::fflush(stdout);
  return nullptr;
}

// How /proc/self/mountinfo writes a path: space, tab, line feed and
// backslash as three octal digits.
std::string AsMountTableWritesIt(const char* path) {
  std::string written;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(*c));
      written += escaped;
    } else {
      written += *c;
    }
  }
  return written;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s passthrough|cached-sizes|eio-last-page BACKING MOUNTPOINT\n"
                       "       %s nonblocking BACKING MOUNTPOINT [MILLISECONDS]\n"
                       "       %s hang BACKING MOUNTPOINT NAME\n", program, program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage(argv[0]);
  const std::string chosen = argv[1];
  if (chosen == "passthrough") {
    mode = Mode::kPassthrough;
  } else if (chosen == "cached-sizes") {
    mode = Mode::kCachedSizes;
  } else if (chosen == "nonblocking") {
    mode = Mode::kNonBlocking;
    if (argc == 5) not_ready_for = std::chrono::milliseconds(std::atol(argv[4]));
  } else if (chosen == "eio-last-page") {
    mode = Mode::kEioLastPage;
  } else if (chosen == "hang" && argc == 5) {
    mode = Mode::kHang;
    hang_path = std::string("/") + argv[4];
  } else {
    return Usage(argv[0]);
  }
  if (argc != (mode == Mode::kHang || (mode == Mode::kNonBlocking && argc == 5) ? 5 : 4)) return Usage(argv[0]);

  // Gone with the process that started it, whatever ends that one.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 1;
  backing = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::perror(argv[2]);
    return 1;
  }
  char resolved[PATH_MAX];
  if (realpath(argv[3], resolved) == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  mount_point = AsMountTableWritesIt(resolved);
  // A mount namespace of the helper's own, whose mounts reach no other.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("a mount namespace of its own");
    return 1;
  }

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mknod = MakeNode;
  operations.mkdir = MakeDir;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDir;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.release = Release;
  operations.fsync = Sync;
  operations.readdir = ReadDir;
  operations.init = Init;
  operations.create = Create;
  operations.utimens = SetTimes;

  // Open to every user, with the kernel checking permissions from the modes
  // as on any local file system.
  char* fuse_argv[] = {argv[0], const_cast<char*>("-o"),
                       const_cast<char*>("allow_other,default_permissions,fsname=test_fs,subtype=test_fs"), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (fs == nullptr) return 1;
  if (fuse_mount(fs, resolved) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  // Several requests at a time, so a read that is never answered holds up
  // no other.
  const int result = fuse_loop_mt(fs, 0);
  fuse_unmount(fs);
  fuse_destroy(fs);
  return result == 0 ? 0 : 1;
}
