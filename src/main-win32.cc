// The tool's entry point on Windows: the command line comes whole from the
// system and is split by the tool's own rule.
#include <windows.h>

#include "command_line.h"
#include "dump.h"
#include "platform-win32.h"

namespace {

// Argument 1, in static storage: the run itself asks the heap for nothing
// but the lump buffer (the C run-time's start-up before main allocates for
// its own ends). It is never longer than the command line, so it always
// fits; were it ever cut, the cut name would still be far past any length
// the system opens.
char argument[lorvink::kMaxPath];

}  // namespace

int main() {
  lorvink::Win32Platform platform;
  lorvink::WindowsArgument(GetCommandLineA(), 1, argument, sizeof argument);
  ExitProcess(static_cast<UINT>(lorvink::RunTool(argument, platform)));
}
