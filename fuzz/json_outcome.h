// The outcome of reading bytes as a request body: "value " and the wire form
// (which spells every code point, so equal forms are equal values), or
// "error " and the failure text. Pure printable ASCII, one line.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace fuzz {

inline std::string json_outcome(std::string_view bytes) {
  try {
    return "value " + common::write_json(common::parse_json(bytes));
  } catch (const common::JsonError& failure) {
    return std::string("error ") + failure.what();
  }
}

}  // namespace fuzz
