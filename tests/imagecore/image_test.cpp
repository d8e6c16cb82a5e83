#include "imagecore/base/image.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A blocked reader waits for a batch of rows beyond its own, but never past the end of the
// image, and still gets its answer when the decode gives up before the batch is there. An
// upside-down picture's rows are final from the bottom up.
TEST(RowGate, ABlockedReaderGetsItsRowsAtTheEndOrWhenTheDecodeGivesUp) {
  struct Case {
    bool fromBottom;
    int height, first, end, publishedUpTo;
    bool abandons, expected;
  } cases[] = {
      {false, 40, 0, 10, 40, false, true},      // a short image: the batch stops at its last row
      {false, 1000, 0, 10, 1000, false, true},  // a tall one, decoded to the end
      {false, 1000, 0, 10, 50, true, true},     // its rows arrived, the batch did not
      {false, 1000, 0, 60, 50, true, false},    // its rows never arrived
      {true, 1000, 960, 990, 50, true, true},   // from the bottom: rows 950 to 999 arrived
      {true, 1000, 940, 990, 50, true, false}, {true, 1000, 0, 10, 999, true, false},  // the top row comes last
  };
  for (const Case& c : cases) {
    imagecore::RowGate gate(c.fromBottom);
    bool ready = false;
    std::jthread reader([&] { ready = gate.WaitFor(c.first, c.end, c.height); });
    for (int rows = 8; rows < c.publishedUpTo; rows += 8) gate.Publish(rows);
    gate.Publish(c.publishedUpTo);
    if (c.abandons) gate.Abandon();
    reader.join();  // a reader waiting past the end would hang here
    EXPECT_EQ(ready, c.expected) << c.fromBottom << " " << c.first << " " << c.end;
  }
}

}  // namespace
