// The JSONTestSuite parsing corpus: y_ files must be read, n_ files refused
// (but for the three bare words this reader accepts), and the i_ files as
// this reader decides. Files are raw bytes, decoded the way a request body is.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "support/code_points.h"

namespace common {
namespace {

using test_support::decode_utf8_strict;
using test_support::wtf8;

namespace fs = std::filesystem;

// Opens the file in binary mode so no newline translation alters the bytes. A file that cannot be
// opened gives an empty string, which the reader then sees as empty input.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True only when parse_json returns. A JsonError counts as a refusal, while any other exception
// passes through and fails the test instead of counting as refused.
bool reads(const std::string& bytes) {
  try {
    (void)parse_json(bytes);
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

// Gathers every file whose name starts with the given letter and an underscore, keyed by name. The
// map's sorted order keeps failure reports stable whatever the directory listing order. The length
// test above 2 skips a bare prefix such as "y_".
std::map<std::string, std::string> corpus(char prefix) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(ZPL_JSON_SUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == prefix && name[1] == '_') {
      files[name] = read_bytes(entry.path());
    }
  }
  return files;
}

TEST(JsonSuite, AcceptsEveryYFile) {
  const auto files = corpus('y');
  // The lower bound stops a missing or wrong corpus directory from letting the loop pass over zero
  // files.
  EXPECT_GE(files.size(), 90u);
  for (const auto& [name, bytes] : files) EXPECT_TRUE(reads(bytes)) << name;
}

TEST(JsonSuite, RefusesEveryNFileButTheBareWords) {
  // For these three names the expectation flips, because reads must equal membership. So
  // n_number_NaN.json expects true, and every other n_ file expects false.
  const std::set<std::string> accepted = {"n_number_NaN.json", "n_number_infinity.json",
                                          "n_number_minus_infinity.json"};
  const auto files = corpus('n');
  EXPECT_GE(files.size(), 180u);
  for (const auto& [name, bytes] : files)
    EXPECT_EQ(reads(bytes), accepted.count(name) == 1) << name;
}

TEST(JsonSuite, ImplementationDefinedFiles) {
  // Refused: a byte-order mark, and UTF-16 whose NUL bytes stand outside
  // strings. Everything else is read (invalid UTF-8 as U+FFFD).
  const std::set<std::string> refused = {
      "i_string_UTF-16LE_with_BOM.json", "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json", "i_structure_UTF-8_BOM_empty_object.json"};
  const auto files = corpus('i');
  EXPECT_GE(files.size(), 35u);
  // The expectation is the negation of membership: the four listed files must throw, and every
  // other i_ file must be read.
  for (const auto& [name, bytes] : files) EXPECT_EQ(reads(bytes), refused.count(name) == 0) << name;
}

TEST(JsonSuite, ImplementationDefinedValues) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  const auto files = corpus('i');
  // Reads a named file and returns element 0 of its top-level array. at() throws if the name is
  // not in the corpus or the array is empty, which fails the test loudly.
  const auto first = [&](const std::string& name) {
    return parse_json(files.at(name)).as_array().at(0);
  };
  struct NumberCase {
    const char* file;
    double expected;
  };
  // Out-of-range magnitudes saturate rather than fail: an overflowing exponent gives a signed
  // infinity and an underflowing one gives zero.
  const NumberCase numbers[] = {
      {"i_number_huge_exp.json", INF},
      {"i_number_pos_double_huge_exp.json", INF},
      {"i_number_neg_int_huge_exp.json", -INF},
      {"i_number_real_pos_overflow.json", INF},
      {"i_number_real_neg_overflow.json", -INF},
      {"i_number_real_underflow.json", 0.0},
      {"i_number_double_huge_neg_exp.json", 0.0},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.file);
    // Exact equality is sound for infinities and zero. Note that -0.0 also equals 0.0, so the sign
    // of an underflow is not checked.
    EXPECT_EQ(first(c.file).as_number(), c.expected);
  }
  // Integers too large for a machine word are kept as big integers, so their decimal text comes
  // back digit for digit.
  EXPECT_EQ(first("i_number_too_big_pos_int.json").as_integer().to_string(),
            "100000000000000000000");
  EXPECT_EQ(first("i_number_too_big_neg_int.json").as_integer().to_string(),
            "-123123123123123123123123123123");

  struct StringCase {
    const char* file;
    Text expected;
  };
  // Escaped surrogates are kept as written, even unpaired or in the wrong order, so the expected
  // text is built with wtf8. Malformed raw UTF-8 bytes instead become REPLACEMENT_CHARACTER. The
  // counts fix how many each bad run yields, such as six for the six-byte overlong sequence.
  constexpr char32_t R = REPLACEMENT_CHARACTER;
  const StringCase strings[] = {
      {"i_string_1st_surrogate_but_2nd_missing.json", wtf8({0xDADA})},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", wtf8({0xD888, 0x1234})},
      {"i_string_inverted_surrogates_U+1D11E.json", wtf8({0xDD1E, 0xD834})},
      {"i_string_incomplete_surrogates_escape_valid.json", wtf8({0xD800, 0xD800, U'\n'})},
      {"i_string_UTF8_surrogate_U+D800.json", wtf8({R, R, R})},
      {"i_string_UTF-8_invalid_sequence.json", wtf8({0x65E5, 0x448, R})},
      {"i_string_overlong_sequence_6_bytes.json", wtf8(std::u32string(6, R))},
      {"i_string_truncated-utf-8.json", wtf8({R, R})},
      {"i_string_not_in_unicode_range.json", wtf8(std::u32string(4, R))},
  };
  for (const StringCase& c : strings) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(first(c.file).as_string(), c.expected);
  }
  // The same surrogate rule holds for member names, checked here through the first member's key.
  const Value key = parse_json(files.at("i_object_key_lone_2nd_surrogate.json"));
  EXPECT_EQ(key.as_object().at(0).first, wtf8({0xDFAA}));
}

// The defaults file is decoded strictly: the invalid UTF-8 files are refused
// before JSON reading begins.
TEST(JsonSuite, StrictDecodingRefusesInvalidUtf8Files) {
  const char* invalid[] = {
      "i_string_UTF-8_invalid_sequence.json",
      "i_string_UTF8_surrogate_U+D800.json",
      "i_string_invalid_utf-8.json",
      "i_string_iso_latin_1.json",
      "i_string_lone_utf8_continuation_byte.json",
      "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json",
      "i_string_truncated-utf-8.json",
  };
  const auto files = corpus('i');
  // Strict decoding refuses each listed file, even though parse_json reads several of them with
  // replacements.
  for (const char* name : invalid) EXPECT_FALSE(decode_utf8_strict(files.at(name))) << name;
  // Every y_ file not encoded as UTF-16 must pass strict decoding. Names with utf16 or UTF-16, in
  // either spelling, are skipped because their bytes are not UTF-8.
  for (const auto& [name, bytes] : corpus('y')) {
    if (name.find("utf16") == std::string::npos && name.find("UTF-16") == std::string::npos) {
      EXPECT_TRUE(decode_utf8_strict(bytes)) << name;
    }
  }
}

}  // namespace
}  // namespace common
