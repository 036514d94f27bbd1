/*
 * Checks on one registry session that GetRtp returns a setting above 0.9 and up to 1 unchanged,
 * and the default for others, NaN included.
 */
#include "lib/game/rtp/rtp.h"

#include <limits>

#include "gtest/gtest.h"
#include "lib/game/logic/registry.h"

namespace rtp {
namespace {

TEST(GetRtpTest, UsesTheSettingOnlyWithinTheValidRange) {
  struct Case {
    double setting;
    double rtp;
  } cases[] = {
      {0, 0.98},
      {0.9, 0.98},
      {0.900000001, 0.900000001},
      {0.95, 0.95},
      {1, 1},
      {1.01, 0.98},
      {-0.95, 0.98},
      {std::numeric_limits<double>::quiet_NaN(), 0.98},
  };
  logic::SlotRegistry registry;
  std::shared_ptr<logic::Slot> slot = registry.GetSlot("MOSVEK", "1");
  // GetRtp requires the session lock, and the slot itself is the lockable object.
  std::lock_guard<logic::Slot> lock(*slot);
  EXPECT_EQ(GetRtp(*slot), defaultRtp);  // a new session has no setting
  for (const Case& c : cases) {
    slot->Rtp.Set(c.setting);
    EXPECT_EQ(GetRtp(*slot), c.rtp) << c.setting;
  }
}

}  // namespace
}  // namespace rtp
