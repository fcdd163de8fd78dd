// The tool's operating-system layer on Windows: the Win32 calls themselves.
#ifndef LORVINK_PLATFORM_WIN32_H_
#define LORVINK_PLATFORM_WIN32_H_

#include "platform.h"

namespace lorvink {

// Room for a resolved path: longer than MAX_PATH, as resolving may lengthen
// a name (a "\\?\UNC\" prefix, a substituted drive).
constexpr unsigned kResolvedPathSize = 1024;

class Win32Platform final : public Platform {
 public:
  // Reads the lead-byte ranges of the ANSI code page, once.
  Win32Platform();

  ResultCode OpenStdout(bool* is_character_device) override;
  ResultCode WriteStdout(const char* data, size_t size) override;
  ResultCode OpenExisting(const char* path, FileHandle* file, OpenedFile* input) override;
  ResultCode CreateOutput(const char* path, const OpenedFile& input, FileHandle* file) override;
  ResultCode Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) override;
  ResultCode Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) override;
  ResultCode Seek(FileHandle file, int32_t position) override;
  ResultCode Close(FileHandle file) override;
  [[nodiscard]] void* AllocateLump(size_t size) override;
  void ReleaseLump(void* block) override;
  const LeadByteTable& LeadBytes() override { return lead_bytes_; }
  std::string_view ModulePath(uintptr_t address, char* buffer, size_t size) override;
  uintptr_t ModuleBase(uintptr_t address) override;

 private:
  OpenedFile Gather(void* handle, char* resolved, unsigned long size, unsigned long* attributes = nullptr);
  ResultCode EmptyExisting(void* handle, const OpenedFile& input, FileHandle* file);

  void* stdout_ = nullptr;
  LeadByteTable lead_bytes_;
  // The input's full path as the system resolved it, kept only where its
  // file system gives no file index (see NeedsResolvedPath).
  char input_path_buffer_[kResolvedPathSize];
  // GetFinalPathNameByHandleA, looked up at first use; null where absent.
  void (*final_path_)() = nullptr;
  bool final_path_looked_up_ = false;
};

}  // namespace lorvink

#endif  // LORVINK_PLATFORM_WIN32_H_
