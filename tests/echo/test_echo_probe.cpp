// The probe's state machine on a scripted socket and a virtual clock: every
// wait of 5 s and the 90 s window pass in no real time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/stop.h"
#include "tests/echo/fake_icmp.h"
#include "tests/support/client_capture.h"
#include "tests/support/seams.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/echo_probe.h"

namespace {

// One character per wait of the probe.
ScriptStep step_of(char c)
{
    // A capital letter ends the probe's current wait. A small one is a stray datagram 1000 ms into
    // the wait, after which the probe keeps waiting and takes the next letter, so several letters
    // can belong to one request. Silence carries no time because it uses up whatever is left of
    // the wait.
    switch (c) {
    case 'A':
        return {Step::Answer, 1};
    case 'S':
        return {Step::Silence};
    case 'F':
        return {Step::Fail};
    case 'R':
        return {Step::ReceiveFails, 1};
    case 'X':
        return {Step::Stop};
    case 'Y':
        return {Step::AnswerAndStop, 1};
    case 'Z':
        return {Step::SilenceAndStop};
    case 'o':
        return {Step::OwnRequest, 1000};
    case 'u':
        return {Step::Unreachable, 1000};
    case 'i':
        return {Step::OtherId, 1000};
    case 'q':
        return {Step::OtherSeq, 1000};
    case 'h':
        return {Step::OtherSource, 1000};
    case 't':
        return {Step::Truncated, 1000};
    }
    // The failure is recorded without leaving the function, which still has to return a step. A
    // silence lets the run finish, so a mistyped script shows up as a failed test.
    ADD_FAILURE() << "unknown script step " << c;
    return {Step::Silence};
}

struct Outcome {
    int32_t result;
    std::string out;
    std::string err;
};

// Gives each test a fresh virtual clock and stop source, and run() ties them to the fake socket
// and the probe. Tests differ only in the script, the fake's settings and what they expect of the
// Outcome.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { seams.clock(clock); }
    // Runs before the members are destroyed, so the seams are put back while clock and stop still
    // exist.
    void TearDown() override { seams.restore(); }

    // Letters are appended to whatever the fake's script already holds, so a test can queue a step
    // of its own first. The phase word is not reset here: a second run in the same test starts
    // from the value the first one left.
    Outcome run(FakeIcmp& fake, std::atomic<TransferPhase>& phase, const std::string& script,
                const char* host = "192.168.0.1")
    {
        for (char c : script)
            fake.script.push_back(step_of(c));
        fake.phase = &phase;
        fake.stop = &stop;
        seams.stop_token(stop.get_token());
        capture_client_report();
        capture_client_errors();
        Outcome o;
        o.result = run_echo_probe(fake, host, &phase, kEchoReplyWaitMs);
        o.out = captured_client_report();
        o.err = captured_client_errors();
        // The last phase change can come with the answer that ends the probe, after the fake's
        // last record. Adding the final value only when it differs keeps one entry per change.
        if (fake.phases.empty() || fake.phases.back() != static_cast<int32_t>(phase.load()))
            fake.phases.push_back(static_cast<int32_t>(phase.load()));
        return o;
    }

    VirtualClock clock;
    // A stop request cannot be taken back, so after one every later run in the same test starts
    // out stopped.
    std::stop_source stop;
    TestSeams seams;
};

struct Case {
    const char* name;
    const char* script;
    // Played for each wait once the script has run out.
    ScriptStep whenDone;
    int32_t result;
    std::vector<int32_t> phases;  // values the phase word took, in order
    // Requests, not letters: SSSohA has six letters but four sends, since o, h and A all fall into
    // the fourth wait.
    size_t sends;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.script; }

const ScriptStep kSilent{Step::Silence};

// Three silences in a row and then an answer give 0 and phase 3; phase 2 also needs an unbroken
// run of four answers beforehand. Four silences with no answer so far give 6, a third failed wait
// since the last answer gives 4, and the end of the window gives 5.
// SilentAfterAnswersUntilWindowEnds makes 23 sends: five answers paced 100 ms apart take 500 ms,
// then 18 waits of 5000 ms carry the clock to 90500, past the 90000 ms window.
const Case kCases[] = {
    {"FourAnswersThenSilentThenUp", "AAAASSSA", kSilent, 0, {1, 2, 3}, 8},
    {"OneAnswerThenSilentThenUp", "ASSSA", kSilent, 0, {1, 3}, 5},
    {"ThreeAnswersDoNotMakeSilent", "AAASSSA", kSilent, 0, {1, 3}, 7},
    {"SilentFromStartThenUp", "SSSA", kSilent, 0, {1, 3}, 4},
    {"NeverAnswers", "", kSilent, 6, {1}, 4},
    {"AnsweredOnceOutlastsFourSilences", "ASSSSSA", kSilent, 0, {1, 3}, 7},
    {"AnswersThroughout", "", {Step::Answer, 1000}, 5, {1}, 90},
    {"SilentAfterAnswersUntilWindowEnds", "AAAAA", kSilent, 5, {1, 2}, 23},
    {"ThirdFailedWait", "FFF", kSilent, 4, {1}, 3},
    {"AnswerClearsFailedWaits", "FFAFFAFFF", kSilent, 4, {1}, 9},
    {"FailedWaitBreaksRunOfAnswers", "AAAAFSSSA", kSilent, 0, {1, 3}, 9},
    {"FailedWaitKeepsSilences", "SSFSA", kSilent, 0, {1, 3}, 5},
    {"AnswerBetweenSilencesRestartsCount", "AAAASSASSSA", kSilent, 0, {1, 2, 3}, 11},
    {"FailedReceivesAreFailedWaits", "RRR", kSilent, 4, {1}, 3},
    {"StopInFirstWait", "X", kSilent, EchoStopped, {1}, 1},
    {"StopWithTheAnswerAfterSilences", "AAAASSSY", kSilent, EchoStopped, {1, 2}, 8},
    {"StopAsSilenceEnds", "AAAAZ", kSilent, EchoStopped, {1}, 5},
    // Datagrams that are not the device's answer neither end a silence nor
    // bring the device back.
    {"OwnRequestIsNoAnswer", "SSSo", kSilent, 6, {1}, 4},
    {"IcmpErrorIsNoAnswer", "SSSu", kSilent, 6, {1}, 4},
    {"OtherIdentifierIsNoAnswer", "SSSi", kSilent, 6, {1}, 4},
    {"OtherSequenceIsNoAnswer", "SSSq", kSilent, 6, {1}, 4},
    {"OtherSourceIsNoAnswer", "SSSh", kSilent, 6, {1}, 4},
    {"TruncatedReplyIsNoAnswer", "SSSt", kSilent, 6, {1}, 4},
    {"AnswerAfterStrayInSameWait", "SSSohA", kSilent, 0, {1, 3}, 4},
    {"StrayDoesNotLengthenRunOfAnswers", "AAAoSSSA", kSilent, 0, {1, 3}, 7},
};

// Every case runs on both socket forms, as the probe's decisions must not depend on whether an IP
// header precedes the reply.
class ProbeTable : public ProbeTest,
                   public ::testing::WithParamInterface<std::tuple<Case, bool>> {};

TEST_P(ProbeTable, Runs)
{
    const auto& [c, raw] = GetParam();
    FakeIcmp fake(clock, raw);
    fake.whenDone = c.whenDone;
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    const uint32_t begun = clock.now_ms();
    const Outcome o = run(fake, phase, c.script);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(fake.phases, c.phases);
    EXPECT_EQ(fake.given.size(), c.sends);
    // Only result 5 means that the window ran out; any other result has to come before that. The
    // unsigned difference stays right even if the millisecond clock wraps.
    if (c.result == 5) {
        EXPECT_GE(clock.now_ms() - begun, kEchoWindowMs);
    } else {
        EXPECT_LT(clock.now_ms() - begun, kEchoWindowMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeTable,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a case apart, as gtest requires
                             // unique test names.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Raw" : "_Datagram");
                         });

class ProbeBothKinds : public ProbeTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Probe, ProbeBothKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Raw" : "Datagram"; });

TEST_P(ProbeBothKinds, StrayWaitsOutTheRestOfTheWait)
{
    FakeIcmp fake(clock, GetParam());
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    const Outcome o = run(fake, phase, "SSSoqS");
    EXPECT_EQ(o.result, 6);
    // The fourth wait: 5000 ms asked, a stray at 1000, another at 2000, and
    // the silence that ends it after the remaining 3000.
    EXPECT_EQ(fake.waits, (std::vector<uint32_t>{5000, 5000, 5000, 5000, 4000, 3000}));
}

TEST_P(ProbeBothKinds, PrintsPingingRepliesAndTimeOuts)
{
    FakeIcmp fake(clock, GetParam());
    // Queued ahead of the letters, so the 7 ms answer comes first and its time can be recognised
    // in the output.
    fake.script.push_back({Step::Answer, 7});
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    const Outcome o = run(fake, phase, "SSSA");
    EXPECT_EQ(o.result, 0);
    // The closing answer ends the probe without a reply line of its own, so the text stops at the
    // third TimeOut.
    EXPECT_EQ(o.out,
              "\nPinging 192.168.0.1 [192.168.0.1] with 32 bytes of data:\n"
              "\nReply from: 192.168.0.1: bytes=32 time=7ms TTL=64"
              "\nTimeOut\nTimeOut\nTimeOut");
    EXPECT_EQ(o.err, "");
}

TEST_F(ProbeTest, ReportsFailedWaitsAndReceives)
{
    FakeIcmp fake(clock, true);
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    const Outcome o = run(fake, phase, "FRF");
    EXPECT_EQ(o.result, 4);
    // Failures of the wait and of the receive share one count: F, R and F together reach the limit
    // of three.
    EXPECT_EQ(o.err, "\nselect() error: 5\n\nrecvfrom() error: 5\n\nselect() error: 5\n");
}

TEST_F(ProbeTest, FailedSendIsReportedAndTheProbeWaitsAsUsual)
{
    FakeIcmp fake(clock, true);
    fake.failSends = 1;
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    const Outcome o = run(fake, phase, "SSSA");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "\nsendto() error: 101\n");
    // The failed send still gets its full wait, and that silence is one of the three needed before
    // the answer counts as the device being up.
    EXPECT_EQ(fake.waits.size(), 4u);
}

TEST_F(ProbeTest, StoppedBeforeStartSendsNothing)
{
    FakeIcmp fake(clock, true);
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    // Has to precede run(), so that the probe finds its token already stopped when it starts.
    stop.request_stop();
    const Outcome o = run(fake, phase, "A");
    EXPECT_EQ(o.result, EchoStopped);
    EXPECT_TRUE(fake.given.empty());
    EXPECT_EQ(phase.load(), PhaseScriptDone);
}

// A device that answers at once gets one request per 100 ms, not one per
// answer; a stop during the pause ends the probe without another request.
TEST_P(ProbeBothKinds, RequestsAreAtLeast100msApart)
{
    FakeIcmp fake(clock, GetParam());
    fake.whenDone = {Step::Answer, 1};
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    const Outcome o = run(fake, phase, "");
    EXPECT_EQ(o.result, 5);
    // 90000 / 100 gives 900 requests, although each answer arrives after only 1 ms.
    EXPECT_EQ(fake.given.size(), kEchoWindowMs / kEchoPaceMs);
    // Reads the send time from bytes 9 to 12 of the request, least significant byte first. Each
    // byte is widened before the shift, so a high top byte cannot run into the sign bit of an int.
    auto stamp = [](const std::vector<uint8_t>& m) {
        return uint32_t{m[9]} | uint32_t{m[10]} << 8 | uint32_t{m[11]} << 16 |
               uint32_t{m[12]} << 24;
    };
    for (size_t i = 1; i < fake.given.size(); ++i)
        ASSERT_GE(stamp(fake.given[i]) - stamp(fake.given[i - 1]), kEchoPaceMs) << i;

    FakeIcmp stopped(clock, GetParam());
    stopped.whenDone = {Step::Answer, 1};
    // Set only after the first run, whose pauses would otherwise stop it too. Here the first
    // answer leads to the pause, the pause requests the stop, and the count stays at one request.
    clock.on_sleep = [this] { stop.request_stop(); };
    const Outcome s = run(stopped, phase, "");
    EXPECT_EQ(s.result, EchoStopped);
    EXPECT_EQ(stopped.given.size(), 1u);
}

// Identifiers and sequences wrap at 65535; answers to requests of this call
// still count after the wrap.
TEST_F(ProbeTest, MatchAcceptsWhatThisProbeSentAcrossTheWrap)
{
    // The range sent runs 65534, 65535, 0, so its last value is smaller than its first and a plain
    // first-to-last comparison would refuse all three. The values just outside, 65533 and 1, must
    // still be refused.
    EchoMatch m;
    m.note_sent(65534, 65534);
    m.note_sent(65535, 65535);
    m.note_sent(0, 0);
    EXPECT_TRUE(m.sent_id(65534));
    EXPECT_TRUE(m.sent_id(0));
    EXPECT_FALSE(m.sent_id(1));
    EXPECT_FALSE(m.sent_seq(65533));
}

}  // namespace
