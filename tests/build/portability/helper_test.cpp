// A test: tests are not portable sources unless named on the command line.
void test(int fd) { ::syncfs(fd); }
