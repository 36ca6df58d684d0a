// tarnutil-cli: scales, rotates and shifts BMP images from the command line.
#include <iostream>

#include "Cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TarnCli::HandleStopSignals();
  return TarnCli::RunCli(args, std::cout, std::cerr);
}
