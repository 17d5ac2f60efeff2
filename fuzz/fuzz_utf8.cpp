// UTF-8 decoding: the lenient decoder leaves well-formed input unchanged,
// well-formed input survives decode and encode unchanged, whatever the
// lenient decoder gives is well-formed UTF-8, and it reads the same
// forwards and backwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_utf8: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const common::Text lenient = common::decode_utf8_lenient(bytes);
  const std::string encoded = common::encode_utf8(lenient);

  // The lenient decoder never yields a surrogate, so its text encodes
  // without '?' substitutes and decodes strictly to itself.
  if (common::has_surrogate(lenient)) fail("the lenient text holds a surrogate");
  if (!common::is_well_formed_utf8(encoded)) {
    fail("the lenient text does not encode to well-formed UTF-8");
  }
  if (encoded != lenient) fail("the lenient text does not survive encode and decode");

  std::u32string forwards;
  for (std::size_t pos = 0; pos < lenient.size();) {
    forwards.push_back(common::next_code_point(lenient, pos));
  }
  std::u32string backwards;
  for (std::size_t end = lenient.size(); end > 0;) {
    backwards.push_back(common::previous_code_point(lenient, end));
  }
  std::reverse(backwards.begin(), backwards.end());
  if (backwards != forwards) fail("the text reads differently backwards");

  if (common::is_well_formed_utf8(bytes)) {
    if (bytes != lenient) fail("lenient decoding changes well-formed input");
    if (encoded != bytes) fail("well-formed input does not survive decode and encode");
  } else if (lenient.find(common::REPLACEMENT_UTF8) == common::Text::npos) {
    fail("ill-formed input decoded leniently without a replacement character");
  }
  return 0;
}
