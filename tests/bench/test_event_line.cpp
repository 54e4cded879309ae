/*
 * Checks the reader of upgrade's one-line JSON events and the writer that adds a port to them.
 * Lines are parsed into a JsonObject, whose fields are then read by type, with a fallback for a
 * missing, null or differently typed value.
 */
#include <gtest/gtest.h>

#include "upgradebench/event_line.h"

namespace {

TEST(EventLine, FlatObjectsOfUpgradeAreRead)
{
    JsonObject o;
    ASSERT_TRUE(parse_event_line(
        R"({"event":"step","time":1.802,"number":2,"count":5,"text":"sending \"it\"\n\u00e9\u0001",)"
        R"("percent":null,"whole":true,"no":false})",
        o));
    EXPECT_EQ(text_of(o, "event"), "step");
    EXPECT_EQ(number_of(o, "number"), 2);
    // The fraction is dropped: 1.802 reads as 1.
    EXPECT_EQ(number_of(o, "time"), 1);
    EXPECT_EQ(number_of(o, "percent", -7), -7);  // null
    EXPECT_EQ(text_of(o, "text"), "sending \"it\"\n\xc3\xa9\x01");
    EXPECT_TRUE(flag_of(o, "whole"));
    EXPECT_FALSE(flag_of(o, "no"));
    EXPECT_EQ(text_of(o, "number", "x"), "x");  // no string
    EXPECT_EQ(number_of(o, "absent", 9), 9);
}

TEST(EventLine, AnythingElseIsNoEvent)
{
    JsonObject o;
    // Among them are nested values, a trailing comma, text after the object and a raw line break
    // in a string.
    for (const char* line :
         {"", "{", "upgrade: cannot", R"({"a":1,})", R"({"a":[1]})", R"({"a":{"b":1}})",
          R"({"a":"unterminated})", R"({"a":1} trailing)", R"({"a":"\x"})", R"({"a":"\u12"})",
          "{\"a\":\"raw\nbreak\"}", R"({"a":tru})"})
        EXPECT_FALSE(parse_event_line(line, o)) << line;
    EXPECT_TRUE(parse_event_line("{}", o));
    EXPECT_TRUE(parse_event_line(R"( { "a" : 1 , "b" : "c" } )", o));
    EXPECT_EQ(text_of(o, "b"), "c");
}

TEST(EventLine, ThePortIsAddedLastAndQuoted)
{
    // The brace inside the text must not be taken for the object's end.
    EXPECT_EQ(with_port(R"({"event":"status","time":0.1,"text":"}"})", "eth1"),
              R"({"event":"status","time":0.1,"text":"}","port":"eth1"})");
    // No comma goes before the port when the object was empty.
    EXPECT_EQ(with_port("{}", "a\"b"), R"({"port":"a\"b"})");
    // An empty object is empty whatever white space the reader skips in it.
    EXPECT_EQ(with_port("\r{ \t\r}", "p0"), "\r{ \t\r\"port\":\"p0\"}");
    EXPECT_EQ(json_quote("a\\\n\x7f"), R"("a\\\n\u007f")");
    JsonObject o;
    ASSERT_TRUE(parse_event_line(with_port(R"({"event":"box","text":"x"})", "p0"), o));
    EXPECT_EQ(text_of(o, "port"), "p0");
}

}  // namespace
