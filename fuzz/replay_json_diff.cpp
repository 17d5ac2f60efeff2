// Replays the differential corpus: each input must read exactly as the
// code-point reader that the byte reader replaced read it, as recorded in
// the outcomes file ("<file name>\t<outcome>" per line, see json_outcome.h).
// Every recorded input must exist and every input must be recorded.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "json_outcome.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER OUTCOMES_FILE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::ifstream outcomes(argv[2], std::ios::binary);
  std::map<std::string, std::string> recorded;
  for (std::string line; std::getline(outcomes, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      std::fprintf(stderr, "malformed outcome line: %s\n", line.c_str());
      return 1;
    }
    recorded[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::size_t inputs = 0;
  int failures = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    ++inputs;
    const std::string name = entry.path().filename().string();
    const auto expected = recorded.find(name);
    if (expected == recorded.end()) {
      std::fprintf(stderr, "%s: no recorded outcome\n", name.c_str());
      ++failures;
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string actual = fuzz::json_outcome(bytes);
    if (actual != expected->second) {
      std::fprintf(stderr, "%s: differs\nrecorded: %s\nnow:      %s\n", name.c_str(),
                   expected->second.c_str(), actual.c_str());
      ++failures;
    }
  }
  if (inputs == 0 || inputs != recorded.size()) {
    std::fprintf(stderr, "%zu inputs in %s, %zu outcomes recorded\n", inputs, argv[1],
                 recorded.size());
    return 1;
  }
  if (failures > 0) return 1;
  std::printf("%zu inputs read as recorded\n", inputs);
  return 0;
}
