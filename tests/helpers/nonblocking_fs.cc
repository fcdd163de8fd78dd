// A small file system in memory for the end-to-end suite, mounted with FUSE:
// a file system that honours non-blocking mode on regular files, as FUSE
// lets one do. Every read or write made through a descriptor in
// non-blocking mode is answered "try again" (EAGAIN), while poll() calls
// the file ready, as it calls every file whose file system has no poll of
// its own; through a blocking descriptor the same call is served.
//
//   nonblocking_fs SEED_DIR MOUNTPOINT
//
// The regular files of SEED_DIR are copied in at the start; the folder has
// no subfolders. It runs in the foreground until unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> files;  // "/name" -> contents

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0777;
    st->st_nlink = 2;
    return 0;
  }
  const auto found = files.find(path);
  if (found == files.end()) return -ENOENT;
  st->st_mode = S_IFREG | 0666;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(found->second.size());
  return 0;
}

int ReadDir(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, data] : files) fill(buffer, name.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

// Straight to this file system, past the page cache, so every transfer
// meets the answers below.
int Open(const char* path, fuse_file_info* fi) {
  if (files.count(path) == 0) return -ENOENT;
  fi->direct_io = 1;
  return 0;
}

int Create(const char* path, mode_t /*mode*/, fuse_file_info* fi) {
  files[path];
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if ((fi->flags & O_NONBLOCK) != 0) return -EAGAIN;
  const std::string& data = files[path];
  if (static_cast<size_t>(offset) >= data.size()) return 0;
  const size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, data.data() + offset, n);
  return static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if ((fi->flags & O_NONBLOCK) != 0) return -EAGAIN;
  std::string& data = files[path];
  if (data.size() < static_cast<size_t>(offset) + size) data.resize(static_cast<size_t>(offset) + size);
  std::memcpy(data.data() + offset, buffer, size);
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info* /*fi*/) {
  const auto found = files.find(path);
  if (found == files.end()) return -ENOENT;
  found->second.resize(static_cast<size_t>(size));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED_DIR MOUNTPOINT\n", argv[0]);
    return 2;
  }
  DIR* seed = opendir(argv[1]);
  if (seed == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  while (const dirent* entry = readdir(seed)) {
    const std::string source = std::string(argv[1]) + "/" + entry->d_name;
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(source, std::ios::binary);
    files[std::string("/") + entry->d_name].assign(std::istreambuf_iterator<char>(in), {});
  }
  closedir(seed);

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  // In the foreground, one request at a time.
  char* fuse_argv[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), argv[2], nullptr};
  return fuse_main(4, fuse_argv, &operations, nullptr);
}
