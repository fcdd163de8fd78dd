#include "platform-win32.h"

#include <windows.h>

#include "result_code.h"
#include "transfer.h"

namespace lorvink {

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

int32_t LastError() { return static_cast<int32_t>(GetLastError()); }

// Volume serial and file index, and whether the file is marked read-only;
// false for handles that have none (devices).
bool IdentityOf(HANDLE handle, FileIdentity* identity, bool* read_only = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (read_only != nullptr) *read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

// The full path the system resolves for an open file, for the files whose
// file system gives no index; empty when it cannot say.
std::string_view ResolvedPath(HANDLE handle, const FileIdentity& identity, char* buffer, DWORD size) {
  if (identity.index != 0) return {};
  const DWORD n = GetFinalPathNameByHandleA(handle, buffer, size, FILE_NAME_NORMALIZED);
  return n > 0 && n < size ? std::string_view(buffer, n) : std::string_view();
}

// The path already names the input (the same name, another case of it on a
// case-insensitive volume, or a link), or a file marked read-only. Windows
// refuses to empty a read-only file itself; saying so here as well keeps
// the mark in force where a layer underneath would let an administrator
// through.
bool MayNotReplace(const char* path, const FileIdentity& input, std::string_view input_path) {
  HANDLE existing = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity;
  bool read_only = false;
  char resolved[kResolvedPathSize];
  const bool refuse =
      IdentityOf(existing, &identity, &read_only) &&
      (read_only || IsSameFile(input, input_path, identity, ResolvedPath(existing, identity, resolved, sizeof resolved)));
  CloseHandle(existing);
  return refuse;
}

constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing from some headers

// Write refusals that mean the file system, the quota or the file's size
// limit has no more room.
bool IsNoRoom(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_FILE_TOO_LARGE ||
         error == kDiskQuotaExceeded;
}

CallOutcome WriteCall(HANDLE handle, const char* from, size_t want) {
  DWORD written = 0;
  if (WriteFile(handle, from, static_cast<DWORD>(want), &written, nullptr)) return CallOutcome::Moved(written);
  const DWORD error = GetLastError();
  if (IsNoRoom(error)) return CallOutcome::NoRoom(static_cast<int32_t>(error));
  return CallOutcome::Refused(static_cast<int32_t>(error));
}

constexpr int32_t kMaxModulePath = MAX_PATH + 1;  // 261

}  // namespace

Win32Platform::Win32Platform() {
  if (GetSystemMetrics(SM_DBCSENABLED) == 0) return;
  CPINFO info;
  if (!GetCPInfo(CP_ACP, &info)) return;
  for (size_t i = 0; i + 1 < MAX_LEADBYTES && (info.LeadByte[i] != 0 || info.LeadByte[i + 1] != 0); i += 2) {
    lead_bytes_.AddRange(info.LeadByte[i], info.LeadByte[i + 1]);
  }
}

ResultCode Win32Platform::OpenStdout(bool* is_character_device) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastError();
  stdout_ = handle;
  *is_character_device = type == FILE_TYPE_CHAR;
  return code::kOk;
}

ResultCode Win32Platform::WriteStdout(const char* data, size_t size) {
  HANDLE handle = stdout_;
  return WriteWhole([handle](const char* from, size_t want) { return WriteCall(handle, from, want); }, data, size);
}

ResultCode Win32Platform::OpenExisting(const char* path, FileHandle* file, FileIdentity* identity) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  bool read_only = false;
  if (!IdentityOf(handle, identity, &read_only)) *identity = FileIdentity{};
  // Windows itself refuses write access to a read-only file, administrators
  // included; this holds the mark where a layer underneath would not.
  if (read_only) return ERROR_ACCESS_DENIED;
  input_path_ = ResolvedPath(handle, *identity, input_path_buffer_, sizeof input_path_buffer_);
  *file = reinterpret_cast<FileHandle>(handle);
  return code::kOk;
}

ResultCode Win32Platform::CreateOutput(const char* path, const FileIdentity& input, FileHandle* file) {
  if (MayNotReplace(path, input, input_path_)) return ERROR_ACCESS_DENIED;
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = reinterpret_cast<FileHandle>(handle);
  return code::kOk;
}

ResultCode Win32Platform::Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  HANDLE handle = ToHandle(file);
  size_t got = 0;
  // One ReadFile is one request: no cap to go past.
  const int32_t result = ReadRequest(
      [handle](char* at, size_t want) {
        DWORD n = 0;
        if (ReadFile(handle, at, static_cast<DWORD>(want), &n, nullptr)) return CallOutcome::Moved(n);
        const DWORD error = GetLastError();
        // The end of a file read past, and of a pipe whose writer has gone.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return CallOutcome::Moved(0);
        return CallOutcome::Refused(static_cast<int32_t>(error));
      },
      buffer, count, count, &got);
  *done = static_cast<uint32_t>(got);
  return result;
}

ResultCode Win32Platform::Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  HANDLE handle = ToHandle(file);
  size_t put = 0;
  const int32_t result = WriteRequest(
      [handle](const char* from, size_t want) { return WriteCall(handle, from, want); }, buffer, count, count, &put);
  *done = static_cast<uint32_t>(put);
  return result;
}

ResultCode Win32Platform::Seek(FileHandle file, int32_t position) {
  // No high part: a negative position is refused with ERROR_NEGATIVE_SEEK.
  if (SetFilePointer(ToHandle(file), position, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
    return code::kOk;
  }
  const int32_t error = LastError();
  return error == NO_ERROR ? code::kOk : error;
}

ResultCode Win32Platform::Close(FileHandle file) {
  return CloseHandle(ToHandle(file)) ? code::kOk : LastError();
}

void* Win32Platform::AllocateLump(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void Win32Platform::ReleaseLump(void* block) { HeapFree(GetProcessHeap(), 0, block); }

std::string_view Win32Platform::ModulePath(uintptr_t address, char* buffer, size_t size) {
  const auto module = reinterpret_cast<HMODULE>(ModuleBase(address));
  const DWORD limit = size < kMaxModulePath ? static_cast<DWORD>(size) : kMaxModulePath;
  // A path that fills the buffer comes back cut, and the zero that ends it
  // is inside the count: the report takes the text up to the first zero.
  const DWORD n = GetModuleFileNameA(module, buffer, limit);
  return std::string_view(buffer, n < limit ? n : limit);
}

uintptr_t Win32Platform::ModuleBase(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.AllocationBase);
}

}  // namespace lorvink
