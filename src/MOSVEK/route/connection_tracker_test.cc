#include "src/MOSVEK/route/connection_tracker.h"

#include <gtest/gtest.h>

namespace route {
namespace {

TEST(ConnectionTrackerTest, DrainFinishesEveryConnectionAndReportsTheLastOne) {
  ConnectionTracker tracker;
  int a = 0, b = 0, late = 0, emptied = 0;
  const int ka = 1, kb = 2, klate = 3;
  tracker.Add(&ka, [&] { ++a; });
  tracker.Add(&kb, [&] { ++b; });
  tracker.Remove(&ka);  // ends before the stop: not told to finish
  tracker.Add(&ka, [&] { ++a; });

  tracker.Drain([&] { ++emptied; });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(tracker.draining());
  // A connection accepted during the drain is told to finish at once.
  tracker.Add(&klate, [&] { ++late; });
  EXPECT_EQ(late, 1);
  tracker.Drain([&] { emptied += 100; });  // a second stop changes nothing
  EXPECT_EQ(a + b, 2);

  tracker.Remove(&ka);
  tracker.Remove(&klate);
  EXPECT_EQ(emptied, 0);
  tracker.Remove(&kb);
  EXPECT_EQ(emptied, 1);
  tracker.Remove(&kb);  // unknown keys are ignored
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(tracker.size(), 0u);
}

TEST(ConnectionTrackerTest, DrainWithoutConnectionsIsDoneAtOnce) {
  ConnectionTracker tracker;
  bool emptied = false;
  tracker.Drain([&] { emptied = true; });
  EXPECT_TRUE(emptied);
}

}  // namespace
}  // namespace route
