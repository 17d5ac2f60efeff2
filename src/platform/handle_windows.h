// A move-only owner of one kernel handle, for every Windows program of the
// product: the agent's platform, the configuration program and the MSI's
// custom actions. Header only: the custom actions' DLL links none of the
// agent's code.
#pragma once

#include <windows.h>

namespace platform {

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  void close() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE* out() { return &handle_; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace platform
