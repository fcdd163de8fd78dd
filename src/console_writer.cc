/*
 * Collects console lines for standard output: WriteLine opens the output on first use, Put copies
 * text into the 128-byte buffer and flushes each full one, and Flush hands the buffer to the
 * platform.
 */
#include "console_writer.h"

#include "result_code.h"

namespace lorvink {

ResultCode ConsoleWriter::WriteLine(std::string_view text) {
  if (!opened_) {
    // Until an open succeeds, opened_ stays false, so each later line tries the open again and
    // returns its failure.
    if (const int32_t code = platform_.OpenStdout(&character_device_); code != code::kOk) return code;
    opened_ = true;
  }
  if (const int32_t code = Put(text); code != code::kOk) return code;
  if (const int32_t code = Put("\r\n"); code != code::kOk) return code;
  return character_device_ ? Flush() : ResultCode(code::kOk);
}

void ConsoleWriter::FlushAtExit() { static_cast<void>(Flush()); }

ResultCode ConsoleWriter::Put(std::string_view text) {
  while (!text.empty()) {
    const size_t room = kBufferSize - used_;
    const size_t n = text.size() < room ? text.size() : room;
    for (size_t i = 0; i < n; ++i) buffer_[used_ + i] = text[i];
    used_ += n;
    text.remove_prefix(n);
    if (used_ == kBufferSize) {
      if (const int32_t code = Flush(); code != code::kOk) return code;
    }
  }
  return code::kOk;
}

ResultCode ConsoleWriter::Flush() {
  if (used_ == 0) return code::kOk;
  const size_t size = used_;
  // The buffer is emptied before the write, so a refused write loses its bytes rather than sending
  // them twice.
  used_ = 0;
  return platform_.WriteStdout(buffer_, size);
}

}  // namespace lorvink
