// The outcome of the reference reader, in the form of json_outcome.h.
#pragma once

#include <string>
#include <string_view>

#include "reference/old_json.h"

namespace reference {

inline std::string json_outcome(std::string_view bytes) {
  try {
    return "value " + write_json(parse_json(decode_utf8_lenient(bytes)));
  } catch (const JsonError& failure) {
    return std::string("error ") + failure.what();
  }
}

}  // namespace reference
