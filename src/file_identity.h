// Deciding whether the output path names the input file itself, so that the
// create step never empties the map it has just read.
#ifndef LORVINK_FILE_IDENTITY_H_
#define LORVINK_FILE_IDENTITY_H_

#include <cstdint>
#include <string_view>

namespace lorvink {

// Which file an open handle refers to, independent of the name used to reach
// it: device and inode on POSIX, volume serial and file index on Windows. An
// index of 0 means the file system gave none (network redirectors may say 0
// for every file), and then the identity says nothing.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Whether two open files are one. With an index on both sides the identity
// decides. Without one, only the full paths the system resolved for both
// handles can tell, compared without regard to ASCII case as a Windows file
// system compares names; a path that could not be resolved (empty) never
// matches, so an unknown identity never refuses an output.
[[nodiscard]] bool IsSameFile(const FileIdentity& a, std::string_view resolved_a,
                              const FileIdentity& b, std::string_view resolved_b);

}  // namespace lorvink

#endif  // LORVINK_FILE_IDENTITY_H_
