// Benchmark helper: a statically linked program that does nothing, built
// the way the tool is. Its time is the floor under the tool's: what starting
// and ending a process with the C and C++ run-time libraries costs here.
int main() { return 0; }
