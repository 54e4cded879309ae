// The steps a person is told, per path, on an injected clock: how many there
// are, that they never run backwards, and that the last one ends at 100 %.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "upgrade/core/shared.h"
#include "upgrade/flow/progress_steps.h"

namespace {

struct Move {
    int64_t afterMs;  // the clock moves this far first
    FlowStep step;
    int percent;
    // What is told then.
    int number;
    int shownPercent;
    int elapsed;
    int most;
    bool whole = false;  // the wait always runs its full length
};

struct PathCase {
    const char* name;
    UpgradePath path;
    int count;
    std::vector<Move> moves;
};

const std::vector<PathCase> kCases = {
    {"direct",
     UpgradePath::DirectPath,
     5,
     {
         {0, FlowStep::CheckVersion, -1, 1, -1, 0, -1},
         {2500, FlowStep::CheckVersion, -1, 1, -1, 2, -1},
         {100, FlowStep::Send, 40, 2, 40, -1, -1},
         // A smaller percentage within the step is not shown.
         {100, FlowStep::Send, 30, 2, 40, -1, -1},
         {100, FlowStep::Send, 100, 2, 100, -1, -1},
         {0, FlowStep::DeviceWrites, -1, 3, 0, 0, 90},
         {45000, FlowStep::DeviceWrites, -1, 3, 50, 45, 90},
         {1000, FlowStep::Rebooting, -1, 4, 0, 0, 90},
         // Back to an earlier step: nothing changes.
         {1000, FlowStep::Send, 10, 4, 1, 1, 90},
         // Past the most the wait can take: held there.
         {200000, FlowStep::Rebooting, -1, 4, 100, 90, 90},
         {0, FlowStep::DeviceUp, 100, 5, 100, -1, -1},
     }},
    {"legacy",
     UpgradePath::LegacyPath,
     6,
     {
         {0, FlowStep::CheckVersion, -1, 1, -1, 0, -1},
         {0, FlowStep::Send, 5, 2, 5, -1, -1},
         // Its waits are tick counts: they always run whole.
         {0, FlowStep::DeviceWrites, -1, 3, 0, 0, 18, true},
         {9000, FlowStep::DeviceWrites, -1, 3, 50, 9, 18, true},
         {0, FlowStep::Rebooting, -1, 4, 0, 0, 82, true},
         // A step the path does not have.
         {0, FlowStep::DeviceUp, 100, 4, 0, 0, 82, true},
         {30000, FlowStep::Restoring, -1, 5, -1, 0, -1},
         {12000, FlowStep::Restoring, -1, 5, -1, 12, -1},
         {0, FlowStep::Saving, -1, 6, 0, 0, 34, true},
         {17000, FlowStep::Saving, -1, 6, 50, 17, 34, true},
     }},
    {"server",
     UpgradePath::ServerPath,
     6,
     {
         {0, FlowStep::CheckVersion, -1, 1, -1, 0, -1},
         {0, FlowStep::Send, 60, 2, 60, -1, -1},
         // imgserv's percentages of the images written.
         {0, FlowStep::DeviceWrites, -1, 3, -1, -1, -1},
         {0, FlowStep::DeviceWrites, 35, 3, 35, -1, -1},
         {0, FlowStep::Rebooting, -1, 4, 0, 0, 105, true},
         // A restore quicker than a tick is still shown, for one tick.
         {0, FlowStep::Saving, -1, 5, -1, 0, -1},
         {0, FlowStep::Restoring, -1, 6, 0, 0, 34, true},
     }},
};

TEST(ProgressSteps, EachPathCountsItsStepsNeverRunsBackwardsAndEndsAtOneHundred)
{
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.name);
        int64_t now = 1000;
        ProgressSteps steps([&now] { return now; });
        EXPECT_EQ(steps.info().number, 0);
        steps.set_path(c.path);
        int lastNumber = 0;
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            SCOPED_TRACE(i);
            const Move& m = c.moves[i];
            now += m.afterMs;
            steps.enter(m.step, m.percent);
            const StepInfo s = steps.info();
            EXPECT_EQ(s.count, c.count);
            EXPECT_EQ(s.number, m.number);
            EXPECT_EQ(s.percent, m.shownPercent);
            EXPECT_EQ(s.elapsed, m.elapsed);
            EXPECT_EQ(s.most, m.most);
            EXPECT_EQ(s.whole, m.whole);
            EXPECT_FALSE(s.text.empty());
            EXPECT_GE(s.number, lastNumber);
            lastNumber = s.number;
        }
        now += 5000;
        while (!steps.finished())
            steps.finish();
        const StepInfo end = steps.info();
        EXPECT_EQ(end.number, c.count);
        EXPECT_EQ(end.percent, 100);
        EXPECT_EQ(end.elapsed, -1);
        // Nothing moves it once done.
        steps.enter(FlowStep::Send, 10);
        EXPECT_EQ(steps.info().number, c.count);
        EXPECT_EQ(steps.info().percent, 100);
    }
}

TEST(ProgressSteps, ThePathIsTakenOnlyWhileTheFirstStepRuns)
{
    int64_t now = 0;
    ProgressSteps steps([&now] { return now; });
    steps.enter(FlowStep::CheckVersion);
    // No count until the check has chosen: it never changes once told.
    EXPECT_EQ(steps.info().count, 0);
    EXPECT_EQ(step_title(steps.info()), "Step 1: checking the device's firmware");
    steps.set_path(UpgradePath::ServerPath);
    EXPECT_EQ(steps.info().count, 6);
    steps.enter(FlowStep::Send, 1);
    steps.set_path(UpgradePath::DirectPath);
    EXPECT_EQ(steps.info().count, 6);
    EXPECT_EQ(step_title(steps.info()), "Step 2 of 6: sending the firmware");
}

// Steps that passed between two ticks are each shown, one per tick, and the
// end passes through every step left: none is ever skipped.
TEST(ProgressSteps, EveryStepIsShownHoweverShort)
{
    int64_t now = 0;
    ProgressSteps steps([&now] { return now; });
    steps.enter(FlowStep::CheckVersion);
    steps.set_path(UpgradePath::DirectPath);
    std::vector<std::string> shown;
    for (FlowStep s : {FlowStep::Rebooting, FlowStep::Rebooting, FlowStep::Rebooting}) {
        steps.enter(s);
        shown.push_back(step_line(steps.info()));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Step 2 of 5: sending the firmware, 100 %",
                         "Step 3 of 5: the device rewrites its flash, 0 s of at most 90 s",
                         "Step 4 of 5: the device is rebooting, 0 s of at most 90 s"}));
    shown.clear();
    for (int calls = 0; !steps.finished() && calls < 10; ++calls) {
        steps.finish();
        shown.push_back(step_line(steps.info()));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Step 5 of 5: the device is up, 100 %"}));
    // The LegacyPath's waits are told as the lengths they always run.
    ProgressSteps legacy([&now] { return now; });
    legacy.set_path(UpgradePath::LegacyPath);
    legacy.enter(FlowStep::CheckVersion);
    for (int i = 0; i < 4; ++i)
        legacy.enter(FlowStep::Rebooting);
    now += 12000;
    EXPECT_EQ(step_line(legacy.info(), " — "),
              "Step 4 of 6: the device is rebooting — 12 s of 82 s");
}

TEST(ProgressSteps, LinesAreDuePerStepPerTenthAndPerTenSeconds)
{
    const StepInfo none;
    StepInfo sending{2, 5, "sending the firmware", 3, -1, -1};
    EXPECT_FALSE(step_line_due(none, none));
    EXPECT_TRUE(step_line_due(none, sending));
    StepInfo more = sending;
    more.percent = 9;
    EXPECT_FALSE(step_line_due(sending, more));
    more.percent = 10;
    EXPECT_TRUE(step_line_due(sending, more));
    StepInfo waiting{4, 5, "the device is rebooting", 10, 9, 90};
    StepInfo later = waiting;
    later.elapsed = 10;
    EXPECT_TRUE(step_line_due(waiting, later));
    EXPECT_EQ(step_line(later), "Step 4 of 5: the device is rebooting, 10 s of at most 90 s");
    EXPECT_EQ(step_line(more), "Step 2 of 5: sending the firmware, 10 %");

    // Each step of a whole run, its percent moving by one and its waits by
    // one second at a time: lines stay few.
    int lines = 0;
    StepInfo shown;
    for (int number = 1; number <= 5; ++number) {
        for (int p = 0; p <= 100; ++p) {
            const StepInfo s{number, 5, "x", p, number % 2 ? p : -1, number % 2 ? 100 : -1};
            if (step_line_due(shown, s)) {
                shown = s;
                ++lines;
            }
        }
    }
    EXPECT_LE(lines, 5 * 11);
}

}  // namespace
