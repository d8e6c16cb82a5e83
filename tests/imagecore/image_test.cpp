#include "imagecore/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// A blocked reader waits for a batch of rows beyond its own, but never past the end of the
// image, and still gets its answer when the decode gives up before the batch is there.
TEST(RowGate, ABlockedReaderGetsItsRowsAtTheEndOrWhenTheDecodeGivesUp) {
  struct Case {
    int height, wanted, publishedUpTo;
    bool abandons, expected;
  } cases[] = {
      {40, 10, 40, false, true},      // a short image: the batch stops at its last row
      {1000, 10, 1000, false, true},  // a tall one, decoded to the end
      {1000, 10, 50, true, true},     // its rows arrived, the batch did not
      {1000, 60, 50, true, false},    // its rows never arrived
  };
  for (const Case& c : cases) {
    imagecore::RowGate gate;
    bool ready = false;
    std::jthread reader([&] { ready = gate.WaitFor(c.wanted, c.height); });
    for (int rows = 8; rows < c.publishedUpTo; rows += 8) gate.Publish(rows);
    gate.Publish(c.publishedUpTo);
    if (c.abandons) gate.Abandon();
    reader.join();  // a reader waiting past the end would hang here
    EXPECT_EQ(ready, c.expected) << c.height << " " << c.wanted;
  }
}

}  // namespace
