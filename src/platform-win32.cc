#include "platform-win32.h"

#include <windows.h>

#include "result_code.h"
#include "transfer.h"

namespace lorvink {

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

int32_t LastError() { return static_cast<int32_t>(GetLastError()); }

// A kernel32 function that systems before Vista lack, looked up instead of
// imported, so the executable still starts on them; null where it is absent.
template <typename Function>
Function LookUpKernelFunction(const char* name) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
  // Through void (*)(), which converts to any function type without warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// GetFinalPathNameByHandleA: where it is absent the resolved path is
// unknown, and an unknown identity never refuses an output.
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);

}  // namespace

// What the core's MayReplace needs of an open file: volume serial and file
// index, the read-only attribute, whether it is a disk file and its size,
// and the full path the system resolves only where there is no index. A
// handle with none of it (a device) is an unknown file. *attributes, when
// asked for, gets the file's attributes.
OpenedFile Win32Platform::Gather(HANDLE handle, char* resolved, DWORD size, DWORD* attributes) {
  OpenedFile opened;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return opened;
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  opened.identity.volume = info.dwVolumeSerialNumber;
  opened.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  opened.identity.known = opened.identity.index != 0;  // 0: the file system gave no index
  opened.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  opened.regular = GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (opened.regular) opened.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (NeedsResolvedPath(opened.identity)) {
    if (!final_path_looked_up_) {
      const auto found = LookUpKernelFunction<FinalPathFunction>("GetFinalPathNameByHandleA");
      final_path_ = reinterpret_cast<void (*)()>(found);
      final_path_looked_up_ = true;
    }
    if (final_path_ != nullptr) {
      const DWORD n = reinterpret_cast<FinalPathFunction>(final_path_)(handle, resolved, size, FILE_NAME_NORMALIZED);
      if (n > 0 && n < size) opened.resolved_path = std::string_view(resolved, n);
    }
  }
  return opened;
}

namespace {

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

ResultCode Win32Platform::OpenExisting(const char* path, FileHandle* file, OpenedFile* input) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *input = Gather(handle, input_path_buffer_, sizeof input_path_buffer_);
  // Windows itself refuses write access to a read-only file, administrators
  // included; this holds the mark where a layer underneath would not.
  if (input->read_only) return ERROR_ACCESS_DENIED;
  *file = reinterpret_cast<FileHandle>(handle);
  return code::kOk;
}

namespace {

// SetFileInformationByHandle, where the system has it (Vista and later).
using SetInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileBasicInfo = 0;  // FileBasicInfo in FILE_INFO_BY_HANDLE_CLASS

struct BasicInfo {  // FILE_BASIC_INFO: times of 0 leave them as they are
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  DWORD attributes;
};

void MarkArchived(HANDLE handle, DWORD attributes) {
  const auto set = LookUpKernelFunction<SetInformationFunction>("SetFileInformationByHandle");
  if (set == nullptr) return;  // before Vista: the file system marks a changed file itself
  BasicInfo info{};
  info.attributes = attributes | FILE_ATTRIBUTE_ARCHIVE;
  static_cast<void>(set(handle, kFileBasicInfo, &info, sizeof info));
}

// How often a name that CREATE_NEW finds taken, and that is gone by the
// open of what stands there, is created again.
constexpr int kCreateAttempts = 8;

}  // namespace

// A new file is made with CREATE_NEW: it is not the input and has nothing
// to empty. An existing one is opened as it stands, judged by MayReplace on
// that handle, and emptied through the very same handle, so the file that
// is emptied is the one that was judged, wherever a link or a junction on
// its path leads by then. What CREATE_ALWAYS would do to it is kept: a
// hidden or system file is refused as CREATE_ALWAYS with these attributes
// refuses it, and the archive attribute is added. Windows folders have no
// sticky bit, so the shared-folder rule (PlantedInSharedFolder) has
// nothing to judge here: who may add or replace a name is the folder's
// access control list's to say.
ResultCode Win32Platform::CreateOutput(const char* path, const OpenedFile& input, FileHandle* file) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    HANDLE handle = CreateFileA(path, kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      *file = reinterpret_cast<FileHandle>(handle);
      return code::kOk;
    }
    const DWORD create_error = GetLastError();
    handle = CreateFileA(path, kAccess, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      // Taken, then gone before it could be opened: make it anew.
      if (create_error == ERROR_FILE_EXISTS && error == ERROR_FILE_NOT_FOUND) continue;
      // Otherwise the create's own answer (a folder that may not be written
      // to, say), unless something is there after all.
      return static_cast<int32_t>(create_error == ERROR_FILE_EXISTS ? error : create_error);
    }
    return EmptyExisting(handle, input, file);
  }
  return static_cast<int32_t>(error);
}

namespace {

// The first bytes of the file open as |handle|, as many as it has of the
// input's leading bytes (fewer for a shorter file), read through that very
// handle and the position put back at the start; empty where they could
// not be read.
std::string_view ReadLeadingBytes(HANDLE handle, size_t count, char* buffer) {
  DWORD got = 0;
  const bool read = ReadFile(handle, buffer, static_cast<DWORD>(count), &got, nullptr) != 0;
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    return {};
  }
  return read ? std::string_view(buffer, got) : std::string_view();
}

}  // namespace

ResultCode Win32Platform::EmptyExisting(HANDLE handle, const OpenedFile& input, FileHandle* file) {
  char resolved[kResolvedPathSize];
  DWORD attributes = 0;
  OpenedFile existing = Gather(handle, resolved, sizeof resolved, &attributes);
  // A disk file's first bytes tell whether it is the map under another
  // identity, whatever size it shows; read through the handle that would
  // empty it, so the file compared is the file emptied.
  char leading[kMostLeadingBytes];
  if (NeedsLeadingBytes(input, existing) && input.leading_bytes.size() <= sizeof leading) {
    existing.leading_bytes = ReadLeadingBytes(handle, input.leading_bytes.size(), leading);
  }
  if (!MayReplace(input, existing) || (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
    CloseHandle(handle);
    return ERROR_ACCESS_DENIED;
  }
  // A device (a console, a serial port) has nothing to empty.
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    if (!SetEndOfFile(handle)) {  // a fresh handle stands at position 0
      const int32_t c = LastError();
      CloseHandle(handle);
      return c;
    }
    MarkArchived(handle, attributes);
  }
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
