// Deep nesting must cost no machine stack: reading, writing, comparing and
// destroying run here on a thread with a 256 KiB stack, where a recursive
// reader would overflow on the 100000-deep texts.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "common/json.h"
#include "common/text.h"

namespace common {
namespace {

constexpr std::size_t SMALL_STACK = 256 * 1024;

void* run_job(void* job) {
  (*static_cast<std::function<void()>*>(job))();
  return nullptr;
}

// Runs `job` to its end on a new thread with a small stack.
void on_small_stack(std::function<void()> job) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, SMALL_STACK), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_job, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

std::string error_of(const Text& text) {
  try {
    (void)parse_json(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "";
}

TEST(JsonSmallStack, HundredThousandOpenersFailCleanly) {
  struct Case {
    const char* name;
    Text text;
  };
  Text objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  Text mixed;
  for (int i = 0; i < 50000; ++i) mixed += "[{\"k\": ";
  const Case cases[] = {
      {"arrays", Text(100000, '[')},
      {"closed arrays", Text(100000, '[') + Text(100000, ']')},
      {"objects", objects},
      {"mixed", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    on_small_stack([&] { message = error_of(c.text); });
    EXPECT_EQ(message.rfind("Nesting too deep: ", 0), 0u) << message;
  }
}

TEST(JsonSmallStack, DeepestValueIsReadWrittenComparedAndDestroyed) {
  const std::size_t depth = JSON_MAX_DEPTH;
  Text text;
  for (std::size_t i = 0; i < depth / 2; ++i) text += "[{\"a\": ";
  text += "1";
  for (std::size_t i = 0; i < depth / 2; ++i) text += "}]";
  bool same = false;
  std::string written;
  on_small_stack([&] {
    Value first = parse_json(text);
    written = write_json(first);
    const Value second = parse_json(written);
    same = first == second;
    Value moved = std::move(first);
    moved = Value();  // destroys the deep tree here
  });
  EXPECT_TRUE(same);
  EXPECT_EQ(written.size(), text.size());
}

}  // namespace
}  // namespace common

#endif  // _WIN32
