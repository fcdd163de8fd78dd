// Benchmark helper: runs one command with standard output sent to
// /dev/null and prints its wall time in nanoseconds, its peak resident
// memory in KiB and its exit status. Started with fork() from this small
// static process, so the child's peak is its own, not that of a large parent
// it was copied from.
//
// With --memory first, it instead traces the command and prints the most
// private (anonymous) and the most file-backed resident memory, in KiB, seen
// at any of its system calls, then its exit status. Memory only changes
// between two system calls by faults, so a peak is seen at the next call.
// The tracing slows the command down: these runs are not timed.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

long long Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

pid_t Start(char** argv, bool traced) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (traced) {
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  return pid;
}

int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128; }

// RssAnon and RssFile of |pid| now, in KiB.
void ResidentNow(pid_t pid, long* anon, long* file) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long kib = 0;
    if (std::sscanf(line, "RssAnon: %ld", &kib) == 1 && kib > *anon) *anon = kib;
    if (std::sscanf(line, "RssFile: %ld", &kib) == 1 && kib > *file) *file = kib;
  }
  std::fclose(f);
}

int Trace(char** argv) {
  const pid_t pid = Start(argv, true);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 2;  // its SIGSTOP
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
  long anon = 0, file = 0;
  long deliver = 0;  // a signal for the command, passed on
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0) return 2;
    if (waitpid(pid, &status, 0) != pid) return 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    const int signal = WSTOPSIG(status);
    // A system call stop, or the trap that follows exec: nothing to pass on.
    deliver = signal == (SIGTRAP | 0x80) || signal == SIGTRAP ? 0 : signal;
    if (deliver == 0) ResidentNow(pid, &anon, &file);
  }
  std::printf("%ld %ld %d\n", anon, file, Status(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--memory") == 0) return Trace(argv + 2);
  if (argc < 2) {
    std::fprintf(stderr, "usage: spawn [--memory] COMMAND [ARG...]\n");
    return 2;
  }
  const long long start = Now();
  const pid_t pid = Start(argv + 1, false);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  const long long wall = Now() - start;
  std::printf("%lld %ld %d\n", wall, usage.ru_maxrss, Status(status));
  return 0;
}
