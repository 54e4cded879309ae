/*
 * Plays recorded upgrade event lines into PortRow values and checks what a bench shows of them.
 * The feed helper parses a line, applies it to a row at a given time and collects the text meant
 * for a pipe. The tests then read the same rows as table columns, as summary lines, as a JSON
 * summary and as an exit status. Rows keep their state between feeds, so a run can be stopped
 * halfway, looked at and continued.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "upgradebench/bench_rows.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Feeds a run's lines at the given times (ms); the pipe lines they give.
std::vector<std::string> feed(PortRow& row, const std::vector<std::pair<int, std::string>>& lines)
{
    // Holds fewer entries than there were lines when some events say nothing new.
    std::vector<std::string> said;
    for (const auto& [at, line] : lines) {
        JsonObject e;
        // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value.
        // The line is printed to show which one failed.
        EXPECT_TRUE(parse_event_line(line, e)) << line;
        if (const std::string s = apply_event(row, e, at); !s.empty())
            said.push_back(s);
    }
    return said;
}

// One whole run that ends done. The first number is the time handed to apply_event in ms; the
// "time" inside the JSON is the run's own, in seconds, and may differ a little (5000 against 5.1).
// Tests cut this list by position, so an event put in or taken out shifts their begin() + 6 and
// begin() + 7.
const std::vector<std::pair<int, std::string>> kDoneRun = {
    {0, R"({"event":"status","time":0.001,"text":"Please type in the device IP address"})"},
    {1,
     R"({"event":"box","time":0.001,"text":"Caution!\n\nPlease read","buttons":"ok","answer":"ok","by":"yes_option"})"},
    {900,
     R"({"event":"versions","time":0.9,"device_version":"1.60.10.0.30","package_version":"1.60.10.0.68"})"},
    {1800,
     R"({"event":"step","time":1.8,"number":2,"count":5,"text":"sending the firmware","percent":0,"elapsed":null,"most":null,"whole":false})"},
    {2400, R"({"event":"progress","time":2.4,"percent":60})"},
    {2500,
     R"({"event":"step","time":2.5,"number":2,"count":5,"text":"sending the firmware","percent":60,"elapsed":null,"most":null,"whole":false})"},
    {5000,
     R"({"event":"step","time":5.1,"number":4,"count":5,"text":"the device is rebooting","percent":0,"elapsed":0,"most":90,"whole":false})"},
    {24000, R"({"event":"status","time":24.1,"text":"System is up, please exit this program."})"},
    {24400,
     R"({"event":"result","time":24.4,"status":0,"meaning":"done","log":"/s/upgrade-1.log","device_version":"1.60.10.0.30","package_version":"1.60.10.0.68","device_version_after":"1.60.10.0.68"})"},
};

TEST(BenchRows, ARunThatEndsDoneAsPipeLinesAndTableColumns)
{
    PortRow row;
    row.port = "eth1";
    // The first seven events, up to and including the step "the device is rebooting".
    std::vector<std::pair<int, std::string>> upToReboot(kDoneRun.begin(), kDoneRun.begin() + 7);
    // Seven events give six lines: the 60 % comes in a progress event and again in a step event,
    // but is said once. Of the box, the first line of its text is kept, with its answer.
    const std::vector<std::string> said = feed(row, upToReboot);
    EXPECT_THAT(said, ElementsAre("Please type in the device IP address", "Caution! -> ok (--yes)",
                                  "device 1.60.10.0.30 -> package 1.60.10.0.68",
                                  "Step 2 of 5: sending the firmware, 0 %",
                                  "Step 2 of 5: sending the firmware, 60 %",
                                  "Step 4 of 5: the device is rebooting, 0 s of at most 90 s"));
    // The wait's seconds go on between the run's lines, and stop at its most.
    EXPECT_EQ(progress_column(row, 5000 + 37500), "37 s of at most 90 s");
    // The step began at 5000 with 0 s elapsed. 37500 ms later the column shows 37, the fraction
    // dropped; after 500000 ms it would be 500 but is held at 90.
    EXPECT_EQ(progress_column(row, 5000 + 500000), "90 s of at most 90 s");
    // Empty while the run has not ended.
    EXPECT_EQ(result_column(row), "");
    EXPECT_EQ(versions_column(row), "1.60.10.0.30 -> 1.60.10.0.68");  // known before the end
    // The last two events, fed into the same row, so what it learned earlier must still be there.
    std::vector<std::pair<int, std::string>> rest(kDoneRun.begin() + 7, kDoneRun.end());
    EXPECT_THAT(feed(row, rest), ElementsAre("System is up, please exit this program.", "done"));
    EXPECT_TRUE(row_done(row));
    EXPECT_EQ(versions_column(row), "1.60.10.0.30 -> 1.60.10.0.68");
    EXPECT_EQ(row.log, "/s/upgrade-1.log");
}

// A failure keeps its reason and log on its own line; the exit status and
// the summary name the ports that are not done.
TEST(BenchRows, FailuresAreNamedWithTheirReasonAndLog)
{
    // Two ports that end done, one whose run reports a fatal result, and one whose run ends
    // without a result event.
    std::vector<PortRow> rows(4);
    const char* names[] = {"p0", "p1", "p2", "p3"};
    for (int i = 0; i < 4; ++i)
        rows[i].port = names[i];
    feed(rows[0], kDoneRun);
    feed(rows[1], kDoneRun);
    feed(
        rows[2],
        {{0,
          R"({"event":"status","time":0.5,"text":"Checking current firmware version, please wait ..."})"},
         {15000,
          R"({"event":"box","time":15.0,"text":"Error: Cannot retrieve version number. \n\nPlease check the network connection.","buttons":"ok","answer":"ok","by":"yes_option"})"},
         {15100,
          R"({"event":"result","time":15.1,"status":1,"meaning":"fatal","log":"/s/upgrade-2.log","device_version":null,"package_version":"1.60.10.0.68","device_version_after":null})"}});
    end_without_result(rows[3], "ended by signal 9");
    // The reason is the text of the box shown before the result. Its space and two line breaks
    // become one space, so the failure stays on one line.
    EXPECT_EQ(result_column(rows[2]),
              "FAILED: fatal: Error: Cannot retrieve version number. Please check the network "
              "connection.; log /s/upgrade-2.log");
    // The device version was null in the result, hence the question mark.
    EXPECT_EQ(versions_column(rows[2]), "? -> 1.60.10.0.68");
    EXPECT_EQ(result_column(rows[3]), "FAILED: ended by signal 9");
    EXPECT_EQ(failed_ports(rows), "p2 p3");
    EXPECT_EQ(bench_status(rows, false), kBenchFailedPorts);
    // With ports left undone, an interruption outranks the failed ports in the exit status.
    EXPECT_EQ(bench_status(rows, true), kBenchInterrupted);
    const std::vector<std::string> summary = summary_lines(rows);
    // Four ports and the closing line.
    ASSERT_EQ(summary.size(), 5u);
    EXPECT_EQ(summary[0], "p0: done; log /s/upgrade-1.log");
    EXPECT_THAT(summary[2], HasSubstr("p2: FAILED: fatal: Error: Cannot retrieve"));
    EXPECT_EQ(summary[4], "Not upgraded: p2 p3.");
    // Status and time are handed in by the caller; 30.25 is written with three decimals.
    const std::string json = summary_event(rows, 3, 30.25);
    EXPECT_THAT(json, HasSubstr(R"({"event":"summary","time":30.250,"status":3,"ports":[)"));
    EXPECT_THAT(
        json,
        HasSubstr(
            R"({"port":"p0","result":"done","meaning":"done","reason":null,"log":"/s/upgrade-1.log"})"));
    EXPECT_THAT(
        json,
        HasSubstr(
            R"({"port":"p3","result":"failed","meaning":null,"reason":"ended by signal 9","log":null})"));

    // Drops p2 and p3, which leaves the two ports that are done.
    rows.resize(2);
    EXPECT_EQ(bench_status(rows, false), kBenchDone);
    EXPECT_EQ(bench_status(rows, true), kBenchDone);  // every run was done anyway
    EXPECT_EQ(summary_lines(rows).back(), "Every port was upgraded.");
}

TEST(BenchRows, TheTableHasALinePerPortCutToTheWidth)
{
    std::vector<PortRow> rows(2);
    rows[0].port = "enp3s0f1";
    rows[0].deviceMac = "02:00:00:00:00:01";
    // Six events, so this row stands at 60 % of step 2.
    feed(rows[0], std::vector<std::pair<int, std::string>>(kDoneRun.begin(), kDoneRun.begin() + 6));
    rows[1].port = "p1";
    feed(
        rows[1],
        {{0,
          R"({"event":"ask","time":0.1,"kind":"box","text":"Install older?\nreally","buttons":"yes_no"})"}});
    // The time is 2600 ms and the width 200 columns, wide enough that nothing checked below is
    // cut.
    const std::vector<std::string> lines = table_lines(rows, 2600, 200);
    ASSERT_EQ(lines.size(), 3u);
    // The longest port name has 8 characters and two spaces follow it, so DEVICE starts at column
    // 10.
    EXPECT_THAT(lines[0], testing::StartsWith("PORT      DEVICE"));
    EXPECT_THAT(lines[1], testing::StartsWith("enp3s0f1  02:00:00:00:00:01"));
    EXPECT_THAT(lines[1], HasSubstr("Step 2 of 5: sending the firmware"));
    EXPECT_THAT(lines[1], HasSubstr("60 %"));
    EXPECT_THAT(lines[2], testing::EndsWith("asks"));
    // The other columns stand where the heading's do.
    EXPECT_EQ(lines[1].find("60 %"), lines[0].find("PROGRESS"));
    // The heading has to keep to the width too.
    for (const std::string& l : table_lines(rows, 2600, 40))
        EXPECT_LE(l.size(), 40u);
    // A box answered ends the asking.
    feed(
        rows[1],
        {{1,
          R"({"event":"box","time":0.2,"text":"Install older?","buttons":"yes_no","answer":"no","by":"person"})"}});
    // The person's "no" is an answer, not the end of the run, so no result shows yet.
    EXPECT_EQ(result_column(rows[1]), "");
}

}  // namespace
