// The CORS header set that ends every answer the agent writes itself, line
// by line and in order, as the black-box tests and the stress tool expect
// it on the wire.
#pragma once

#include <string>
#include <vector>

namespace test_support {

inline const std::vector<std::string>& cors_header_lines() {
  static const std::vector<std::string> lines = {
      "Access-Control-Allow-Origin: *",
      "Access-Control-Allow-Headers: Content-Type, Access-Control-Request-Private-Network, "
      "Access-Control-Request-Local-Network",
      "Access-Control-Allow-Methods: POST, GET, OPTIONS, HEAD",
      "Access-Control-Allow-Private-Network: true",
      "Access-Control-Allow-Local-Network: true",
      "Connection: close"};
  return lines;
}

// `names` followed by the names of the CORS header set.
inline std::vector<std::string> with_cors_names(std::vector<std::string> names) {
  for (const std::string& line : cors_header_lines())
    names.push_back(line.substr(0, line.find(':')));
  return names;
}

}  // namespace test_support
