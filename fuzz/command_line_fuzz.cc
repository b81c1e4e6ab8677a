// The command-line splitter: parameters never hold a quote, are never empty,
// and quoting each of them again gives them back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parameters = ramifexor::SplitCommandLine(text);
  std::string quoted;
  for (const std::string& parameter : parameters) {
    FUZZ_CHECK(!parameter.empty());
    FUZZ_CHECK(parameter.find('"') == std::string::npos);
    quoted += " \"" + parameter + "\"";
  }
  FUZZ_CHECK(ramifexor::SplitCommandLine(quoted) == parameters);
  return 0;
}
