#include "file_identity.h"

namespace lorvink {

namespace {

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsSameFile(const FileIdentity& a, std::string_view resolved_a, const FileIdentity& b,
                std::string_view resolved_b) {
  if (a.index != 0 && b.index != 0) return a == b;
  if (resolved_a.empty() || resolved_b.empty()) return false;
  return EqualIgnoringAsciiCase(resolved_a, resolved_b);
}

}  // namespace lorvink
