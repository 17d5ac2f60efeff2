// Integer reading of a text: any decoded bytes give an integer or a
// ValueError, and an integer's decimal form reads back as the same integer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bigint.h"
#include "common/text.h"
#include "common/values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const common::Text text = common::decode_utf8_lenient(bytes);
  common::BigInt value;
  try {
    value = common::read_integer(common::TextView(text));
  } catch (const common::ValueError&) {
    return 0;
  }
  const std::string digits = value.to_string();
  bool same = false;
  try {
    same = common::read_integer(common::TextView(digits)) == value;
  } catch (const common::ValueError& failure) {
    std::fprintf(stderr, "fuzz_integer: %s does not read back: %s\n", digits.c_str(),
                 failure.what());
    std::abort();
  }
  if (!same) {
    std::fprintf(stderr, "fuzz_integer: %s reads back as another value\n", digits.c_str());
    std::abort();
  }
  return 0;
}
