// The launcher as the self-update window test drives it: the shell's automation build, with
// the updater that takes its host and key from the environment. Never shipped.
#include "shell/shell.hpp"

int main(int argc, char** argv) { return lumbrin::shell::run(argc, argv); }
