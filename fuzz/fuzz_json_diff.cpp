// Differential JSON reading: the byte reader against the code-point reader
// it replaced, on any bytes. Both must give the same value (compared through
// the wire form, which spells every code point) or fail with the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_outcome.h"
#include "reference/old_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string expected = reference::json_outcome(bytes);
  const std::string actual = fuzz::json_outcome(bytes);
  if (actual != expected) {
    std::fprintf(stderr, "fuzz_json_diff: the readers differ\nold: %s\nnew: %s\n", expected.c_str(),
                 actual.c_str());
    std::abort();
  }
  return 0;
}
