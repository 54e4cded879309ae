// The engine and the transport's rules against a scripted server: exact
// bytes on the wire, the retransmission schedule in virtual time, every
// handler rule, stray datagrams, block-number wrap and the stop request.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tftp/engine_fixture.h"
#include "upgrade/tftp/transport.h"

using namespace tftptest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Compared with the box text as a whole, so a change of wording in the engine needs the same
// change here.
const std::string kGiveUp =
    "Timeout: maximum restransmit time has been reached. \nPlease check network connection or "
    "the firmware on board.\n\nDon't power off your board, try to upgrade again.";

// The default of 512 is a full DATA payload, after which a transfer goes on; a shorter payload
// ends it.
std::string block_of(char c, size_t n = 512) { return std::string(n, c); }

class EngineTest : public TftpFixture {};

// ---- whole transfers, byte for byte ----

TEST_F(EngineTest, GetSendsTheRequestLearnsThePortAndAcknowledgesEachBlock)
{
    // The first block is full, so the get asks for more; the 3 bytes of the second end it. The
    // summary line adds them up: 512 + 3 = 515.
    net_.reply(data(1, block_of('a')));
    net_.reply(data(2, "xyz"));
    CaptureStdout();
    tftp_get_file(host(), "ver.dat", local("ver").c_str());
    EXPECT_EQ(GetCapturedStdout(), "Received 515 bytes\n");

    ASSERT_EQ(net_.sent.size(), 3u);
    EXPECT_EQ(net_.sent[0].bytes, rrq("ver.dat", "octet"));
    EXPECT_EQ(net_.sent[0].to.ip, kDeviceIp);
    // The request goes to the well-known port. The reply comes from kTid, and from then on the
    // ACKs must go there.
    EXPECT_EQ(net_.sent[0].to.port, 69);
    EXPECT_EQ(net_.sent[1].bytes, ack(1));
    EXPECT_EQ(net_.sent[1].to.port, kTid);
    EXPECT_EQ(net_.sent[2].bytes, ack(2));
    EXPECT_EQ(read_file(local("ver")), block_of('a') + "xyz");
    EXPECT_EQ(net_.opens, 1);
    EXPECT_EQ(net_.closes, 1);
    EXPECT_TRUE(ui_.boxes.empty());
    // The script holds just the two datagrams, so one more receive after the last ACK would have
    // set ran_dry.
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, RequestCarriesTheModeText)
{
    // SetUp chose Octet; the mode is read when the request is built, so it has to be changed
    // before the call.
    g_transferMode = Netascii;
    // An empty DATA 1 is a short block and ends the get at once.
    net_.reply(data(1, ""));
    tftp_get_file(host(), "a", local("a").c_str());
    ASSERT_FALSE(net_.sent.empty());
    // The length is spelled out because the text holds zero bytes: 2 for the opcode, 2 for the
    // name with its zero, 9 for the mode with its zero, 13 in all.
    EXPECT_EQ(net_.sent[0].bytes, std::string("\0\1a\0netascii\0", 13));
}

// One file size and the DATA packets it must be cut into: as many full blocks as fit, then the
// rest, which is empty when the size is a multiple of 512.
struct PutCase {
    size_t size;
    std::vector<size_t> payloads;  // DATA payload lengths, in order
};

class PutSizes : public EngineTest, public ::testing::WithParamInterface<PutCase> {};

TEST_P(PutSizes, BlocksEndWithAShortOrEmptyDataAndCountEveryByteOnce)
{
    const PutCase& c = GetParam();
    std::string content;
    // As 7 is odd, 256 successive bytes take each value once. The larger files therefore hold
    // zero, CR and LF as well, which octet mode must pass on unchanged.
    for (size_t i = 0; i < c.size; ++i)
        content += static_cast<char>(i * 7 + 1);
    write_file(local("img"), content);
    std::string received;
    // Each packet is answered while it is being sent, so the put finds its ACK queued and no
    // time-out comes into play.
    ack_everything(&received);
    // A starting value other than 0 shows that the put adds to this counter instead of resetting
    // it: 513 bytes make it 1513, while g_transferBytes ends at 513.
    g_bytesSent = 1000;

    CaptureStdout();
    tftp_put_file(host(), "img.bin", local("img").c_str());
    EXPECT_EQ(GetCapturedStdout(), "Sent " + std::to_string(c.size) + " bytes in\n");

    // The WRQ and one packet for each payload; a resend or a missing final empty block would
    // change the count.
    ASSERT_EQ(net_.sent.size(), 1 + c.payloads.size());
    EXPECT_EQ(net_.sent[0].bytes, wrq("img.bin"));
    size_t offset = 0;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
        // Block numbers start at 1, since the WRQ is acknowledged as block 0. For 1024 bytes the
        // packets are blocks 1 and 2 with 512 bytes each and block 3 with none.
        EXPECT_EQ(net_.sent[1 + i].bytes, data(i + 1, content.substr(offset, c.payloads[i])))
            << "block " << i + 1;
        offset += c.payloads[i];
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(g_bytesSent.load(), 1000 + static_cast<int32_t>(c.size));
    EXPECT_EQ(g_transferBytes.load(), static_cast<int64_t>(c.size));
    // The put must not leave its FILE behind here, because tftp_abort_transfer() releases whatever
    // this pointer holds.
    EXPECT_EQ(g_putFile.load(), nullptr);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(net_.ran_dry);  // ended by the last ACK, not by running dry
}

// The sizes lie on both sides of the block limit. 512 and 1024 need an extra empty DATA, because
// the server recognises the end by a payload of less than 512 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, PutSizes,
                         ::testing::Values(PutCase{0, {0}}, PutCase{1, {1}}, PutCase{511, {511}},
                                           PutCase{512, {512, 0}}, PutCase{513, {512, 1}},
                                           PutCase{1024, {512, 512, 0}}));

TEST_F(EngineTest, GetEndsAfterAcknowledgingAnOverlongPayload)
{
    // 600 bytes are more than a block may hold. They are still written whole and acknowledged, but
    // the get then ends as it does after a short block, so DATA 2 draws no ACK.
    net_.reply(data(1, block_of('b', 600)));
    net_.reply(data(2, "never read"));
    CaptureStderr();
    CaptureStdout();
    tftp_get_file(host(), "f", local("f").c_str());
    // Ends the capture and drops the summary line, which is not what this test is about.
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "data packet received with length = 600 bytes\n");
    EXPECT_EQ(read_file(local("f")), block_of('b', 600));
    EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{rrq("f"), ack(1)}));
}

TEST_F(EngineTest, NetasciiGetJoinsACrLfPairSplitBetweenBlocks)
{
    g_transferMode = Netascii;
    // The CR is byte 512 of block 1 and its LF opens block 2. The decoder has to remember the CR
    // across the block limit to write a single newline.
    net_.reply(data(1, block_of('x', 511) + "\r"));
    // 1 + 510 + 1 = 512 bytes, so this block is full too and leaves a second CR pending.
    net_.reply(data(2, "\n" + block_of('y', 510) + "\r"));
    // CR followed by zero stands for a bare CR in netascii, so the zero vanishes and the CR is
    // written before the z. The explicit length keeps the leading zero in the string.
    net_.reply(data(3, std::string("\0z", 2)));
    tftp_get_file(host(), "f", local("got").c_str());
    EXPECT_EQ(read_file(local("got")), block_of('x', 511) + "\n" + block_of('y', 510) + "\rz");
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(EngineTest, NetasciiPutCarriesAPairIntoTheNextBlock)
{
    g_transferMode = Netascii;
    // On the wire the newline becomes CR LF and the CR becomes CR zero. With 511 bytes before
    // them, the first CR fills block 1 and its LF must wait for block 2: 515 bytes, sent as 512 +
    // 3.
    write_file(local("put"), block_of('z', 511) + "\n\r");
    ack_everything();
    tftp_put_file(host(), "f", local("put").c_str());
    EXPECT_EQ(net_.sent_bytes(),
              (std::vector<std::string>{wrq("f", "netascii"), data(1, block_of('z', 511) + "\r"),
                                        data(2, std::string("\n\r\0", 3))}));
    EXPECT_TRUE(ui_.boxes.empty());
}

// ---- duplicates ----

TEST_F(EngineTest, RepeatedDataIsAcknowledgedAgainButWrittenOnce)
{
    // A server repeats a block when our ACK got lost. The client has to acknowledge it again, or
    // the server would go on repeating, but must not append it to the file again.
    net_.reply(data(1, block_of('a')));
    net_.reply(data(1, block_of('a')));
    net_.reply(data(2, block_of('b')));
    net_.reply(data(2, block_of('b')));
    net_.reply(data(3, "end"));
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(read_file(local("f")), block_of('a') + block_of('b') + "end");
    EXPECT_EQ(net_.sent_bytes(),
              (std::vector<std::string>{rrq("f"), ack(1), ack(1), ack(2), ack(2), ack(3)}));
    // 512 + 512 + 3: the repeats are not counted either, which would give 2051.
    EXPECT_EQ(g_transferBytes.load(), 1027);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(EngineTest, RepeatedAndOlderAcksAreIgnoredWithoutResend)
{
    // 1025 bytes make three DATA packets, the last with a single byte.
    write_file(local("img"), block_of('a') + block_of('b') + "c");
    // If a repeated ACK triggered a resend, the server would acknowledge that as well, and from
    // then on each packet would travel twice. The exact list of sent packets below rules this out.
    net_.reply(ack(0));
    net_.reply(ack(0));  // the ACK of the WRQ again: previous block
    net_.reply(ack(1));
    net_.reply(ack(1));  // previous block
    net_.reply(ack(0));  // older still
    net_.reply(ack(2));
    net_.reply(ack(3));
    tftp_put_file(host(), "img", local("img").c_str());
    EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{wrq("img"), data(1, block_of('a')),
                                                           data(2, block_of('b')), data(3, "c")}));
    EXPECT_TRUE(ui_.boxes.empty());
    // The put ended on ACK 3, the last entry of the script.
    EXPECT_FALSE(net_.ran_dry);
}

// A datagram that arrives while block 3 is the last one handled, and the box text it must cause.
// put selects the direction of the transfer.
struct OutOfOrderCase {
    const char* name;
    bool put;
    std::string datagram;
    const char* report;
};

class OutOfOrder : public EngineTest, public ::testing::WithParamInterface<OutOfOrderCase> {};

// A block from the future, or one far behind, is reported; a get still
// acknowledges it (with its own number) and writes nothing.
TEST_P(OutOfOrder, IsReportedAndNothingIsWritten)
{
    const OutOfOrderCase& c = GetParam();
    // FatalError shows its first report and then keeps quiet until it is reset. Resetting it after
    // each box makes a second, unwanted report visible in the comparison at the end.
    ui_.show_every = true;
    if (c.put) {
        // Three full blocks, so a fourth, empty DATA has to follow. The odd ACK arrives while DATA
        // 3 is outstanding; ACK 3 then brings DATA 4, and ACK 4 ends the put.
        write_file(local("f"), block_of('p') + block_of('q') + block_of('r'));
        net_.reply(ack(0));
        net_.reply(ack(1));
        net_.reply(ack(2));
        net_.reply(c.datagram);
        net_.reply(ack(3));
        net_.reply(ack(4));
        tftp_put_file(host(), "f", local("f").c_str());
        // Had the odd ACK been taken for the awaited one, or caused a resend, there would be
        // another number of packets.
        EXPECT_EQ(net_.sent.size(), 5u);  // WRQ, DATA 1..4
    } else {
        net_.reply(data(1, block_of('a')));
        net_.reply(data(2, block_of('b')));
        net_.reply(data(3, block_of('c')));
        net_.reply(c.datagram);
        net_.reply(data(4, "end"));
        tftp_get_file(host(), "f", local("f").c_str());
        EXPECT_EQ(read_file(local("f")), block_of('a') + block_of('b') + block_of('c') + "end");
        // The RRQ, ACKs 1 to 3, the ACK of the odd block and ACK 4.
        ASSERT_EQ(net_.sent.size(), 6u);
        // Turns the datagram's own header into the expected ACK by replacing the opcode byte: 0 3
        // 0 9 becomes 0 4 0 9.
        EXPECT_EQ(net_.sent[4].bytes,
                  c.datagram.substr(0, 1) + std::string(1, 4) + c.datagram.substr(2, 2));
    }
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{c.report});
}

// In the gets block 4 is due. Block 9 lies ahead of it; block 1 is less than 4 - 1 = 3 and
// therefore too old to be a plain repeat of the last block. An old ACK in a put causes no report,
// so it has no row here.
INSTANTIATE_TEST_SUITE_P(
    Blocks, OutOfOrder,
    ::testing::Values(
        OutOfOrderCase{"GetAhead", false, data(9, block_of('z')), "recvblknum > nextblknum"},
        OutOfOrderCase{"GetBehind", false, data(1, block_of('z')), "recvblknum < nextblknum - 1"},
        OutOfOrderCase{"PutAhead", true, ack(7), "recvblknum > nextblknum"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, AnAckLongerThanFourBytesIsNotedAndStillCounts)
{
    write_file(local("f"), "abc");
    // 4 bytes of header and 2 that don't belong there. The length is noted on standard error, and
    // the block number still lets DATA 1 go out.
    net_.reply(ack(0) + "xx");
    net_.reply(ack(1));
    CaptureStderr();
    tftp_put_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStderr(), "ACK packet received with length = 6 bytes\n");
    EXPECT_EQ(net_.sent.size(), 2u);
    EXPECT_FALSE(net_.ran_dry);
}

// ---- the retransmission schedule ----

std::vector<int32_t> full_block_times()
{
    // The times count receive time-outs of 100 ms since the last datagram. Four bands of five
    // resends are 1, 2, 3 and 4 time-outs apart, the last band has ten resends 5 apart: 30 in all,
    // from T = 1 to T = 100.
    std::vector<int32_t> t;
    for (int i = 1; i <= 5; ++i)
        t.push_back(i);
    // A band begins one of its own steps after the end of the band before it: 5 + 2 = 7, then 15 +
    // 3 = 18, 30 + 4 = 34 and 50 + 5 = 55.
    for (int i = 7; i <= 15; i += 2)
        t.push_back(i);
    for (int i = 18; i <= 30; i += 3)
        t.push_back(i);
    for (int i = 34; i <= 50; i += 4)
        t.push_back(i);
    for (int i = 55; i <= 100; i += 5)
        t.push_back(i);
    return t;
}

std::vector<int32_t> every(int32_t step, int32_t upto)
{
    // Multiples of step up to and including upto: every(300, 3650) gives 300 to 3600, 12 entries,
    // and every(60, 1100) gives 60 to 1080, 18 entries.
    std::vector<int32_t> t;
    for (int32_t i = step; i <= upto; i += step)
        t.push_back(i);
    return t;
}

// The packet the client sent last and now waits on; it decides which resend schedule applies.
enum class Last { Rrq, Wrq, FullData, ShortData, Ack };

// One row of the schedule. timeouts reaches beyond the point where the message comes, so that what
// happens after it is checked too.
struct ScheduleCase {
    const char* name;
    Last last;
    int32_t timeouts;
    std::vector<int32_t> resend_at;  // T of every resend within `timeouts`
    int32_t give_up_at;              // resend number with the message, 0: none
};

class Schedule : public EngineTest,
                 public ::testing::WithParamInterface<std::tuple<ScheduleCase, bool>> {};

// Runs the schedule row to the end of its time-outs, with errors either
// reported (the hook lets the process live on) or quieted.
TEST_P(Schedule, ResendsAtTheRowsTimesAndGivesUpOnItsResend)
{
    const auto& [c, quiet] = GetParam();
    // Set here because SetUp has already cleared it; TearDown clears it again for the next test.
    g_quietErrors = quiet;
    std::string first;  // the packet that must be repeated byte for byte
    switch (c.last) {
    case Last::Rrq:
        // Nothing but time-outs: the server stays silent, and the empty script then requests the
        // stop that ends the get.
        net_.timeouts(c.timeouts);
        tftp_get_file(host(), "f", local("f").c_str());
        break;
    case Last::Ack:
        net_.reply(data(1, block_of('a')));
        net_.timeouts(c.timeouts);
        tftp_get_file(host(), "f", local("f").c_str());
        break;
    case Last::Wrq:
        write_file(local("f"), "x");
        net_.timeouts(c.timeouts);
        tftp_put_file(host(), "f", local("f").c_str());
        first = wrq("f");
        break;
    case Last::FullData:
    case Last::ShortData:
        // With the extra byte, DATA 1 is full and not the last block. The 5 bytes of the other
        // file make DATA 1 the final short one, which has its own schedule.
        write_file(local("f"), c.last == Last::FullData ? block_of('d') + "e" : "short");
        net_.reply(ack(0));
        net_.timeouts(c.timeouts);
        tftp_put_file(host(), "f", local("f").c_str());
        first = c.last == Last::FullData ? data(1, block_of('d')) : data(1, "short");
        break;
    }
    // Shows that the client sat through every queued time-out and did not return early.
    ASSERT_TRUE(net_.ran_dry);

    // Sends before the time-outs: the request (and the DATA or ACK).
    const size_t before = (c.last == Last::Rrq || c.last == Last::Wrq) ? 1 : 2;
    // For the WRQ 1 + 12 = 13 packets, for the full DATA 2 + 30 = 32, for the short one 2 + 18 =
    // 20. The RRQ and ACK rows allow no resend, so first stays empty for them and is not compared.
    ASSERT_EQ(net_.sent.size(), before + c.resend_at.size());
    std::vector<int32_t> times;
    for (size_t i = before; i < net_.sent.size(); ++i) {
        times.push_back(net_.sent[i].t);
        EXPECT_EQ(net_.sent[i].bytes, first);
        // Before any reply has come the WRQ can go nowhere but to port 69. Once ACK 0 has arrived
        // from kTid, the resends of DATA must go there.
        EXPECT_EQ(net_.sent[i].to.port, c.last == Last::Wrq ? 69 : kTid);
    }
    EXPECT_EQ(times, c.resend_at);

    // Quieting removes the message but must leave the packets as they are, so the checks above
    // hold for both settings.
    if (c.give_up_at == 0 || quiet) {
        EXPECT_TRUE(ui_.boxes.empty());
    } else {
        ASSERT_EQ(ui_.boxes.size(), 1u);
        EXPECT_EQ(ui_.boxes[0], kGiveUp);
        // The message follows the resend it belongs to: the box for the WRQ comes up after 1 + 10
        // = 11 packets, the one for the short DATA after 2 + 15 = 17.
        EXPECT_EQ(ui_.sent_at_box[0], before + static_cast<size_t>(c.give_up_at));
        // The counting hook returns, so the client carries on. The later resends of the WRQ and
        // short DATA rows add neither a box nor another exit request.
        EXPECT_EQ(g_exitRequests.load(), 1);
    }
    // Ended by the stop that the dry script requested: no summary line, the
    // socket and the file are closed.
    EXPECT_EQ(net_.closes, 1);
    EXPECT_EQ(g_putFile.load(), nullptr);
}

// The row runs for 400 time-outs but the list ends at T = 100, so the remaining 300 must pass
// without a resend.
std::vector<int32_t> full_then_nothing() { return full_block_times(); }

// Five rows, each reported and quiet, make ten tests. The 4000 time-outs of the RRQ and ACK rows
// are 400 seconds of virtual time.
INSTANTIATE_TEST_SUITE_P(
    Rows, Schedule,
    ::testing::Combine(::testing::Values(
                           // WRQ: every 300th time-out, message with the 10th resend, and on
                           // after it.
                           ScheduleCase{"Wrq", Last::Wrq, 3650, every(300, 3650), 10},
                           // Full DATA: the five bands, message with the 30th resend at
                           // T = 100, nothing after it.
                           ScheduleCase{"FullData", Last::FullData, 400, full_then_nothing(), 30},
                           // Final short DATA: every 60th, message with the 15th, and on.
                           ScheduleCase{"ShortData", Last::ShortData, 1100, every(60, 1100), 15},
                           // RRQ and ACK: never.
                           ScheduleCase{"Rrq", Last::Rrq, 4000, {}, 0},
                           ScheduleCase{"Ack", Last::Ack, 4000, {}, 0}),
                       ::testing::Bool()),
    [](const auto& info) {
        // gtest takes only letters, digits and underscores in these names and wants them unique,
        // hence forms such as WrqQuiet.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Quiet" : "Reported");
    });

TEST_F(EngineTest, AnyDatagramRestartsTheSchedule)
{
    g_quietErrors = true;
    write_file(local("f"), "x");
    // One short of the WRQ's first resend at T = 300. Without a restart, the 299 + 299 + 300 = 898
    // time-outs would bring resends at 300 and 600; with it, just the last run reaches 300.
    net_.timeouts(299);
    net_.reply(std::string("\0\4", 2), kTid);  // too short: reported and ignored, but it counts
    net_.timeouts(299);
    net_.reply(data(1, "x"), kTid);  // botch: a DATA answering a WRQ
    net_.timeouts(300);
    tftp_put_file(host(), "f", local("f").c_str());
    ASSERT_EQ(net_.sent.size(), 2u);
    // The double counts from the last datagram it handed out, so 300 is measured from the DATA
    // above.
    EXPECT_EQ(net_.sent[1].t, 300);
    EXPECT_EQ(net_.sent[1].bytes, wrq("f"));
}

// ---- ERROR packets ----

struct ErrorCase {
    // Sent in the packet and printed in decimal on standard error.
    uint32_t code;
    // The whole text of the box; the advice at its end depends on the code.
    const char* shown;
};

class ServerError : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ServerError, EndsTheGetWithTheCodesText)
{
    const ErrorCase& c = GetParam();
    // The percent signs check that the server's text is printed as data. Used as a format string,
    // the %s would read an argument that isn't there.
    net_.reply(error(c.code, "Disk % full %s"));
    CaptureStderr();
    CaptureStdout();
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStdout(), "Received 0 bytes\n");
    EXPECT_EQ(GetCapturedStderr(), "Error# " + std::to_string(c.code) + ": Disk % full %s\n");
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{c.shown});
    // An ERROR gets no answer: the request stays the sole packet.
    EXPECT_EQ(net_.sent.size(), 1u);
    EXPECT_FALSE(net_.ran_dry);
}

// Code 3 gets the advice to free memory by a reboot; the other codes tried here share the closing
// line. 65535 is the largest value the field can hold and must not come out negative.
INSTANTIATE_TEST_SUITE_P(
    Codes, ServerError,
    ::testing::Values(
        ErrorCase{3,
                  "Error: Disk % full %s.\n\nPlease reboot the board to make more memory "
                  "available,\nthen restart upgrade program again."},
        ErrorCase{0, "Error: Disk % full %s.\n\n This program will be closed."},
        ErrorCase{1, "Error: Disk % full %s.\n\n This program will be closed."},
        ErrorCase{2, "Error: Disk % full %s.\n\n This program will be closed."},
        ErrorCase{4, "Error: Disk % full %s.\n\n This program will be closed."},
        ErrorCase{65535, "Error: Disk % full %s.\n\n This program will be closed."}));

TEST_F(EngineTest, ErrorAfterTheWrqEndsThePut)
{
    write_file(local("f"), block_of('a') + "b");
    // The ERROR arrives in place of ACK 0, so no DATA may follow the request.
    net_.reply(error(3, "no room"));
    tftp_put_file(host(), "f", local("f").c_str());
    EXPECT_EQ(net_.sent.size(), 1u);
    EXPECT_EQ(ui_.boxes.size(), 1u);
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, ErrorAfterADataEndsThePut)
{
    // 513 bytes, so DATA 2 would still be due when the ERROR answers DATA 1.
    write_file(local("f"), block_of('a') + "b");
    net_.reply(ack(0));
    net_.reply(error(2, "denied"));
    CaptureStdout();
    tftp_put_file(host(), "f", local("f").c_str());
    // A block counts from the moment it is sent: the 512 bytes of DATA 1 are in the sum although
    // the server refused them.
    EXPECT_EQ(GetCapturedStdout(), "Sent 512 bytes in\n");
    EXPECT_EQ(net_.sent.size(), 2u);
    EXPECT_EQ(ui_.boxes,
              std::vector<std::string>{"Error: denied.\n\n This program will be closed."});
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, ErrorAfterAnAckIsOnlyAnUnexpectedPairAndTheGetGoesOn)
{
    ui_.show_every = true;
    net_.reply(data(1, block_of('a')));
    // After an ACK the client accepts DATA and nothing else, so even an ERROR doesn't end the get.
    // Its code and text appear in neither box.
    net_.reply(error(1, "ignored text"));
    net_.reply(data(2, "b"));
    tftp_get_file(host(), "f", local("f").c_str());
    // One datagram causes two reports: 4 is the ACK sent last, 5 the ERROR received. The second
    // box wraps the text of the first, and it shows because show_every has reset FatalError in
    // between.
    EXPECT_EQ(
        ui_.boxes,
        (std::vector<std::string>{
            "error received: op_sent = 4, op_recv = 5",
            "Error: error received: op_sent = 4, op_recv = 5.\n\n This program will be closed."}));
    EXPECT_EQ(read_file(local("f")), block_of('a') + "b");
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, ErrorMessageWithoutItsZeroRunsToTheEndOfTheDatagram)
{
    // With 4 bytes of header the datagram has 2048 bytes. Since no zero ends the text, the
    // received length has to, or bytes from behind it would appear in the box.
    const std::string message(2044, 'm');
    net_.reply(be16(5) + be16(0) + message);  // 2048 bytes, no terminator
    CaptureStderr();
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStderr(), "Error# 0: " + message + "\n");
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0], "Error: " + message + ".\n\n This program will be closed.");
}

// A device's message that would drive the terminal (set the window title,
// clear the screen, start a line of its own) or is not UTF-8 reaches the
// error line and the box as plain text.
TEST_F(EngineTest, ErrorMessageIsShownAsTextNotAsTerminalControls)
{
    // Holds the controls ESC, BEL, LF and CR, then three cases for the decoder: 0xff, which is not
    // UTF-8 at all, 0xc3 without its second byte, and 0xc2 0x9b, which is well formed but encodes
    // the control U+009B.
    const std::string message = "\x1b]0;owned\x07\x1b[2Jdisk\nfull\r\xff\xc3(\xc2\x9b!";
    // The ASCII controls appear in caret form, such as ^[ for ESC. Each of the three bad sequences
    // becomes one U+FFFD, the bytes ef bf bd, and the bracket after the broken 0xc3 survives.
    const std::string shown = "^[]0;owned^G^[[2Jdisk^Jfull^M\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd!";
    net_.reply(error(2, message));
    CaptureStderr();
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStderr(), "Error# 2: " + shown + "\n");
    EXPECT_EQ(ui_.boxes,
              std::vector<std::string>{"Error: " + shown + ".\n\n This program will be closed."});
}

// ---- datagrams that are not what the state expects ----

struct OddCase {
    // Becomes the last part of the test's name, so it may hold letters and digits but no spaces.
    const char* name;
    bool put;
    std::string datagram;
    const char* report;
};

class OddDatagram : public EngineTest, public ::testing::WithParamInterface<OddCase> {};

// Reported, ignored, and the transfer finishes normally afterwards.
TEST_P(OddDatagram, IsReportedAndIgnored)
{
    const OddCase& c = GetParam();
    // With each report shown, the comparison at the end proves that there was exactly one.
    ui_.show_every = true;
    if (c.put) {
        write_file(local("f"), "abc");
        // Arrives first, while the request is still unanswered. The regular replies behind it show
        // that the client's state has not moved.
        net_.reply(c.datagram);
        net_.reply(ack(0));
        net_.reply(ack(1));
        tftp_put_file(host(), "f", local("f").c_str());
        EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{wrq("f"), data(1, "abc")}));
    } else {
        net_.reply(c.datagram);
        net_.reply(data(1, "abc"));
        tftp_get_file(host(), "f", local("f").c_str());
        // Nothing is sent in answer to the odd datagram, and it doesn't cause the request to be
        // repeated.
        EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{rrq("f"), ack(1)}));
        EXPECT_EQ(read_file(local("f")), "abc");
    }
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{c.report});
    EXPECT_FALSE(net_.ran_dry);
}

// Three groups: datagrams below the 4 bytes of the smallest header, opcodes outside 1 to 5, and
// valid opcodes that don't answer the request. ThreeBytes has the right opcode but half a block
// number, so the length must be checked before the number is read.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, OddDatagram,
    ::testing::Values(
        OddCase{"Empty", false, "", "receive length = 0 bytes"},
        OddCase{"OneByte", false, std::string(1, '\3'), "receive length = 1 bytes"},
        OddCase{"ThreeBytes", true, std::string("\0\4\0", 3), "receive length = 3 bytes"},
        OddCase{"OpcodeZero", false, be16(0) + be16(1), "invalid opcode received: 0"},
        OddCase{"OpcodeSix", true, be16(6) + be16(0), "invalid opcode received: 6"},
        OddCase{"OpcodeMax", false, be16(65535) + "xx", "invalid opcode received: 65535"},
        OddCase{"AckToRrq", false, ack(1), "protocol botch: op_sent = 1, op_recv = 4"},
        OddCase{"RrqToRrq", false, rrq("x"), "protocol botch: op_sent = 1, op_recv = 1"},
        OddCase{"WrqToRrq", false, wrq("x"), "protocol botch: op_sent = 1, op_recv = 2"},
        OddCase{"DataToWrq", true, data(1, "d"), "protocol botch: op_sent = 2, op_recv = 3"},
        OddCase{"RrqToWrq", true, rrq("x"), "protocol botch: op_sent = 2, op_recv = 1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, BotchWhileDataIsOutstanding)
{
    ui_.show_every = true;
    write_file(local("f"), "abc");
    net_.reply(ack(0));
    // Carries the same block number as the outstanding DATA 1, so the opcode alone tells it from
    // the ACK the put waits for.
    net_.reply(data(1, "?"));
    net_.reply(ack(1));
    tftp_put_file(host(), "f", local("f").c_str());
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"protocol botch: op_sent = 3, op_recv = 3"});
}

// ---- the server's address and port ----

TEST_F(EngineTest, FirstReplyFromPort69IsServerBusyButTheTransferGoesOn)
{
    // A server normally answers from a fresh port. A first reply from 69 is reported, but as the
    // exit hook returns here, the get continues with 69 as the server's port.
    net_.reply(data(1, block_of('a')), 69);
    net_.reply(data(2, "b"), 69);
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Server busy, please try later."});
    ASSERT_EQ(net_.sent.size(), 3u);
    EXPECT_EQ(net_.sent[1].to.port, 69);
    EXPECT_EQ(read_file(local("f")), block_of('a') + "b");
}

TEST_F(EngineTest, EachTransferLearnsItsOwnPort)
{
    write_file(local("f"), "abc");
    net_.reply(ack(0), 5001);
    net_.reply(ack(1), 5001);
    tftp_put_file(host(), "f", local("f").c_str());
    // Queued after the put has returned, so that transfer can't consume it.
    net_.reply(data(1, "z"), 5002);
    tftp_get_file(host(), "f", local("g").c_str());
    // WRQ, DATA 1, RRQ and ACK 1. Had the port 5001 of the put been kept, the RRQ would go there
    // and the reply from 5002 would be dropped as a stray.
    ASSERT_EQ(net_.sent.size(), 4u);
    EXPECT_EQ(net_.sent[1].to.port, 5001);
    EXPECT_EQ(net_.sent[2].to.port, 69);  // the second request starts at 69 again
    EXPECT_EQ(net_.sent[3].to.port, 5002);
}

TEST_F(EngineTest, StrayFromAnotherPortNeitherEndsTheGetNorCounts)
{
    // Fixes the server's port at 3456; the check against other ports starts with this.
    net_.reply(data(1, block_of('a')));
    // A short DATA 2 from someone else would end the get if it were taken.
    net_.reply(data(2, "evil"), 4000);
    net_.reply(data(2, "good"));
    CaptureStderr();
    tftp_get_file(host(), "f", local("f").c_str());
    // A stray is noted on standard error and causes no box, as it says nothing about the transfer
    // itself.
    EXPECT_EQ(GetCapturedStderr(), "received from port 4000, expected from port 3456\n");
    EXPECT_EQ(read_file(local("f")), block_of('a') + "good");
    // The single ACK 2 belongs to the real block; the stray must not be acknowledged.
    EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{rrq("f"), ack(1), ack(2)}));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, StrayFromAnotherHostIsDroppedBeforeAndAfterThePortIsKnown)
{
    write_file(local("f"), "abc");
    net_.reply(ack(0), kTid, kOtherIp);  // before: must not fix the port
    // The real server uses another port than the stray did. Had the stray fixed the port at 3456,
    // this ACK would be dropped and the put would hang until the script ran dry.
    net_.reply(ack(0), 5005);
    net_.reply(ack(1), 5005, kOtherIp);  // after: must not end the put
    net_.reply(ack(1), 5005);
    CaptureStderr();
    CaptureStdout();
    tftp_put_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStdout(), "Sent 3 bytes in\n");
    EXPECT_EQ(GetCapturedStderr(),
              "received from host 192.168.0.2, expected from host 192.168.0.1\n"
              "received from host 192.168.0.2, expected from host 192.168.0.1\n");
    ASSERT_EQ(net_.sent.size(), 2u);
    // The DATA goes to the port of the right host's reply.
    EXPECT_EQ(net_.sent[1].to.port, 5005);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(EngineTest, StrayDoesNotRestartTheSchedule)
{
    write_file(local("f"), "short");
    net_.reply(ack(0));
    // One short of the first resend of a final short DATA, at T = 60. A datagram from the server
    // itself would start the count again, as AnyDatagramRestartsTheSchedule shows.
    net_.timeouts(59);
    net_.reply(ack(1), 4000);  // would end the put if taken
    net_.timeouts(1);          // T = 60 all the same: resend
    net_.reply(ack(1));
    CaptureStderr();
    tftp_put_file(host(), "f", local("f").c_str());
    GetCapturedStderr();
    // Compares bytes and not times: the double restarts its own count at each datagram, strays
    // included, so it would give the resend as t = 1.
    EXPECT_EQ(net_.sent_bytes(),
              (std::vector<std::string>{wrq("f"), data(1, "short"), data(1, "short")}));
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, AStreamOfStraysStillLetsTheTimeOutsCount)
{
    write_file(local("f"), block_of('a') + "b");
    net_.reply(ack(0));
    // Each receive returns a datagram and none times out, so the client can learn from the clock
    // alone that 100 ms have gone by. Without that, a steady stream of strays would hold back the
    // resends for good.
    for (int i = 0; i < 12; ++i)
        net_.reply(ack(1), 4000, kDeviceIp, 30);  // 30 ms apart, 360 ms in all
    net_.reply(ack(1));
    net_.reply(ack(2));
    CaptureStderr();
    tftp_put_file(host(), "f", local("f").c_str());
    GetCapturedStderr();
    // The strays took more than three time-outs of time: the full block was
    // resent, and the stray ACKs were not taken for the real one.
    ASSERT_GE(net_.sent.size(), 4u);
    // Index 0 is the WRQ and 1 the first DATA 1. Everything between that and the last packet has
    // to be a repeat of DATA 1; the bound i + 1 leaves out the last one.
    for (size_t i = 2; i + 1 < net_.sent.size(); ++i)
        EXPECT_EQ(net_.sent[i].bytes, data(1, block_of('a')));
    EXPECT_EQ(net_.sent.back().bytes, data(2, "b"));
    EXPECT_FALSE(net_.ran_dry);
}

// ---- block numbers past 65535 ----

TEST_F(EngineTest, GetWrapsBlockNumbersAndTakesARepeatAcrossTheWrap)
{
    // The field has 16 bits, so block 65536 travels as 0, 65537 as 1 and 65538, the last, as 2.
    const uint32_t blocks = 65536 + 2;  // the last one short
    // The first three bytes hold the full block number, which makes every payload different. A
    // block lost, doubled or swapped at the wrap therefore shows in the file.
    auto payload = [](uint32_t n) {
        std::string p(512, static_cast<char>(n * 31));
        p[0] = static_cast<char>(n >> 16);
        p[1] = static_cast<char>(n >> 8);
        p[2] = static_cast<char>(n);
        return p;
    };
    uint32_t served = 0;  // full number of the last block served
    bool repeated = false;
    // Runs for each packet the client sends: the request brings block 1, and each ACK brings the
    // next block.
    net_.set_responder([&](ScriptedNet& n, const std::string&) {
        // The packet in hand is ACK 65535. It is answered with the same block again, and the
        // client's second ACK 65535 then lets block 65536 go out. While 0 is the next number,
        // 65535 must pass for the previous block and not for one from the future.
        if (served == 65535 && !repeated) {
            // Our ACK 65535 crossed the server's repeat of block 65535.
            repeated = true;
            n.reply(data(65535, payload(65535)));
            return;
        }
        // After the ACK of the last block this goes one past blocks, and neither branch below
        // replies.
        ++served;
        if (served < blocks)
            n.reply(data(served & 0xffff, payload(served)));
        else if (served == blocks)
            n.reply(data(served & 0xffff, "tail"));
    });
    tftp_get_file(host(), "big", local("big").c_str());
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(net_.ran_dry);

    std::string expected;
    // Stops before the last block, whose content is the short tail.
    for (uint32_t b = 1; b < blocks; ++b)
        expected += payload(b);
    expected += "tail";
    const std::string got = read_file(local("big"));
    EXPECT_EQ(got.size(), expected.size());
    // A plain comparison, as EXPECT_EQ would print both strings of some 33 MB on a mismatch.
    EXPECT_TRUE(got == expected);
    // The RRQ, 65538 ACKs and the one for the repeat. As the RRQ has index 0, ACK n sits at index
    // n up to the repeat and one further after it.
    ASSERT_EQ(net_.sent.size(), 65540u);
    // ACK 65535, again for the repeat, then 0 (block 65536), 1, 2.
    EXPECT_EQ(net_.sent[65535].bytes, ack(65535));
    EXPECT_EQ(net_.sent[65536].bytes, ack(65535));
    EXPECT_EQ(net_.sent[65537].bytes, ack(0));
    EXPECT_EQ(net_.sent[65538].bytes, ack(1));
    EXPECT_EQ(net_.sent[65539].bytes, ack(2));
}

TEST_F(EngineTest, PutWrapsBlockNumbers)
{
    std::string content;
    // b * 13 alone would repeat after 256 blocks; the added b >> 8 makes blocks 256 apart differ
    // by one.
    for (uint32_t b = 1; b <= 65537; ++b)
        content += std::string(512, static_cast<char>(b * 13 + (b >> 8)));
    content += "end";
    write_file(local("big"), content);
    std::string received;
    // Echoes the number of each DATA, so block 65536 is acknowledged with 0, the same bytes as the
    // ACK of the WRQ. The put has to take it as the answer to the current block.
    ack_everything(&received);
    CaptureStdout();
    tftp_put_file(host(), "big", local("big").c_str());
    EXPECT_EQ(GetCapturedStdout(), "Sent " + std::to_string(content.size()) + " bytes in\n");
    EXPECT_TRUE(received == content);
    // The WRQ and 65538 DATA packets: 65537 full ones and the short "end".
    ASSERT_EQ(net_.sent.size(), 1u + 65538u);
    // Comparing the 4 header bytes is enough, since the content has been checked as a whole. Index
    // n holds block n, so index 65536 must carry the number 0.
    EXPECT_EQ(net_.sent[65535].bytes.substr(0, 4), be16(3) + be16(65535));
    EXPECT_EQ(net_.sent[65536].bytes.substr(0, 4), be16(3) + be16(0));
    EXPECT_EQ(net_.sent[65538].bytes, data(2, "end"));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(net_.ran_dry);
}

// ---- stop requests ----

TEST_F(EngineTest, StopBeforeAGetOpensNothing)
{
    // A stop source can't be reset, so this request holds for the put below as well.
    net_.stopper().request_stop();
    tftp_get_file(host(), "f", local("f").c_str());
    tftp_put_file(host(), "f", local("f").c_str());
    EXPECT_EQ(net_.opens, 0);
    // The stop is looked at before the local file is opened for writing; otherwise a stopped get
    // would leave an empty file or wipe an existing one.
    EXPECT_FALSE(std::ifstream(local("f")).good());
}

TEST_F(EngineTest, StoppedGetNeitherAcknowledgesNorWritesTheWaitingBlock)
{
    net_.reply(data(1, block_of('a')));
    net_.timeouts(3);
    // The double requests the stop and then, within the same receive call, hands out the next
    // event. The client thus gets DATA 2 with the stop already requested, and has to look at the
    // stop again after the receive.
    net_.stop_here();
    net_.reply(data(2, block_of('b')));
    CaptureStdout();
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStdout(), "");  // no summary line
    EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{rrq("f"), ack(1)}));
    // What was written before the stop stays, and the file has been closed, so block 1 can be read
    // back in full.
    EXPECT_EQ(read_file(local("f")), block_of('a'));
    EXPECT_EQ(net_.closes, 1);
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, StoppedPutSendsNoFurtherPacketNotEvenADueResend)
{
    write_file(local("f"), "x");
    // One short of the first resend of the WRQ.
    net_.timeouts(299);
    // The stop and the 300th time-out come out of the same receive call, so the resend falls due
    // when the stop is already set. The stop has to win.
    net_.stop_here();
    net_.timeouts(1);  // T = 300 would resend the WRQ
    CaptureStdout();
    tftp_put_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(net_.sent.size(), 1u);
    EXPECT_EQ(g_putFile.load(), nullptr);
    // The put closes its own socket on the way out, so an abort afterwards has nothing to do.
    EXPECT_EQ(net_socket(), -1);
    EXPECT_TRUE(ui_.boxes.empty());
}

// The abort path: the transfer runs on a thread of its own; the user's Exit
// stops that thread while it waits inside the engine, joins it, then
// releases what is left.
TEST_F(EngineTest, AbortFromAnotherThreadStopsThePutInsideTheEngine)
{
    write_file(local("f"), block_of('a') + "b");
    net_.reply(ack(0));
    // Holds the worker inside the receive. The wait uses the token of the thread that runs it, so
    // the worker's stop ends it and not the fixture's stop source.
    net_.block_until_stopped();
    // Handed out by the very call that was blocked, after the stop.
    net_.reply(ack(1));  // would make the engine send DATA 2
    std::jthread worker([this](std::stop_token st) {
        // The token belongs to a thread, so the one SetUp installed on the test's thread doesn't
        // apply here. It has to be set inside the worker before the transfer starts.
        set_thread_stop_token(st);
        tftp_put_file(host(), "f", local("f").c_str());
    });
    // Without this wait the stop could arrive before the put has begun, and the test would cover
    // the early return instead of the wait in the engine.
    while (!net_.blocked.load())
        std::this_thread::yield();
    worker.request_stop();
    // The join has to come before the abort and the checks: both use the socket, the file and the
    // list of sent packets, which the worker may still be changing until then.
    worker.join();
    tftp_abort_transfer();

    EXPECT_EQ(net_.sent_bytes(), (std::vector<std::string>{wrq("f"), data(1, block_of('a'))}));
    EXPECT_EQ(g_putFile.load(), nullptr);
    EXPECT_EQ(net_socket(), -1);
    // The worker closed the socket itself, and the abort after it must not close it a second time.
    EXPECT_EQ(net_.closes, 1);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(EngineTest, AbortReleasesWhatAStoppedThreadLeftOpen)
{
    // Sets up by hand what a thread would leave if it ended in mid-transfer: an open socket and a
    // file in g_putFile.
    ASSERT_EQ(net_open("192.168.0.1", "tftp", 0), 0);
    FILE* f = std::fopen(local("left").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // From here on the FILE belongs to the abort; the test doesn't close it.
    g_putFile = f;
    tftp_abort_transfer();
    EXPECT_EQ(net_.closes, 1);
    EXPECT_EQ(net_socket(), -1);
    EXPECT_EQ(g_putFile.load(), nullptr);
    tftp_abort_transfer();  // nothing left: harmless
    EXPECT_EQ(net_.closes, 1);
}

// ---- failures before the transfer ----

TEST_F(EngineTest, LocalFilesThatCannotBeOpenedEndTheOperationWithALine)
{
    CaptureStderr();
    // The directory is missing, so the file can't be created. The local file is opened before the
    // socket, which is why no call here gets as far as opening one.
    tftp_get_file(host(), "f", "/nonexistent-dir/x");
    tftp_put_file(host(), "f", local("missing").c_str());
    tftp_put_file(host(), "f", "-");  // standard output cannot be read
    EXPECT_EQ(GetCapturedStderr(),
              "can't fopen /nonexistent-dir/x for writing\n"
              "can't fopen " +
                  local("missing") +
                  " for reading\n"
                  "can't fopen - for reading\n");
    EXPECT_EQ(net_.opens, 0);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(EngineTest, UnresolvableHostLeavesTheLocalFileCreatedAndEmpty)
{
    // host() now returns an empty name. The lookup comes after the local file has been created, so
    // the file stays behind although no packet was sent.
    host_.clear();
    CaptureStderr();
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(GetCapturedStderr(), "udp_open: host name error: \n");
    EXPECT_EQ(net_.opens, 0);
    // Tells a file that exists and is empty from one that was not created.
    EXPECT_TRUE(std::ifstream(local("f")).good());
    EXPECT_EQ(read_file(local("f")), "");
}

TEST_F(EngineTest, AnInvalidModeSendsNothingAndDoesNotWait)
{
    // Not one of the known modes, so no request can be built.
    g_transferMode = 5;
    tftp_get_file(host(), "f", local("f").c_str());
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"unknown mode"});
    EXPECT_TRUE(net_.sent.empty());
    // The script is empty, so a single receive would have set this. The get returns without
    // waiting for an answer to a request it never sent.
    EXPECT_FALSE(net_.ran_dry);
}

TEST_F(EngineTest, ANameTooLongForTheBufferIsRefused)
{
    // The request would need 2 + 2040 + 1 + 5 + 1 = 2049 bytes for the opcode, the name, the mode
    // and their zeros. It is refused as a whole; a shortened name would ask for another file.
    tftp_get_file(host(), std::string(2040, 'n').c_str(), local("f").c_str());
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"file name too long: 2040 bytes"});
    EXPECT_TRUE(net_.sent.empty());
}

// ---- trace lines ----

TEST_F(EngineTest, TraceLinesOfAGetAndAPut)
{
    g_trace = true;
    net_.reply(data(1, "hi"));
    CaptureStdout();
    CaptureStderr();
    tftp_get_file(host(), "v", local("v").c_str());
    // Fixes the order of steps as well: local file, socket, request, and the close at the end. The
    // sizes follow from the packets: the RRQ has 2 + 1 + 1 + 5 + 1 = 10 bytes, the DATA 4 + 2 = 6,
    // and fd 7 is the double's kHandle.
    EXPECT_EQ(GetCapturedStderr(), "file_open: opened " + local("v") +
                                       ", mode = wb\n"
                                       "net_open: host 192.168.0.1, port# 69\n"
                                       "sending RRQ/WRQ for v, mode = 1\n"
                                       "net_send: sent 10 bytes to host 192.168.0.1, port# 69\n"
                                       "net_recv: got 6 bytes from host 192.168.0.1, port# 3456\n"
                                       "DATA received, 2 bytes, block# 1\n"
                                       "sending ACK for block# 1\n"
                                       "net_send: sent 4 bytes to host 192.168.0.1, port# 3456\n"
                                       "net_close: host = 192.168.0.1, fd = 7\n");
    EXPECT_EQ(GetCapturedStdout(), "Received 2 bytes\n");

    write_file(local("p"), "abc");
    net_.reply(ack(0));
    net_.reply(error(1, "gone"));
    // Starts a new capture, so the lines of the put are compared on their own.
    CaptureStderr();
    tftp_put_file(host(), "p", local("p").c_str());
    // "gone" with its zero makes the 5 bytes of the ERROR line, and 9 with the header. The line
    // with the error text is printed without tracing too; the others around it come from g_trace.
    EXPECT_EQ(GetCapturedStderr(), "file_open: opened " + local("p") +
                                       ", mode = rb\n"
                                       "net_open: host 192.168.0.1, port# 69\n"
                                       "sending RRQ/WRQ for p, mode = 1\n"
                                       "net_send: sent 10 bytes to host 192.168.0.1, port# 69\n"
                                       "net_recv: got 4 bytes from host 192.168.0.1, port# 3456\n"
                                       "ACK received, block# 0\n"
                                       "sending 3 bytes of DATA with block# 1\n"
                                       "net_send: sent 7 bytes to host 192.168.0.1, port# 3456\n"
                                       "net_recv: got 9 bytes from host 192.168.0.1, port# 3456\n"
                                       "ERROR received, 5 bytes, error code 1\n"
                                       "Error# 1: gone\n"
                                       "net_close: host = 192.168.0.1, fd = 7\n");
}

}  // namespace
