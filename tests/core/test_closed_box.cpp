// The answer of a box closed without a button, as the flow's own rule and as
// the console gives it (tests/tui and tests/gui hold the front ends to the
// same table).
#include <gtest/gtest.h>

#include "tests/support/closed_boxes.h"
#include "upgrade/core/ui.h"

namespace {

TEST(ClosedBox, EachKindAnswersItsNegativeButtonAndTheConsoleAnswersSo)
{
    for (const ClosedBoxCase& c : kClosedBoxCases) {
        EXPECT_EQ(closed_box_answer(c.buttons), c.closed) << c.what;
        ConsoleUi console;
        EXPECT_EQ(console.message_box("closed?", c.buttons), c.closed) << c.what;
    }
}

}  // namespace
