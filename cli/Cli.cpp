#include "Cli.h"

#include <ostream>

namespace TarnCli {

int RunCli(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
  err << "tarnutil-cli: not ready\n";
  return 1;
}

}  // namespace TarnCli
