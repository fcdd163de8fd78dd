// Everything the tool asks of the operating system, behind one narrow
// interface: a POSIX and a Win32 implementation live in files of their own,
// and tests stand in a fake. Every operation yields a result code in the
// Windows numbering (0 for success), never an exception, as a ResultCode
// that the compiler holds every caller to looking at.
#ifndef LORVINK_PLATFORM_H_
#define LORVINK_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file_identity.h"
#include "output_path.h"
#include "result_code.h"

namespace lorvink {

using FileHandle = intptr_t;

// The longest argument the tool takes, in bytes. A Windows command line
// holds at most 32767 UTF-16 units, none more than three bytes in an ANSI
// code page (UTF-8 included). A POSIX argument can be longer (131072 bytes
// on Linux) but no system opens a path of that length: PATH_MAX is 4096 on
// Linux and 1024 on macOS and the BSDs, so a longer argument fails at the
// open, and its output path is refused before it is ever cut.
constexpr size_t kMaxPath = size_t{3} * 32768;

// Each system's layer is a final class of its own, used as itself: never
// deleted through this interface, so it needs no virtual destructor, and
// the tool needs no operator delete.
class Platform {
 public:
  // Standard output. OpenStdout is called before the first write of a run
  // and says whether it is a character device (a terminal, the null device).
  virtual ResultCode OpenStdout(bool* is_character_device) = 0;
  // Writes all |size| bytes, or fails with the system's code.
  virtual ResultCode WriteStdout(const char* data, size_t size) = 0;

  // Opens an existing file to read, as one opened for reading and writing:
  // a file this process may not write, or one marked read-only (whoever
  // runs the tool), is refused with access denied. A pipe or FIFO is only
  // ever read: the tool never becomes a writer of it, so its data ends when
  // its writers are done. *input describes what was opened, for the create
  // step; any text it points to is held by the platform.
  virtual ResultCode OpenExisting(const char* path, FileHandle* file, OpenedFile* input) = 0;
  // Creates |path| or empties it, unless MayReplace refuses what stands
  // there (|input| itself, under its own identity or another, a file marked
  // read-only): then it fails with access denied and leaves the file as it
  // is. What is refused is decided on the very file that would be emptied.
  // Nothing is created through a symbolic link: one that leads nowhere is
  // refused with access denied. Where folders have owners and a sticky bit,
  // a name another user planted in a folder shared with others is refused
  // too (PlantedInSharedFolder), whatever it is.
  virtual ResultCode CreateOutput(const char* path, const OpenedFile& input, FileHandle* file) = 0;
  // One read request: a short |done| is the end of the data. One write
  // request: it goes on after partial transfers, and ends short once a part
  // is stored and the system has no room for the rest or stores nothing
  // more; the caller's check turns a short |done| into 101 (transfer.h has
  // the rules).
  virtual ResultCode Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual ResultCode Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) = 0;
  // Moves to an absolute position; a negative one is refused with 131.
  virtual ResultCode Seek(FileHandle file, int32_t position) = 0;
  virtual ResultCode Close(FileHandle file) = 0;

  // The lump buffer: room for |size| bytes, or nullptr.
  [[nodiscard]] virtual void* AllocateLump(size_t size) = 0;
  // Reads the lump: |count| bytes from the file's position, as Read does.
  // Afterwards *bytes says where they are: in |lump|, or where the system put
  // them instead (a mapping of the file, placed inside the lump buffer).
  // Either way they are only ever handed to Write, never looked at.
  virtual ResultCode ReadLump(FileHandle file, void* lump, uint32_t count, uint32_t* done,
                           const void** bytes) {
    *bytes = lump;
    return Read(file, lump, count, done);
  }
  virtual void ReleaseLump(void* block) = 0;

  // The lead-byte ranges of the system's ANSI code page, read once.
  virtual const LeadByteTable& LeadBytes() = 0;
  // The path of the module holding the code at |address| (for the tool,
  // always the executable), written into |buffer| without the heap, as the
  // system gave it: a system that fills the whole buffer may leave a zero
  // inside, and the report takes the text up to the first one.
  virtual std::string_view ModulePath(uintptr_t address, char* buffer, size_t size) = 0;
  // The load address of the module holding |address|.
  virtual uintptr_t ModuleBase(uintptr_t address) = 0;

 protected:
  Platform() = default;
  ~Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
};

}  // namespace lorvink

#endif  // LORVINK_PLATFORM_H_
