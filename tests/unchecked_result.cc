// Compiled by the unchecked_result test, never linked: each UNCHECKED case
// drops one result the tool must look at, and must not compile; with none
// selected, every result is looked at and it must.
#include "console_writer.h"
#include "dump.h"
#include "platform.h"

namespace lorvink {

int32_t Use(Platform& platform, ConsoleWriter& out, FileHandle file, char* buffer) {
  uint32_t done = 0;
#if UNCHECKED == 1
  platform.Close(file);
#elif UNCHECKED == 2
  platform.Read(file, buffer, 4, &done);
#elif UNCHECKED == 3
  platform.Write(file, buffer, 4, &done);
#elif UNCHECKED == 4
  out.WriteLine("line");
#elif UNCHECKED == 5
  platform.OpenExisting("m.bsp", &file, nullptr);
#elif UNCHECKED == 6
  platform.Seek(file, 124);
#endif
  if (const int32_t c = platform.Read(file, buffer, 4, &done); c != 0) return c;
  if (const int32_t c = out.WriteLine("line"); c != 0) return c;
  return platform.Close(file);
}

}  // namespace lorvink
