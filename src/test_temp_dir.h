// Where the tests make their temporary files and folders: in TMPDIR, as
// every other program does, or /tmp where that is unset. make test points
// TMPDIR at a folder of the run's own (tools/with-scratch-folder.py), which
// goes with everything in it however the run ends, a test's child that
// died halfway included.
#ifndef LORVINK_TEST_TEMP_DIR_H_
#define LORVINK_TEST_TEMP_DIR_H_

#include <cstdlib>
#include <string>

namespace lorvink {

// A name for mkstemp() or mkdtemp(): |prefix| followed by six X's, in that
// folder.
inline std::string TempName(const char* prefix) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/" + prefix + "-XXXXXX";
}

}  // namespace lorvink

#endif  // LORVINK_TEST_TEMP_DIR_H_
