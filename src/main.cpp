/*
 * Starts the program by handing control straight to the shell's entry_main.
 */
#include "shell/lib/run.hpp"

int main() { qv::shell::entry_main(); }
