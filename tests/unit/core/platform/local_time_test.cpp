/*
 * Checks that converting a fixed instant to local time follows the TZ variable, including zones on
 * both sides of UTC.
 */
#include <gtest/gtest.h>

#include "core/platform/env.hpp"
#include "support/scoped_env.hpp"

namespace mivra::core::platform {
namespace {

TEST(LocalTimeTest, FollowsTheTimeZone) {
  const std::time_t noon_utc = 1772884800;  // 2026-03-07 12:00:00 UTC
  struct Case {
    const char* zone;
    int hour;
  };
  // POSIX zone strings count hours west of UTC, so the sign looks reversed: CST-8 gives 12 + 8 =
  // 20 and EST5 gives 12 - 5 = 7.
  for (const Case& c : {Case{"UTC0", 12}, Case{"CST-8", 20}, Case{"EST5", 7}}) {
    const test::ScopedEnv tz({{"TZ", std::string(c.zone)}});
    tzset();
    const std::tm local = LocalTime(noon_utc);
    // tm_year counts from 1900 and tm_mon from 0, so March 2026 is 126 and 2.
    EXPECT_EQ(local.tm_year, 126) << c.zone;
    EXPECT_EQ(local.tm_mon, 2) << c.zone;
    EXPECT_EQ(local.tm_mday, 7) << c.zone;
    EXPECT_EQ(local.tm_hour, c.hour) << c.zone;
  }
  // The last ScopedEnv is gone by now; this makes the C library reread the zone for later tests.
  tzset();
}

}  // namespace
}  // namespace mivra::core::platform
