#include "file_identity.h"

#include <gtest/gtest.h>

namespace lorvink {
namespace {

TEST(IsSameFileTest, IndexDecidesWhereThereIsOneAndResolvedPathsWhereNot) {
  const FileIdentity file_a{7, 100};
  const FileIdentity file_b{7, 200};
  const FileIdentity other_volume{8, 100};
  const FileIdentity no_index{7, 0};  // a share that says 0 for every file
  const struct {
    const char* name;
    FileIdentity a;
    const char* path_a;
    FileIdentity b;
    const char* path_b;
    bool same;
  } cases[] = {
      {"same index", file_a, "", file_a, "", true},
      {"same index, names differ (a link)", file_a, "\\\\?\\C:\\m.bsp", file_a, "\\\\?\\C:\\l.txt", true},
      {"other index", file_a, "", file_b, "", false},
      {"same index on another volume", file_a, "", other_volume, "", false},
      {"no index, two files of a share", no_index, "\\\\?\\UNC\\s\\m.bsp", no_index, "\\\\?\\UNC\\s\\m.txt", false},
      {"no index, one file", no_index, "\\\\?\\UNC\\s\\map.txt", no_index, "\\\\?\\UNC\\s\\map.txt", true},
      {"no index, case differs", no_index, "\\\\?\\UNC\\s\\MAP.TXT", no_index, "\\\\?\\UNC\\s\\map.txt", true},
      {"no index, paths not resolved", no_index, "", no_index, "", false},
      {"no index, one path not resolved", no_index, "\\\\?\\UNC\\s\\m.txt", no_index, "", false},
      {"index on one side only", file_a, "\\\\?\\C:\\m.txt", no_index, "\\\\?\\C:\\m.txt", true},
      {"case folding is ASCII only", no_index, "\\\\?\\C:\\\xc9.txt", no_index, "\\\\?\\C:\\\xe9.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameFile(c.a, c.path_a, c.b, c.path_b), c.same) << c.name;
    EXPECT_EQ(IsSameFile(c.b, c.path_b, c.a, c.path_a), c.same) << c.name << ", sides swapped";
  }
}

}  // namespace
}  // namespace lorvink
