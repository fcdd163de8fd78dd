// Whether the create step may empty the file already standing at the output
// path: never the map it has just read, never a file marked read-only, and
// never a name another user planted in a folder shared with others. The
// rules are the tool's own; each system's layer only gathers what they
// need from the handles it opened and the names it looked at.
#ifndef LORVINK_FILE_IDENTITY_H_
#define LORVINK_FILE_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvink {

// Which file an open handle refers to, independent of the name used to reach
// it: device and inode on POSIX, volume serial and file index on Windows.
// |known| says whether the layer learnt it at all: a Windows file system may
// give no file index (network redirectors say 0 for every file), where
// POSIX's fstat always gives device and inode, whatever their values (some
// file systems number a file 0). A default identity is an unknown one.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};

// Whether a layer must ask the system for the full path it resolves for a
// handle: only where the identity is unknown, as that path is then all that
// can tell two files apart.
[[nodiscard]] constexpr bool NeedsResolvedPath(const FileIdentity& identity) { return !identity.known; }

// How many of a file's first bytes the create step compares at most: the
// map's header, which the run holds in memory once it has read it.
constexpr size_t kMostLeadingBytes = 128;

// An open file as the create step sees it: the input it read, or what stands
// at the output path, learnt from the handle that was opened.
struct OpenedFile {
  FileIdentity identity;
  std::string_view resolved_path;  // empty unless NeedsResolvedPath, or the system could not say
  bool read_only = false;          // marked read-only
  bool regular = false;            // a regular file (a disk file on Windows), whose size says something
  uint64_t size = 0;               // its size, where it is regular
  // Its first bytes: for the input, the header the run read; for what
  // stands at the output path, as many of the input's as the layer could
  // read where NeedsLeadingBytes asks for them (fewer for a shorter file,
  // none for one that could not be read). Any text it points to is held by
  // whoever gathered it.
  std::string_view leading_bytes = {};
};

// Whether two open files are one. With an index on both sides the identity
// decides. Without one, only the full paths the system resolved for both
// handles can tell, compared without regard to ASCII case as a Windows file
// system compares names; a path that could not be resolved (empty) never
// matches, so an unknown identity never refuses an output.
[[nodiscard]] bool IsSameFile(const OpenedFile& a, const OpenedFile& b);

// Whether a layer must read the first bytes of |existing| (as many as the
// input's leading_bytes) for MayReplace: wherever it is a regular file, the
// input being a regular file whose first bytes the run holds, whatever size
// it shows. An output that leads to the input has the input's first bytes;
// its size says less, as a file system that keeps its own cache of sizes
// by name (sshfs does) may show a name linked to the map with the size the
// map had before it was last written through another name.
[[nodiscard]] bool NeedsLeadingBytes(const OpenedFile& input, const OpenedFile& existing);

// The fewest of the map's first bytes that tell it from other files: its
// version number. A shorter read of the map's first bytes says nothing.
constexpr size_t kFewestTellingBytes = 4;

// Whether the file |existing| at the output path may be emptied and written:
// not when it is |input| itself (a link to it, or its own name when the map
// is a .txt file), and not when it is marked read-only, whoever runs the
// tool: a system that would let an administrator through is no reason to
// empty a file its owner protected. "Itself" is decided by identity where
// there is one, and also by content, as a file system may show one file
// under two numbers (FUSE without use_ino, as sshfs shows an SFTP server's
// files; the layers of an overlay; a network share): a regular file whose
// first bytes are the input's is taken for the input, whatever its size,
// and so is one whose read ended early (at a size cached from when the map
// was shorter) with at least kFewestTellingBytes of the input's first bytes,
// and one of the input's exact size whose first bytes could not all be read
// (a file that may be written but not read, say). An earlier dump whose
// first bytes are the map's (a lump of 4 bytes or more that starts at the
// map's first byte) is refused for it. A file the create step made itself is never
// judged here, so one the umask made read-only is taken.
[[nodiscard]] bool MayReplace(const OpenedFile& input, const OpenedFile& existing);

// What the create step learns of a name already standing at the output
// path, the name itself and not what a link there leads to, and of the
// folder that holds it, for PlantedInSharedFolder.
struct NameInFolder {
  uint64_t owner = 0;               // the name's owner
  bool other_names = false;         // what it names has other names too (it is a hard link)
  uint64_t folder_owner = 0;        // the folder's owner
  uint64_t caller = 0;              // the user the tool acts as (its effective user)
  bool folder_sticky = false;       // only a name's owner, or the folder's, may remove or rename it
  bool group_may_write = false;     // the folder's group may add names to it
  bool everyone_may_write = false;  // anyone may add names to it
};

// Whether the name was planted by another user in a folder it shares with
// others: a sticky folder its group or everyone may write (such as /tmp),
// where the name belongs to neither the caller nor the folder's owner, or
// names a file that has other names too, whoever owns it. Such a name is
// refused whatever it is: written through, a link would have whoever runs
// the tool (root, at worst) write into a file of that user's choosing, and
// a file or FIFO would hand that user the lump. These are the rules of
// Linux's fs.protected_symlinks, fs.protected_regular and
// fs.protected_fifos, the last two at their strictest level (which takes a
// folder its group may write for shared too), applied by the tool itself
// so that they hold whatever the machine's settings are. A hard link is
// refused for the same reason: where fs.protected_hardlinks is off,
// another user may link any file into the folder, root's own included, so
// its owner says nothing of who put the name there. The folder's owner
// may change anything in it anyway, so its names are taken. A system
// without owners or sticky folders (Windows, WASI) has nothing for this
// rule to judge.
[[nodiscard]] bool PlantedInSharedFolder(const NameInFolder& name);

}  // namespace lorvink

#endif  // LORVINK_FILE_IDENTITY_H_
