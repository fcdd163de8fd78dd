#include "file_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvink {
namespace {

// Both sides of a comparison come from one system's layer, so both are
// known, or, on a share that gives no index, neither is.
TEST(IsSameFileTest, IndexDecidesWhereThereIsOneAndResolvedPathsWhereNot) {
  const FileIdentity file_a{7, 100, true};
  const FileIdentity file_b{7, 200, true};
  const FileIdentity other_volume{8, 100, true};
  const FileIdentity numbered_0{7, 0, true};  // fstat's inode 0, on some file systems
  const FileIdentity no_index{7, 0, false};   // a share that says 0 for every file
  const struct {
    const char* name;
    OpenedFile a;
    OpenedFile b;
    bool same;
  } cases[] = {
      {"same index", {file_a, ""}, {file_a, ""}, true},
      {"other index", {file_a, ""}, {file_b, ""}, false},
      {"same index on another volume", {file_a, ""}, {other_volume, ""}, false},
      {"a known index of 0", {numbered_0, ""}, {numbered_0, ""}, true},
      {"a known index of 0 and another", {numbered_0, ""}, {file_a, ""}, false},
      {"no index, two files of a share", {no_index, "\\\\?\\UNC\\s\\m.bsp"}, {no_index, "\\\\?\\UNC\\s\\m.txt"}, false},
      {"no index, one file", {no_index, "\\\\?\\UNC\\s\\map.txt"}, {no_index, "\\\\?\\UNC\\s\\map.txt"}, true},
      {"no index, case differs", {no_index, "\\\\?\\UNC\\s\\MAP.TXT"}, {no_index, "\\\\?\\UNC\\s\\map.txt"}, true},
      {"no index, one path the start of the other", {no_index, "\\\\?\\UNC\\s\\m.txt"},
       {no_index, "\\\\?\\UNC\\s\\m.txt.bak"}, false},
      {"no index, paths not resolved", {no_index, ""}, {no_index, ""}, false},
      {"no index, one path not resolved", {no_index, "\\\\?\\UNC\\s\\m.txt"}, {no_index, ""}, false},
      {"nothing known of either (default identities)", {}, {}, false},
      {"case folding is ASCII only", {no_index, "\\\\?\\C:\\\xc9.txt"}, {no_index, "\\\\?\\C:\\\xe9.txt"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameFile(c.a, c.b), c.same) << c.name;
    EXPECT_EQ(IsSameFile(c.b, c.a), c.same) << c.name << ", sides swapped";
  }
}

TEST(MayReplaceTest, NeverTheInputNorAFileMarkedReadOnly) {
  const OpenedFile input{{7, 100, true}, "", false};
  const struct {
    const char* name;
    OpenedFile existing;
    bool may;
  } cases[] = {
      {"another file", {{7, 200, true}, "", false}, true},
      {"the input itself", {{7, 100, true}, "", false}, false},
      {"another file marked read-only", {{7, 200, true}, "", true}, false},
      {"nothing known of it", {}, true},
      {"nothing known of it, marked read-only", {{}, "", true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayReplace(input, c.existing), c.may) << c.name;
  EXPECT_TRUE(MayReplace(OpenedFile{}, OpenedFile{})) << "an unknown identity never refuses an output";
}

// Where a file system shows one file under two numbers (FUSE without
// use_ino, an overlay's layers, a share), an output that leads to the map
// has the map's bytes, and its size may be one the file system cached
// before the map was last written through another name (sshfs): the first
// bytes of every regular output are compared, whatever its size. Only one
// whose bytes could not be read is judged by its size, as the map's size
// is all that tells it then.
TEST(MayReplaceTest, AFileWithTheMapsFirstBytesIsTheMap) {
  const std::string header = "BSP header bytes";
  OpenedFile map{{7, 100, true}, "", false, true, 844, header};
  const auto file = [](uint64_t index, uint64_t size, std::string_view leading) {
    return OpenedFile{{7, index, true}, "", false, true, size, leading};
  };
  OpenedFile fifo = file(300, 844, "");
  fifo.regular = false;
  OpenedFile read_only_copy = file(300, 844, "some other bytes");
  read_only_copy.read_only = true;
  // What a 0444 file of someone else's looks like, whoever made it when:
  // only the create step's own O_EXCL tells a file it made.
  OpenedFile read_only_empty = file(300, 0, "");
  read_only_empty.read_only = true;
  const struct {
    const char* name;
    OpenedFile existing;
    bool needs;
    bool may;
  } cases[] = {
      {"an earlier dump, the lump's size", file(200, 300, "lump text, mo"), true, true},
      {"an empty file", file(200, 0, ""), true, true},
      {"a shorter file, or one cut at a size from when the map was shorter, the map's first bytes",
       file(200, 10, "BSP header"), true, false},
      {"a shorter file, the map's first bytes, too few to tell", file(200, 3, "BSP"), true, true},
      {"a shorter file, the first of them the map's", file(200, 10, "BSP heade!"), true, true},
      {"another size, first bytes not read (write-only)", file(200, 300, ""), true, true},
      {"the map's size, other first bytes", file(200, 844, "some other bytes"), true, true},
      {"the map's size and first bytes, under another number", file(200, 844, header), true, false},
      {"the map's size, first bytes not read", file(200, 844, ""), true, false},
      {"the map's size, fewer bytes read", file(200, 844, "BSP header"), true, false},
      {"the map's size, one byte more read", file(200, 844, header + "!"), true, false},
      {"one byte larger than the map, its first bytes", file(200, 845, header), true, false},
      {"a size cached from before the map grew, its first bytes", file(200, 600, header), true, false},
      {"a dump of a lump at the map's start, its first bytes", file(200, 300, header), true, false},
      {"the map's size, but a FIFO", fifo, false, true},
      {"the map's number, other bytes", file(100, 844, "some other bytes"), true, false},
      {"marked read-only", read_only_copy, true, false},
      {"empty and marked read-only", read_only_empty, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NeedsLeadingBytes(map, c.existing), c.needs) << c.name;
    EXPECT_EQ(MayReplace(map, c.existing), c.may) << c.name;
  }
  // Only a regular map whose first bytes the run holds is compared.
  OpenedFile fifo_map = map;
  fifo_map.regular = false;
  OpenedFile unread_map = map;
  unread_map.leading_bytes = {};
  for (const OpenedFile& input : {fifo_map, unread_map}) {
    EXPECT_FALSE(NeedsLeadingBytes(input, file(200, 844, "")));
    EXPECT_TRUE(MayReplace(input, file(200, 844, "")));
  }
}

// Root, user 1000 and user 2000; a sticky folder open to all (/tmp), one
// open to its group, and folders that are not both; names of one file
// alone, and hard links.
TEST(PlantedInSharedFolderTest, ANameOfNeitherTheCallerNorTheFoldersOwnerInASharedStickyFolder) {
  constexpr uint64_t kRoot = 0;
  constexpr uint64_t kUser = 1000;
  constexpr uint64_t kOther = 2000;
  const struct {
    const char* name;
    NameInFolder look;
    bool planted;
  } cases[] = {
      {"root runs, another user's name in root's /tmp", {kOther, false, kRoot, kRoot, true, true, true}, true},
      {"a user runs, another's name in root's /tmp", {kOther, false, kRoot, kUser, true, true, true}, true},
      {"root's own name in root's /tmp", {kRoot, false, kRoot, kRoot, true, true, true}, false},
      {"the caller's own name in root's /tmp", {kUser, false, kRoot, kUser, true, true, true}, false},
      {"root runs, a name of the folder's owner", {kUser, false, kUser, kRoot, true, true, true}, false},
      {"root runs, another user's name in a user's shared folder", {kOther, false, kUser, kRoot, true, true, true},
       true},
      {"the folder's owner runs, another user's name", {kOther, false, kUser, kUser, true, true, true}, true},
      {"another user's name, the folder open to its group only", {kOther, false, kRoot, kRoot, true, true, false},
       true},
      {"another user's name, the folder open to all but its group", {kOther, false, kRoot, kRoot, true, false, true},
       true},
      {"another user's name, the folder not sticky", {kOther, false, kRoot, kRoot, false, true, true}, false},
      {"another user's name, sticky but shared with nobody", {kOther, false, kRoot, kRoot, true, false, false}, false},
      {"root's own file with other names, in root's /tmp", {kRoot, true, kRoot, kRoot, true, true, true}, true},
      {"root's own file with other names, the folder not sticky", {kRoot, true, kRoot, kRoot, false, true, true},
       false},
      {"the caller's own file with other names, shared with nobody", {kUser, true, kUser, kUser, true, false, false},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(PlantedInSharedFolder(c.look), c.planted) << c.name;
}

TEST(NeedsResolvedPathTest, OnlyForAnUnknownIdentity) {
  EXPECT_TRUE(NeedsResolvedPath(FileIdentity{}));
  EXPECT_TRUE(NeedsResolvedPath(FileIdentity{7, 0, false}));
  EXPECT_FALSE(NeedsResolvedPath(FileIdentity{7, 0, true}));
  EXPECT_FALSE(NeedsResolvedPath(FileIdentity{7, 1, true}));
}

}  // namespace
}  // namespace lorvink
