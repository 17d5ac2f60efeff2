// Black-box fixture: temporary folders and files.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "fixture.h"
#include "fixture_detail.h"

namespace bb {
namespace fs = std::filesystem;
using namespace detail;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zpl_bb_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail_errno("mkdtemp");
  // The agent resolves its own path with links resolved; keep ours real too.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Whatever the umask: a policy file that its group could write would not
  // be taken (the tests that want one make it so themselves).
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

}  // namespace bb
