// Differential JSON reading: the byte reader against the code-point reader
// it replaced, on any bytes. Both must give the same value (compared through
// the wire form, which spells every code point) or fail with the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "reference/old_json.h"

namespace {

std::string new_outcome(std::string_view bytes) {
  try {
    return "value " + common::write_json(common::parse_json(bytes));
  } catch (const common::JsonError& failure) {
    return std::string("error ") + failure.what();
  }
}

std::string old_outcome(std::string_view bytes) {
  try {
    return "value " +
           reference::write_json(reference::parse_json(reference::decode_utf8_lenient(bytes)));
  } catch (const reference::JsonError& failure) {
    return std::string("error ") + failure.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string expected = old_outcome(bytes);
  const std::string actual = new_outcome(bytes);
  if (actual != expected) {
    std::fprintf(stderr, "fuzz_json_diff: the readers differ\nold: %s\nnew: %s\n", expected.c_str(),
                 actual.c_str());
    std::abort();
  }
  return 0;
}
