// Benchmark helper: the least a process can be, a static program with no C
// library whose entry point only asks the kernel to end it. x86_64 only.
extern "C" [[noreturn]] void _start() {
  asm volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
  __builtin_unreachable();
}
