#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_options.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  ramifexor::InitializeProcess();
  std::vector<std::string> parameters(argv, argv + argc);
  // The passphrase stays readable in the process list only while the tool
  // starts: wipe it from the argument memory once it has been copied.
  for (size_t position : ramifexor::ReadSwitches(parameters)) {
    std::memset(argv[position], 0, std::strlen(argv[position]));
  }
  ramifexor::Options() = ramifexor::RunOptions();
  return ramifexor::RunRamifexor(parameters);
}
