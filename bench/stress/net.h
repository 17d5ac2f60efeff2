// Loopback sockets of the stress tool: the helpers it shares with the
// black-box tests (tests/support/loopback.h), and its way of giving up.
#pragma once

#include <chrono>
#include <string>

#include "support/loopback.h"

namespace stress {

using namespace std::chrono_literals;

using test_support::Clock;
using test_support::Fd;
using test_support::free_port;
using test_support::listen_loopback;
using test_support::local_port;
using test_support::loopback;
using test_support::remaining_ms;
using test_support::unread_capacity;

// Reports what failed with errno's text and ends the tool with status 2.
[[noreturn]] void die(const std::string& what);

}  // namespace stress
