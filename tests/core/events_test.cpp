#include "core/events.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// A page that is refused in a loop gets one event of that kind per
// interval; a refusal of another kind still gets its own.
TEST(EventDue, OncePerKindWithinTheInterval) {
  EXPECT_TRUE(event_due(platform::Event::host_refused));
  EXPECT_FALSE(event_due(platform::Event::host_refused));
  EXPECT_FALSE(event_due(platform::Event::host_refused));
  EXPECT_TRUE(event_due(platform::Event::printer_unreached));
  EXPECT_FALSE(event_due(platform::Event::printer_unreached));
  EXPECT_EQ(event_interval_minutes(), "10");
}

}  // namespace
}  // namespace core
