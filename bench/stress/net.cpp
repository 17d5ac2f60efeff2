// The stress tool's way of giving up.
#include "net.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stress {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stress_tool: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

}  // namespace stress
