#include "file_identity.h"

#include <gtest/gtest.h>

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

TEST(NeedsResolvedPathTest, OnlyForAnUnknownIdentity) {
  EXPECT_TRUE(NeedsResolvedPath(FileIdentity{}));
  EXPECT_TRUE(NeedsResolvedPath(FileIdentity{7, 0, false}));
  EXPECT_FALSE(NeedsResolvedPath(FileIdentity{7, 0, true}));
  EXPECT_FALSE(NeedsResolvedPath(FileIdentity{7, 1, true}));
}

}  // namespace
}  // namespace lorvink
