// A platform sibling: CMake builds it on Linux only, so it may call what macOS lacks.
void sibling(int* ends) { ::pipe2(ends, O_CLOEXEC); }
