/*
 * Passes arguments and standard streams to RunCli and returns its status.
 */
#include <iostream>

#include "cli/run.h"

int main(int argc, char** argv) {
  return rt8100::cli::RunCli(argc, argv, std::cout, std::cerr);
}
