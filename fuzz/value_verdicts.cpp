// For values_reference.py: the agent's verdicts on each file named, one line
// per file, "<integer reading>\t<JSON verdict>", where the integer reading
// of the file's text (UTF-8 decoded leniently) is its decimal form or
// "error", and the JSON verdict on the same text is "accept", "reject" or
// "deep" (the reader's depth limit, which is the implementation's own).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "common/values.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "value_verdicts: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const common::Text text = common::decode_utf8_lenient(bytes);
    std::string integer;
    try {
      integer = common::read_integer(common::TextView(text)).to_string();
    } catch (const common::ValueError&) {
      integer = "error";
    }
    std::string json = "accept";
    try {
      (void)common::parse_json(text);
    } catch (const common::JsonError& failure) {
      json = std::string(failure.what()).starts_with("Nesting too deep") ? "deep" : "reject";
    }
    std::printf("%s\t%s\n", integer.c_str(), json.c_str());
  }
  return 0;
}
