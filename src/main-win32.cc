// The tool's entry point on Windows: the command line comes whole from the
// system and is split by the tool's own rule.
#include <windows.h>

#include "command_line.h"
#include "dump.h"
#include "platform-win32.h"

namespace {

// Argument 1, without the heap. Windows passes at most 32767 UTF-16 units
// on a command line, and none takes more than three bytes in an ANSI code
// page (UTF-8 included), so the argument always fits. Were it ever cut, the
// cut name would still be far past any length the system opens.
char argument[3 * 32768];

}  // namespace

int main() {
  lorvink::Win32Platform platform;
  lorvink::WindowsArgument(GetCommandLineA(), 1, argument, sizeof argument);
  ExitProcess(static_cast<UINT>(lorvink::RunTool(argument, platform)));
}
