/*
 * Tests gateway discovery: BmSocket::Discover pings over UDP through a BmPingSocket, reads the
 * replies, picks one gateway by kind, flags and name, and reports progress to a StatusSink. The
 * QUILLON_DISCOVERY variable points the ping at a UdpPeer the test owns instead of the default
 * broadcast target; the peer receives the 8-byte ping and sends crafted replies back to its
 * source. Each Discover call is one attempt that reads what is pending and returns true only when
 * a reply is taken, so replies are queued before the call. A manual clock governs the 300 ms
 * re-ping interval.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "COMMON/BM_COMM/bmpingsocket.h"
#include "COMMON/BM_COMM/bmsocket.h"
#include "COMMON/BM_COMM/statussink.h"
#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_TEXT/saying.h"
#include "tests/BM_COMM/support_comm.h"

namespace {

class RecordingSink : public StatusSink {
public:
    // Each status line is kept as UTF-16 so it compares directly with Line.
    void ShowStatus(BmString text) override { lines.emplace_back(text.WideText()); }
    std::vector<std::u16string> lines;
};

// A line of the catalogue as the sink records it.
std::u16string Line(const Saying& saying, std::initializer_list<SayingField> fields = {}) {
    // Fill puts the named fields into the saying's text; converting through BmString gives the
    // same form that ShowStatus records.
    return BmString(Fill(saying, fields).text.c_str()).WideText();
}

// The port the kernel bound the descriptor to, read back with getsockname.
uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A gateway side on 127.0.0.1 that the client pings by unicast; the client's clock stands
// still so that no re-ping interferes unless a test moves it.
class Discovery : public ::testing::Test {
protected:
    // Members are built in declaration order, so peer_ already has its port when target_ sets the
    // variable, and the variable is set before socket_ exists.
    Discovery() : target_("QUILLON_DISCOVERY", ("127.0.0.1:" + std::to_string(peer_.Port())).c_str()) {}

    // First attempt: creates the ping socket and pings; nothing is pending yet.
    void FirstPing() {
        // No reply exists yet, so the first attempt returns false; the ping received here records
        // the client's source address that replies are sent to.
        ASSERT_FALSE(socket_.Discover(&address_, "", nullptr));
        const Bytes ping = peer_.Receive(1000, &client_);
        ASSERT_EQ(ping, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    }
    void Reply(const Bytes& datagram) { ASSERT_TRUE(peer_.SendTo(client_, datagram)); }

    // Held at 5000 so no re-ping happens unless a test advances it.
    ScopedManualClock clock_{5000};
    UdpPeer peer_;
    EnvGuard target_;
    BmSocket socket_;
    sockaddr_in address_{};
    sockaddr_in client_{};
    RecordingSink sink_;
};

}  // namespace

// The ping leaves from the port the pinger is bound to, so replies sent back to that source reach
// the socket Discover reads.
TEST_F(Discovery, PingComesFromTheSocketThatTakesReplies) {
    FirstPing();
    ASSERT_NE(socket_.Pinger(), nullptr);
    EXPECT_NE(ntohs(client_.sin_port), 0);
    EXPECT_EQ(ntohs(client_.sin_port), LocalPort(socket_.Pinger()->Handle()));
}

// Only two of four replies reach the sink: kind 3 and the 0x10 flag are dropped silently, OTHER is
// shown and then rejected as the wrong system, and HOUSE is taken, with port 0x1F50 giving 8016.
TEST_F(Discovery, WantedNameAmongSeveralGateways) {
    FirstPing();
    Reply(MakeReply(2, "10.0.0.3", 1000, 3, 0, "HOUSE"));     // kind 3: never taken
    Reply(MakeReply(2, "10.0.0.4", 1000, 1, 0x10, "HOUSE"));  // refused flag
    Reply(MakeReply(2, "10.0.0.7", 1000, 6, 0, "OTHER"));
    Reply(MakeReply(2, "10.0.0.5", 0x1F50, 8, 0x01, "HOUSE"));
    // Until a reply is taken the gateway name stays empty.
    EXPECT_EQ(socket_.GatewayName(), "");
    ASSERT_TRUE(socket_.Discover(&address_, "HOUSE", &sink_));
    EXPECT_EQ(AddressText(address_).WideText(), std::u16string(u"10.0.0.5"));
    EXPECT_EQ(ntohs(address_.sin_port), 8016);
    // The chosen one is kept for the status report, not the last one that answered.
    EXPECT_EQ(socket_.GatewayName(), "HOUSE");
    EXPECT_EQ(AddressText(socket_.GatewayAddress()).WideText(), std::u16string(u"10.0.0.5"));
    EXPECT_EQ(sink_.lines, (std::vector<std::u16string>{
                               Line(says::kWaitingForPing),
                               Line(says::kPingFrom, {{"address", "10.0.0.7"}, {"system", "OTHER"}}),
                               Line(says::kWrongSystem, {{"wanted", "HOUSE"}}),
                               Line(says::kPingFrom, {{"address", "10.0.0.5"}, {"system", "HOUSE"}}),
                           }));
}

// With no wanted name, kind 9 is skipped silently and TWO, the next acceptable reply, is taken;
// the sink holds only the waiting line and TWO's ping line.
TEST_F(Discovery, EmptyWantedNameTakesTheFirstAcceptable) {
    FirstPing();
    Reply(MakeReply(2, "10.0.0.9", 1, 9, 0, "NINE"));
    Reply(MakeReply(2, "10.0.0.2", 2, 2, 0, "TWO"));
    Reply(MakeReply(2, "10.0.0.7", 7, 7, 0, "SEVEN"));
    ASSERT_TRUE(socket_.Discover(&address_, "", &sink_));
    EXPECT_EQ(AddressText(address_).WideText(), std::u16string(u"10.0.0.2"));
    EXPECT_EQ(socket_.GatewayName(), "TWO");
    ASSERT_EQ(sink_.lines.size(), 2u);  // the refused kind 9 shows nothing
}

TEST_F(Discovery, NameMatchIsExactAndCaseSensitive) {
    FirstPing();
    // Neither a lowercase name nor one with an extra character counts as HOUSE.
    Reply(MakeReply(2, "10.0.0.1", 1, 1, 0, "house"));
    Reply(MakeReply(2, "10.0.0.1", 1, 1, 0, "HOUSE2"));
    EXPECT_FALSE(socket_.Discover(&address_, "HOUSE", nullptr));
}

// A reply one byte long, one byte short, or of type 1 each ends one attempt with false; the valid
// reply queued behind them is reached only by the fourth attempt.
TEST_F(Discovery, WrongLengthOrTypeEndsTheAttempt) {
    FirstPing();
    Bytes longer = MakeReply(2, "10.0.0.1", 1, 1, 0, "HOUSE");
    longer.push_back(0);
    Bytes shorter = MakeReply(2, "10.0.0.1", 1, 1, 0, "HOUSE");
    shorter.pop_back();
    Reply(longer);
    Reply(shorter);
    Reply(MakeReply(1, "10.0.0.1", 1, 1, 0, "HOUSE"));
    Reply(MakeReply(2, "10.0.0.6", 1, 1, 0, "HOUSE"));
    EXPECT_FALSE(socket_.Discover(&address_, "HOUSE", nullptr));
    EXPECT_FALSE(socket_.Discover(&address_, "HOUSE", nullptr));
    EXPECT_FALSE(socket_.Discover(&address_, "HOUSE", nullptr));
    ASSERT_TRUE(socket_.Discover(&address_, "HOUSE", nullptr));  // the valid one still counts
    EXPECT_EQ(AddressText(address_).WideText(), std::u16string(u"10.0.0.6"));
}

// A 28-character name leaves no room for a terminator and is read as 27 characters, so a
// 28-character wanted name never matches while a 27-character one does; the sink shows waiting,
// the ping line and wrong system.
TEST_F(Discovery, NameFieldWithoutTerminatorGivesTwentySevenCharacters) {
    FirstPing();
    const std::string full(28, 'N');
    Reply(MakeReply(2, "10.0.0.1", 1, 1, 0, full));
    EXPECT_FALSE(socket_.Discover(&address_, full.c_str(), &sink_));  // 28 wanted: never
    ASSERT_EQ(sink_.lines.size(), 3u);
    EXPECT_EQ(sink_.lines[1],
              Line(says::kPingFrom, {{"address", "10.0.0.1"}, {"system", std::string(27, 'N')}}));
    Reply(MakeReply(2, "10.0.0.2", 1, 1, 0, full));
    ASSERT_TRUE(socket_.Discover(&address_, std::string(27, 'N').c_str(), nullptr));
}

// The 100 OTHER replies use up the first attempt's limit, so HOUSE, the 101st, is taken only by
// the second attempt.
TEST_F(Discovery, AtMostOneHundredRepliesPerAttempt) {
    FirstPing();
    for (int i = 0; i < 100; ++i) {
        Reply(MakeReply(2, "10.0.0.1", 1, 1, 0, "OTHER"));
    }
    Reply(MakeReply(2, "10.0.0.8", 1, 1, 0, "HOUSE"));
    EXPECT_FALSE(socket_.Discover(&address_, "HOUSE", nullptr));
    ASSERT_TRUE(socket_.Discover(&address_, "HOUSE", nullptr));
    EXPECT_EQ(AddressText(address_).WideText(), std::u16string(u"10.0.0.8"));
}

// From tick 5000: at +300 no new ping reaches the peer, at +301 one 8-byte ping does and
// LastPingTick becomes the current tick.
TEST_F(Discovery, RepingsOnlyAfterMoreThan300Ms) {
    FirstPing();
    clock_->Advance(300);
    EXPECT_FALSE(socket_.Discover(&address_, "", nullptr));
    EXPECT_EQ(peer_.DrainCount(), 0);
    clock_->Advance(1);
    EXPECT_FALSE(socket_.Discover(&address_, "", nullptr));
    EXPECT_EQ(peer_.Receive(500).size(), 8u);
    EXPECT_EQ(socket_.Pinger()->LastPingTick(), clock_->Now());
}

// The trailing x makes the target invalid, so the pinger is built with a re-creation pending and
// sends nothing; it outlives that setting, and once the good value is back and 301 ms have passed,
// ReceiveReply re-creates it and pings, returning false as no reply is pending.
TEST(DiscoveryTarget, MalformedValueSendsNothingUntilMended) {
    ScopedManualClock clock(0);
    UdpPeer peer;
    const std::string good = "127.0.0.1:" + std::to_string(peer.Port());
    BmPingSocket* pinger;
    {
        EnvGuard bad("QUILLON_DISCOVERY", (good + "x").c_str());
        pinger = new BmPingSocket();
        EXPECT_TRUE(pinger->RecreatePending());
        EXPECT_FALSE(pinger->SendPing());
    }
    EXPECT_TRUE(peer.Receive(50).empty());
    EnvGuard mended("QUILLON_DISCOVERY", good.c_str());
    clock->Advance(301);
    uint8_t reply[BmPingSocket::kReplyBytes];
    EXPECT_FALSE(pinger->ReceiveReply(reply));
    EXPECT_FALSE(pinger->RecreatePending());  // re-created and pinged
    EXPECT_EQ(peer.Receive(500).size(), 8u);
    delete pinger;
}

// Only four decimal octets up to 255 and a port from 1 to 65535 are accepted; signs, spaces,
// padded numbers such as 0001 or 000080, host names, missing parts and extra fields are all
// refused, as is a null string.
TEST(DiscoveryTarget, StrictParse) {
    sockaddr_in target{};
    ASSERT_TRUE(ParseDiscoveryTarget("127.255.255.255:4444", &target));
    EXPECT_EQ(AddressText(target).WideText(), std::u16string(u"127.255.255.255"));
    EXPECT_EQ(ntohs(target.sin_port), 4444);
    for (const char* bad :
         {"", "127.0.0.1", "127.0.0.1:", ":80", "256.0.0.1:80", "1.2.3:80", "1.2.3.4.5:80", "1.2.3.4:0",
          "1.2.3.4:65536", "1.2.3.4:80x", " 1.2.3.4:80", "1.2.3.4: 80", "1.2.3.4:+80", "1.2.3.-4:80",
          "0001.2.3.4:80", "1.2.3.4:000080", "localhost:80", "1.2.3.4:80:81"}) {
        EXPECT_FALSE(ParseDiscoveryTarget(bad, &target)) << bad;
    }
    EXPECT_FALSE(ParseDiscoveryTarget(nullptr, &target));
}

TEST(DiscoveryTarget, DefaultIsTheBroadcastPort444) {
    EnvGuard unset("QUILLON_DISCOVERY", nullptr);
    sockaddr_in target{};
    ASSERT_TRUE(DiscoveryTarget(&target));  // only computed: nothing is sent here
    EXPECT_EQ(target.sin_addr.s_addr, htonl(INADDR_BROADCAST));
    EXPECT_EQ(ntohs(target.sin_port), 444);
}

// The peer listens on the loopback broadcast address and the real clock runs; the reply may not be
// pending at the first attempt, so up to ten attempts are made before the gateway on port 4000
// must have been found.
TEST(DiscoveryBroadcast, LoopbackBroadcastReachesTheGateway) {
    UdpPeer peer("127.255.255.255");
    EnvGuard target("QUILLON_DISCOVERY", ("127.255.255.255:" + std::to_string(peer.Port())).c_str());
    BmSocket socket;
    sockaddr_in address{};
    EXPECT_FALSE(socket.Discover(&address, "", nullptr));
    sockaddr_in client{};
    ASSERT_EQ(peer.Receive(1000, &client), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(peer.SendTo(client, MakeReply(2, "127.0.0.1", 4000, 2, 0, "LOOP")));
    int attempts = 0;
    bool found = false;
    while (!found && attempts++ < 10) {
        found = socket.Discover(&address, "LOOP", nullptr);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(ntohs(address.sin_port), 4000);
}
