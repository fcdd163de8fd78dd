// The tool's operating-system layer on POSIX systems: what every one of them
// shares is in platform-posix.cc, and what differs in the small files that
// posix_system.h lists.
#ifndef LORVINK_PLATFORM_POSIX_H_
#define LORVINK_PLATFORM_POSIX_H_

#include <sys/stat.h>

#include "platform.h"

namespace lorvink {

// What the create step learns of a file from its fstat: device and inode,
// known whatever their values, and whether it is marked read-only (its mode
// grants write permission to nobody).
[[nodiscard]] OpenedFile DescribeOpened(const struct stat& st);

class PosixPlatform final : public Platform {
 public:
  // Call once at process start, before anything is opened. Reserves
  // descriptors 0, 1 and 2 if they are closed, so no file the tool opens can
  // take standard output's place, and turns SIGPIPE and SIGXFSZ into refused
  // writes instead of a killed process. |program_name| is the name the
  // program was started by (argv[0]), for systems that cannot say where the
  // executable is.
  explicit PosixPlatform(const char* program_name = nullptr);

  ResultCode OpenStdout(bool* is_character_device) override;
  ResultCode WriteStdout(const char* data, size_t size) override;
  ResultCode OpenExisting(const char* path, FileHandle* file, OpenedFile* input) override;
  ResultCode CreateOutput(const char* path, const OpenedFile& input, FileHandle* file) override;
  ResultCode Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) override;
  ResultCode Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) override;
  ResultCode Seek(FileHandle file, int32_t position) override;
  ResultCode Close(FileHandle file) override;
  [[nodiscard]] void* AllocateLump(size_t size) override;
  ResultCode ReadLump(FileHandle file, void* lump, uint32_t count, uint32_t* done,
                   const void** bytes) override;
  void ReleaseLump(void* block) override;
  const LeadByteTable& LeadBytes() override { return lead_bytes_; }
  std::string_view ModulePath(uintptr_t address, char* buffer, size_t size) override;
  uintptr_t ModuleBase(uintptr_t address) override;

 private:
  const char* program_name_;
  bool stdout_was_closed_ = false;
  // The lump buffer, where the system maps files: a region of its own,
  // longer than the lump (lump_mapping-posix.cc).
  char* lump_region_ = nullptr;
  size_t lump_span_ = 0;
  LeadByteTable lead_bytes_;  // no double-byte code pages here
};

}  // namespace lorvink

#endif  // LORVINK_PLATFORM_POSIX_H_
