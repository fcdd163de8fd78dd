// What differs from one POSIX system to the next, behind the layer that
// every one of them shares (platform-posix.cc). Each piece lives in a small
// file named after the systems it serves, and the build picks one file per
// piece (CMakeLists.txt):
//
//   piece                  Linux                   portable, BSDs          macOS                   WASI
//   the lump brought in    lump_mapping-posix.cc   lump_mapping-posix.cc   lump_mapping-posix.cc   lump-wasi.cc
//                          + read_in-linux.cc      + read_in-posix.cc      + read_in-posix.cc
//   the write verdict      write_verdict-linux.cc  write_verdict-posix.cc  write_verdict-posix.cc  write_verdict-wasi.cc
//   non-blocking mode      nonblocking-linux.cc    nonblocking-posix.cc    nonblocking-posix.cc    nonblocking-posix.cc
//   the executable         executable-linux.cc     executable-elf.cc       executable-darwin.cc    executable-wasi.cc
//   signals                signals-posix.cc        signals-posix.cc        signals-posix.cc        signals-wasi.cc
//
// A POSIX system whose executables are neither ELF nor Mach-O takes
// executable-other.cc.
// "Portable" is Linux built with LORVINK_PORTABLE: the files macOS and the
// BSDs take, so their path runs every test here.
#ifndef LORVINK_POSIX_SYSTEM_H_
#define LORVINK_POSIX_SYSTEM_H_

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvink::posix_system {

// --- write_verdict-*.cc: what the system says of the map the tool opened,
// and of who the tool is.

// Whether the file's mode marks it read-only: it grants write permission to
// nobody, as the read-only attribute marks a file on Windows.
[[nodiscard]] bool MarkedReadOnly(const struct stat& st);

// Whether the system would let this process open the map, opened to read
// as |fd| by |path|, for writing too: code::kOk, or code::kAccessDenied for
// a refusal. Asked without opening it so: an open for writing, closed
// again, tells every watcher of the file (inotify's "close_write") that it
// was written. A system that cannot answer refuses nothing.
[[nodiscard]] int32_t WriteVerdict(int fd, const char* path, const struct stat& st);

// The user this process acts as (its effective user), in *user, for the
// shared-folder rule (file_identity.h); false where files have no owners
// (WASI), and the rule then has nothing to judge.
[[nodiscard]] bool EffectiveUser(uint64_t* user);

// Refusals of write access, as an open for writing would meet them.
[[nodiscard]] inline bool IsWriteRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// --- nonblocking-*.cc

// Takes a file the tool opened out of non-blocking mode, where its open file
// description is surely the tool's own. Only a FIFO is opened so (the open
// never waits for its other end), but a name may lead to a descriptor of
// the caller's, whose flags are what they are. Elsewhere the description
// may be the caller's and stays as it is: transfers wait in poll(), and the
// bound on answers of "try again" where poll() cannot wait (transfer.h)
// ends the request instead of a loop.
void LeaveNonBlockingMode(int fd);

// --- executable-*.cc: where the running executable is, for the report.

// The executable's path, written into |buffer| without the heap, or empty.
// |program_name| is the name the program was started by (argv[0]).
[[nodiscard]] std::string_view ExecutablePath(const char* program_name, char* buffer, size_t size);
// Where the executable holding |address| was loaded; the report shows the
// distance from it.
[[nodiscard]] uintptr_t ExecutableBase(uintptr_t address);
// |name| copied into |buffer|, at most |size| bytes of it (platform-posix.cc).
[[nodiscard]] std::string_view CopyName(const char* name, char* buffer, size_t size);

// --- signals-*.cc

// A vanished reader (SIGPIPE) or the file-size limit (SIGXFSZ) turned into
// refused writes instead of a killed process.
void IgnoreSignalsOfRefusedWrites();

// --- read_in-*.cc: for the systems that map the lump (lump_mapping-posix.cc).

// Flags added to the mapping of the lump's range of the file.
extern const int kMapReadIn;
// Whether every page of a fresh mapping of the file, [start, start + size),
// is in memory: false for a page the file no longer has (it shrank
// meanwhile) or one that could not be read. The mapping is then put back,
// and a plain read meets what the mapping met, at the same step.
[[nodiscard]] bool ReadIn(const char* start, size_t size);

}  // namespace lorvink::posix_system

#endif  // LORVINK_POSIX_SYSTEM_H_
