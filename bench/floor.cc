// Benchmark helper: a statically linked program that does nothing. Built
// against glibc, against musl, and with no C library at all (floor_bare.cc),
// it shows what starting and ending a process costs here with each.
int main() { return 0; }
