/*
 * Builds a failure's report line from four parts: the kind's name, the module name cut to
 * kModuleNameMax bytes, the location as an address, and a message. A period is added where the
 * message has none. Messages come from a fixed table keyed by code. A code not in the table is
 * formatted into a buffer the caller passes, so the text returned lasts only as long as that
 * buffer.
 */
#include "failure_report.h"

namespace lorvink {

namespace {

constexpr std::string_view kReportFormat = "Exception %s in module %s at %p.\n%s%s";

struct MessageEntry {
  int32_t code;
  std::string_view text;
};

constexpr MessageEntry kMessages[] = {
    {code::kFileNotFound, "File not found"},
    {code::kPathNotFound, "Invalid filename"},
    {code::kTooManyOpenFiles, "Too many open files"},
    {code::kAccessDenied, "File access denied"},
    {code::kReadBeyondEnd, "Read beyond end of file"},
    {code::kDiskFull, "Disk full"},
    {code::kInvalidNumericInput, "Invalid numeric input"},
};

}  // namespace

std::string_view FailureKindName(FailureKind kind) {
  // Every kind but kOutOfMemory is named EInOutError.
  return kind == FailureKind::kOutOfMemory ? "EOutOfMemory" : "EInOutError";
}

std::string_view FailureMessage(FailureKind kind, int32_t code, FixedText& scratch) {
  if (kind == FailureKind::kOutOfMemory) return "Out of memory";
  for (const MessageEntry& entry : kMessages) {
    if (entry.code == code) return entry.text;
  }
  // Only a code the table lacks gets here, so the view returned points into scratch.
  FormatInto(scratch, "I/O error %d", {code});
  return scratch.view();
}

void FormatFailureReport(FixedText& out, FailureKind kind, int32_t code,
                         std::string_view module_name, uint32_t location) {
  FixedBuffer<kReportFormatSize> format;
  format.Append(kReportFormat);
  FixedBuffer<32> scratch;
  const std::string_view message = FailureMessage(kind, code, scratch);
  // An empty message gets no period; "Disk full" becomes "Disk full.", while one already ending in
  // a period is left as it is.
  const bool needs_period = !message.empty() && message.back() != '.';
  FixedBuffer<kReportSize> report;
  FormatInto(report, format.view(),
             {FailureKindName(kind),
              std::string_view(module_name.data(), module_name.size() < kModuleNameMax ? module_name.size() : kModuleNameMax),
              FormatArg::Address(location), message, needs_period ? "." : ""});
  out.Append(report.view());
}

}  // namespace lorvink
