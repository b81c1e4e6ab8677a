// The full-path normaliser: a result is absolute, holds no "." or ".."
// component and no doubled separator, keeps a trailing separator, and does
// not change when normalised again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<ramifexor::Platform> system = ramifexor::NewSystemPlatform();
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string full = system->FullPath(path);
  if (path.empty()) {
    FUZZ_CHECK(full.empty());
    return 0;
  }
  FUZZ_CHECK(full.starts_with("/"));
  FUZZ_CHECK(full.find("//") == std::string::npos);
  const std::string framed = full + (full.ends_with("/") ? "" : "/");
  FUZZ_CHECK(framed.find("/./") == std::string::npos);
  FUZZ_CHECK(framed.find("/../") == std::string::npos);
  if (path.ends_with("/")) FUZZ_CHECK(full.ends_with("/"));
  FUZZ_CHECK(system->FullPath(full) == full);
  return 0;
}
