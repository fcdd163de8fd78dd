// Test helper for the end-to-end suite: runs a command with one of its
// opens held, so the other side of a race is made certain instead of
// likely.
//
//   hold_open FD COMMAND [ARG...]
//
// The command's first open that asks for writing and may find the file
// already there (open or openat without O_EXCL, whose flags ask for
// O_WRONLY or O_RDWR) is stopped before the kernel looks at its path: a
// seccomp filter hands it to this helper (user notification, Linux 5.5),
// which writes "held" and a line feed to the socket FD, waits for a line
// back, and lets the call go on. Every other call, and every later open,
// goes on at once. The exit status is the command's, or 128 and the
// signal's number; 125, with the reason on standard error, where no call
// could be held or the command could not be started. FD is closed for the
// command, and it is closed when the helper ends: a reader waiting for
// "held" sees the end of the data when the command ended without making
// such an open.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;  // none known: the helper says so and holds nothing
#endif

// The old open(2), where the processor has it; a number no call has where not.
#ifdef SYS_open
constexpr uint32_t kOpen = SYS_open;
#else
constexpr uint32_t kOpen = 0xffffffff;
#endif

// Where the low half of a call's argument lies in what the filter reads.
constexpr uint32_t LowHalf(int index) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(index) +
                               (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

// Hands the calling thread's opens for writing without O_EXCL to a
// listener, which is returned (-1 with errno); they are told apart by
// number, for the processor's own calls only.
int HandOverOpensForWriting() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),           // 0
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 9),                           // 1: else 11
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),             // 2
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),                      // 3: else 6
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalf(2)),                             // 4: openat's flags
      BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),                                        // 5: 8
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOpen, 0, 4),                           // 6: else 11
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalf(1)),                             // 7: open's flags
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 2, 0),                         // 8: 11
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_WRONLY | O_RDWR, 0, 1),              // 9: else 11
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),                          // 10
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),                               // 11
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Sends the descriptor |fd| over the socket |to|.
bool SendDescriptor(int to, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof fd)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = room;
  message.msg_controllen = sizeof room;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof fd);
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return sendmsg(to, &message, 0) == 1;
}

// A descriptor received over the socket |from|, or -1.
int ReceiveDescriptor(int from) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = room;
  message.msg_controllen = sizeof room;
  if (recvmsg(from, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// Says "held" on |control| and waits for a line back (or its end).
void HoldUntilTold(int control) {
  static_cast<void>(write(control, "held\n", 5));
  char byte = 0;
  while (read(control, &byte, 1) == 1 && byte != '\n') {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FD COMMAND [ARG...]\n", argv[0]);
    return 125;
  }
  if (kArch == 0) {
    std::fputs("hold_open: no seccomp architecture known for this processor\n", stderr);
    return 125;
  }
  const int control = std::atoi(argv[1]);
  if (fcntl(control, F_SETFD, FD_CLOEXEC) != 0) {
    std::perror("the control socket");
    return 125;
  }
  int pass[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pass) != 0) return 125;
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    // Ends with the helper, which alone could let a held call go on.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(125);
    const int listener = HandOverOpensForWriting();
    if (listener < 0) {
      std::perror("no seccomp user notification here");
      _exit(125);
    }
    if (!SendDescriptor(pass[1], listener)) _exit(125);
    close(listener);
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(125);
  }
  close(pass[1]);
  const int listener = ReceiveDescriptor(pass[0]);
  close(pass[0]);
  // Readable once the command has ended: the filter itself says so only
  // once the command has been waited for.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (listener < 0 || ended < 0) {
    std::perror(listener < 0 ? "the listener" : "pidfd_open");
    kill(child, SIGKILL);
  }
  bool held = false;
  while (listener >= 0 && ended >= 0) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((waits[1].revents & POLLIN) != 0 || (waits[0].revents & POLLIN) == 0) break;
    seccomp_notif call{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;  // the caller is gone already
    if (!held) {
      held = true;
      HoldUntilTold(control);
    }
    seccomp_notif_resp go_on{};
    go_on.id = call.id;
    go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    static_cast<void>(ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &go_on));
  }
  // Lets a call still waiting go on, refused, should the loop end early.
  if (listener >= 0) close(listener);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  if (listener < 0 || ended < 0) return 125;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
