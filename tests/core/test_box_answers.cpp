// The answers of a box by kind, as the flow's own rules, as the console
// gives them and as --yes gives them (tests/tui and tests/gui hold the front
// ends to the same table).
#include <gtest/gtest.h>

#include "tests/support/box_kinds.h"
#include "upgrade/core/ui.h"

namespace {

TEST(ClosedBox, EachKindAnswersItsNegativeButtonAndTheConsoleAnswersSo)
{
    for (const BoxKindCase& c : kBoxKinds) {
        EXPECT_EQ(closed_box_answer(c.buttons), c.closed) << c.what;
        ConsoleUi console;
        EXPECT_EQ(console.message_box("closed?", c.buttons), c.closed) << c.what;
    }
}

TEST(DefaultBox, EachKindAnswersItsDefaultButtonAndYesItsFirst)
{
    set_ui(nullptr);
    set_boxes_answered(true);
    for (const BoxKindCase& c : kBoxKinds) {
        EXPECT_EQ(default_box_answer(c.buttons), c.enter) << c.what;
        EXPECT_EQ(first_box_answer(c.buttons), c.yes) << c.what;
        EXPECT_EQ(ui().message_box("answered?", c.buttons), c.yes) << c.what << ", --yes";
    }
    set_boxes_answered(false);
}

}  // namespace
