#include <gtest/gtest.h>

#include "upgradebench/box_relay.h"

namespace {

const Question kCaution{false, "Caution!\n\nRead this", "ok"};
const Question kOlder{false, "Install 1.60 over 1.70?", "yes_no"};
const Question kPassword{true, "Enter Admin Password", ""};

std::vector<std::string> ports_of(const std::vector<Reply>& r)
{
    std::vector<std::string> out;
    for (const Reply& x : r)
        out.push_back(x.port + "=" + x.line);
    return out;
}

// The same question from every port is asked once; its answer goes to each
// and to a port that asks it later.
TEST(BoxRelay, OneQuestionForEveryPortThatAsksTheSame)
{
    BoxRelay relay;
    EXPECT_TRUE(relay.ask("p0", kCaution).empty());
    EXPECT_TRUE(relay.ask("p1", kCaution).empty());
    EXPECT_TRUE(relay.ask("p2", kOlder).empty());
    ASSERT_NE(relay.current(), nullptr);
    EXPECT_EQ(*relay.current(), kCaution);
    EXPECT_EQ(relay.waiting(), (std::vector<std::string>{"p0", "p1"}));
    EXPECT_EQ(ports_of(relay.answer("ok")), (std::vector<std::string>{"p0=ok", "p1=ok"}));
    // The one that differs comes next, for its port alone.
    ASSERT_NE(relay.current(), nullptr);
    EXPECT_EQ(*relay.current(), kOlder);
    EXPECT_EQ(relay.waiting(), (std::vector<std::string>{"p2"}));
    // Asked later by another port: answered as before, without the person.
    EXPECT_EQ(ports_of(relay.ask("p3", kCaution)), (std::vector<std::string>{"p3=ok"}));
    EXPECT_EQ(ports_of(relay.answer("no")), (std::vector<std::string>{"p2=no"}));
    EXPECT_EQ(relay.current(), nullptr);
    EXPECT_TRUE(relay.answer("yes").empty());  // nothing waits
}

// A port that asks the same again (its device refused the password) goes
// to the person; one that stops waiting (answered, ended) is dropped.
TEST(BoxRelay, AskedAgainGoesToThePersonAndEndedPortsWaitNoMore)
{
    BoxRelay relay;
    relay.ask("p0", kPassword);
    relay.ask("p1", kPassword);
    EXPECT_EQ(ports_of(relay.answer("secret")),
              (std::vector<std::string>{"p0=secret", "p1=secret"}));
    EXPECT_TRUE(relay.ask("p1", kPassword).empty());
    ASSERT_NE(relay.current(), nullptr);
    EXPECT_EQ(relay.waiting(), (std::vector<std::string>{"p1"}));
    // The new answer is the one a later port gets.
    EXPECT_EQ(ports_of(relay.answer("other")), (std::vector<std::string>{"p1=other"}));
    EXPECT_EQ(ports_of(relay.ask("p2", kPassword)), (std::vector<std::string>{"p2=other"}));

    relay.ask("p0", kOlder);
    relay.ask("p1", kOlder);
    relay.settled("p0");
    EXPECT_EQ(relay.waiting(), (std::vector<std::string>{"p1"}));
    relay.settled("p1");
    EXPECT_EQ(relay.current(), nullptr);
}

TEST(BoxRelay, TypedAnswersAsUpgradesTerminalTakesThem)
{
    struct Case {
        Question q;
        const char* typed;
        bool taken;
        const char* line;
    };
    const Case cases[] = {
        {kOlder, "Y", true, "yes"},
        {kOlder, " no ", true, "no"},
        {kOlder, "", true, ""},
        {kOlder, "maybe", false, ""},
        {kCaution, "x", true, "ok"},
        {kCaution, "", true, ""},
        {{false, "t", "ok_cancel"}, "c", true, "cancel"},
        {{false, "t", "ok_cancel"}, "yes", false, ""},
        {kPassword, " pass word ", true, " pass word "},
    };
    for (const Case& c : cases) {
        std::string line;
        EXPECT_EQ(relay_answer(c.q, c.typed, line), c.taken) << c.typed;
        if (c.taken) {
            EXPECT_EQ(line, c.line) << c.typed;
        }
    }
}

}  // namespace
