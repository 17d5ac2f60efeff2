// JSON reading: any bytes, read as the agent reads a request body, either
// parse or fail with JsonError. What parses is written and read back, and must
// come back the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace {

using common::Value;

// Value equality, except that NaN matches NaN: the writer spells it, and
// reading it back must give NaN again. Iterative, as deep values are allowed.
bool same(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Value::Kind::number:
        if (!(x->as_number() == y->as_number()) &&
            !(x->as_number() != x->as_number() && y->as_number() != y->as_number())) {
          return false;
        }
        break;
      case Value::Kind::array: {
        const common::Array& xs = x->as_array();
        const common::Array& ys = y->as_array();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Value::Kind::object: {
        const common::Object& xs = x->as_object();
        const common::Object& ys = y->as_object();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
          if (xs[i].first != ys[i].first) return false;
          pending.emplace_back(&xs[i].second, &ys[i].second);
        }
        break;
      }
      default:
        if (!(*x == *y)) return false;
        break;
    }
  }
  return true;
}

[[noreturn]] void fail(const char* what, const std::string& wire) {
  std::fprintf(stderr, "fuzz_json: %s\nwire form: %s\n", what, wire.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Value first;
  try {
    first = common::parse_json(bytes);
  } catch (const common::JsonError&) {
    return 0;
  }
  const std::string wire = common::write_json(first);
  for (const char c : wire) {
    if (c < 0x20 || c > 0x7E) fail("the wire form is not printable ASCII", wire);
  }
  Value second;
  try {
    second = common::parse_json(wire);
  } catch (const common::JsonError& failure) {
    fail(failure.what(), wire);
  }
  if (!same(first, second)) fail("the value read back differs", wire);
  if (common::write_json(second) != wire) fail("the second wire form differs", wire);
  return 0;
}
