#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/run_options.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  ramifexor::InitializeProcess();
  std::vector<std::string> parameters =
      ramifexor::ProgramParameters(argc, argv, ramifexor::SplitCommandLine);
  // The passphrase stays readable in the process list only while the tool
  // starts: wipe it from the command-line memory once it has been copied.
  ramifexor::RunOptions seen;
  for (size_t position : ramifexor::ReadSwitches(parameters, seen)) {
    ramifexor::WipeProgramParameter(argc, argv, position, parameters[position]);
  }
  std::unique_ptr<ramifexor::Platform> system = ramifexor::NewSystemPlatform();
  return ramifexor::RunRamifexor(*system, parameters);
}
