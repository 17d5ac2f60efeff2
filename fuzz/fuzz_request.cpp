// The request facility and the agent's routes on arbitrary bytes: the bytes
// arrive over one end of a socketpair and end there, the handler answers on
// the other end on a thread of its own, as on a connection thread. It must
// neither crash, nor hang, nor let an exception other than an operating-
// system error escape.
//
// Inputs that contain "POST" are skipped: the print and probe routes connect
// to printers, and a fuzzer must never connect anywhere.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "core/server.h"
#include "http/handler.h"
#include "platform/socket.h"

namespace {

// An empty ProgramData for the whole run, so that no defaults file of the
// machine is read; removed at exit.
class EmptyProgramData {
 public:
  EmptyProgramData() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zpl_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz_request: mkdtemp");
      std::abort();
    }
    path_ = pattern;
    ::setenv("ProgramData", path_.c_str(), 1);
  }
  ~EmptyProgramData() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  EmptyProgramData(const EmptyProgramData&) = delete;
  EmptyProgramData& operator=(const EmptyProgramData&) = delete;

 private:
  std::string path_;
};

void set_up_once() {
  static EmptyProgramData program_data;
  static const bool sockets = (platform::init_sockets(), true);
  (void)sockets;
}

// Sends the request bytes, then ends the sending side. The handler may stop
// reading and close early; the rest is then dropped.
void send_request(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

// Reads until the handler's end is closed; the response is not judged.
std::size_t drain_response(int fd) {
  std::size_t total = 0;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return total;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.find("POST") != std::string_view::npos) return 0;
  set_up_once();

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    std::perror("fuzz_request: socketpair");
    std::abort();
  }
  platform::Socket client(fds[0]);
  platform::Socket server(fds[1]);

  std::string escaped;
  std::thread handler_thread([&server, &escaped] {
    try {
      http::Handler handler(server, core::agent());
      handler.handle();
    } catch (const std::exception& failure) {
      escaped = failure.what();
      if (escaped.empty()) escaped = "(empty what())";
    } catch (...) {
      escaped = "(not a std::exception)";
    }
    server.close();  // ends the response, as the connection thread's close does
  });
  std::thread sender([&client, bytes] { send_request(static_cast<int>(client.native()), bytes); });
  drain_response(static_cast<int>(client.native()));
  sender.join();
  handler_thread.join();

  if (!escaped.empty()) {
    std::fprintf(stderr, "fuzz_request: handle() let an exception escape: %s\n", escaped.c_str());
    std::abort();
  }
  return 0;
}
