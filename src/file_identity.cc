/*
 * Decides whether the create step may empty a file at the output path. MayReplace takes
 * IsSameFile's answer first, then the read-only mark, then the leading bytes NeedsLeadingBytes
 * asks for. IsSameFile goes by identity where both sides have one and by ASCII-case-folded
 * resolved paths otherwise. PlantedInSharedFolder judges the name apart from all of these.
 */
#include "file_identity.h"

namespace lorvink {

namespace {

// Only a to z fold, so a byte above 127 must match exactly.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsSameFile(const OpenedFile& a, const OpenedFile& b) {
  // If either side's identity is unknown, the resolved paths decide.
  if (!NeedsResolvedPath(a.identity) && !NeedsResolvedPath(b.identity)) return a.identity == b.identity;
  if (a.resolved_path.empty() || b.resolved_path.empty()) return false;
  return EqualIgnoringAsciiCase(a.resolved_path, b.resolved_path);
}

bool NeedsLeadingBytes(const OpenedFile& input, const OpenedFile& existing) {
  return input.regular && existing.regular && !input.leading_bytes.empty();
}

bool MayReplace(const OpenedFile& input, const OpenedFile& existing) {
  if (IsSameFile(input, existing)) return false;
  if (existing.read_only) return false;
  if (!NeedsLeadingBytes(input, existing)) return true;
  const std::string_view read = existing.leading_bytes;
  if (read == input.leading_bytes) return false;
  // A read cut short at a size the file system cached from when the map was
  // shorter still shows the map's first bytes, as many as it gives.
  if (read.size() >= kFewestTellingBytes && input.leading_bytes.substr(0, read.size()) == read) return false;
  // Past the byte checks, a file of the input's size is refused only where its read fell short.
  // With an input of 844 bytes and 16 leading bytes, an 844-byte file read as empty gives false,
  // while a 300-byte one gives true.
  return existing.size != input.size || read.size() == input.leading_bytes.size();
}

bool PlantedInSharedFolder(const NameInFolder& name) {
  if (!name.folder_sticky || !(name.group_may_write || name.everyone_may_write)) return false;
  // A name with other names is refused whoever owns it.
  return name.other_names || (name.owner != name.caller && name.owner != name.folder_owner);
}

}  // namespace lorvink
