/*
 * Tests BmServer, the client end of the gateway link, in two settings. BmServerIdle runs with no
 * connection and covers names, identity text, listener id allocation, registration and dispatch by
 * request id. ConnectedServer starts the server against a FakeGateway, whose address is passed
 * through QUILLON_DISCOVERY, accepts the client's TCP connection, and drives polls with bytes the
 * test writes. RecordingListener logs each message and each connection change, and its hooks let a
 * test add or remove listeners, or break the link, from inside a callback. AssertionCounter counts
 * the reports the server raises: for a duplicate registration, a bad request id, a nested
 * broadcast, or a queue that overflows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_COMM/eventreport.h"
#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "tests/BM_COMM/support_comm.h"

namespace {

// The constructor taking only the server gets an id through GatewayListener(server) and registers
// unless registered is false. The one taking an id uses it as given, so two listeners can share
// one id. The destructor unregisters; removing an absent listener has no effect.
class RecordingListener : public GatewayListener {
public:
    RecordingListener(BmServer& server, bool registered = true) : GatewayListener(server), server_(server) {
        if (registered) {
            server_.AddListener(this);
        }
    }
    RecordingListener(BmServer& server, uint16_t id) : GatewayListener(id), server_(server) {
        server_.AddListener(this);
    }
    ~RecordingListener() override { server_.RemoveListener(this); }

    // The first int32 is read before the hook runs, so a hook that reads again gets the second
    // value, as the link-breaking test relies on.
    void OnMessage(BmMsg& message) override {
        int32_t first = -1;
        message.ReadInt32(&first);
        messages.push_back({message.RequestId(), message.MsgId(), first});
        if (onMessage) {
            onMessage(message);
        }
    }
    void OnConnectionChanged(bool connected) override {
        changes.push_back(connected);
        if (onChange) {
            onChange();
        }
    }

    struct Seen {
        uint16_t requestId;
        uint16_t msgId;
        int32_t first;
    };
    std::vector<Seen> messages;
    std::vector<bool> changes;
    std::function<void(BmMsg&)> onMessage;
    std::function<void()> onChange;

private:
    BmServer& server_;
};

// Produces an 8-byte header followed by a 4-byte payload, 12 bytes in all.
Bytes IntMessage(uint16_t requestId, uint16_t msgId, int32_t value) {
    Bytes payload;
    Put32(payload, static_cast<uint32_t>(value));
    return Frame(requestId, msgId, payload);
}

// A started client connected to a fake gateway found through loopback discovery.
class ConnectedServer : public ::testing::Test {
protected:
    // target_ is declared after gateway_ and before server_, so QUILLON_DISCOVERY already names
    // the fake gateway when the server is constructed.
    ConnectedServer() : target_("QUILLON_DISCOVERY", gateway_.Target().c_str()) {}

    void SetUp() override {
        server_.SetName("HOUSE");
        ASSERT_TRUE(server_.Start());
        peer_ = AcceptPeer();
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override { ClosePeer(); }

    int AcceptPeer() {
        const int fd = gateway_.Tcp().Accept();
        if (fd >= 0) {
            // Consumes what the client sends right after connecting, 21 bytes and then one frame.
            // Data the test writes later is then the only traffic.
            ReadExactly(fd, 21);
            ReadFrame(fd);
        }
        return fd;
    }
    void ClosePeer() {
        if (peer_ >= 0) {
            ::close(peer_);
            peer_ = -1;
        }
    }
    // Polls until a message was handled (bounded).
    int32_t PollFor(uint16_t filter) {
        // Up to 50 polls of 20 ms each, about one second, stopping at the first poll that is not
        // idle.
        int32_t r = BmServer::kPollIdle;
        for (int i = 0; i < 50 && r == BmServer::kPollIdle; ++i) {
            r = server_.Poll(nullptr, filter, 20);
        }
        return r;
    }

    FakeGateway gateway_;
    EnvGuard target_;
    BmServer server_;
    int peer_ = -1;
};

}  // namespace

TEST(BmServerIdle, BeforeStartNothingIsAttempted) {
    UdpPeer gateway;
    EnvGuard target("QUILLON_DISCOVERY", ("127.0.0.1:" + std::to_string(gateway.Port())).c_str());
    BmServer server;
    // Before Start, general polls (REQUEST_ID_ALL or REQUEST_ID_NONE) are idle while a requester's
    // filter such as 7 fails. No discovery ping reaches the UDP port, and Send fails, including on
    // null.
    EXPECT_EQ(server.Poll(nullptr, REQUEST_ID_ALL, 10), BmServer::kPollIdle);
    EXPECT_EQ(server.Poll(nullptr, REQUEST_ID_NONE, 10), BmServer::kPollIdle);
    EXPECT_EQ(server.Poll(nullptr, 7, 10), BmServer::kPollFailed);
    EXPECT_TRUE(gateway.Receive(30).empty());  // no ping
    BmMsg message(0, 1);
    EXPECT_FALSE(server.Send(&message));
    EXPECT_FALSE(server.Send(nullptr));
}

TEST(BmServerIdle, NamesIdsAndIdentity) {
    BmServer server;
    server.SetName(std::string(40, 'n').c_str());
    // A 40-character name is cut to 31; null clears it.
    EXPECT_EQ(std::string(server.GetName()), std::string(31, 'n'));
    server.SetName("A");
    EXPECT_STREQ(server.GetName(), "A");
    server.SetName(nullptr);
    EXPECT_STREQ(server.GetName(), "");

    server.SetMacAddress(BmString("00-11-22"));
    // Identity 1 returns the MAC text in wide form; the other indexes tried return an empty
    // string.
    BmString mac = server.GetIdentityText(1);
    EXPECT_EQ(mac.Form(), Wide);
    EXPECT_TRUE(mac.Equals(BmString(u"00-11-22")));
    EXPECT_EQ(server.GetIdentityText(2).Length(), 0);
    EXPECT_EQ(server.GetIdentityText(4).Length(), 0);

    // A fresh server hands out 2 first. Ids rise to 0x7FFE, never return 0, and then start again
    // at 1.
    EXPECT_EQ(server.NextListenerId(), 2);
    uint16_t id = 2;
    while (id != 0x7FFE) {
        id = server.NextListenerId();
        ASSERT_NE(id, 0);
    }
    EXPECT_EQ(server.NextListenerId(), 1);
    EXPECT_EQ(server.NextListenerId(), 2);
}

TEST(BmServerIdle, ListenerRegistration) {
    AssertionCounter reports;
    BmServer server;
    // The server registers itself under id 0, so a fresh server already counts one listener.
    EXPECT_EQ(server.ListenerCount(), 1u);  // itself
    EXPECT_EQ(server.FindListener(0), &server);
    RecordingListener a(server);
    // A second registration of the same listener is refused with one report, and the count stays
    // at 2.
    EXPECT_FALSE(server.AddListener(&a));
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(server.ListenerCount(), 2u);
    EXPECT_EQ(server.FindListener(a.ListenerId()), &a);
    server.RemoveListener(&a);
    server.RemoveListener(&a);  // absent: nothing
    EXPECT_EQ(server.FindListener(a.ListenerId()), nullptr);
    // Registered again so the destructor's removal still has an entry to find.
    server.AddListener(&a);
}

TEST(BmServerIdle, DispatchByRequestId) {
    AssertionCounter reports;
    BmServer server;
    RecordingListener a(server, static_cast<uint16_t>(5));
    // When ids are shared, only the first listener registered gets messages sent to that id.
    // REQUEST_ID_ALL reaches all of them.
    RecordingListener b(server, static_cast<uint16_t>(5));  // same id: the first one answers
    RecordingListener c(server, static_cast<uint16_t>(9));
    Bytes wire = IntMessage(5, 100, 1);
    BmMsg m;
    m.Wrap(wire.data(), static_cast<uint32_t>(wire.size()));
    server.Dispatch(m);
    EXPECT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(b.messages.size(), 0u);

    Bytes all = IntMessage(REQUEST_ID_ALL, 101, 2);
    m.Wrap(all.data(), static_cast<uint32_t>(all.size()));
    server.Dispatch(m);
    EXPECT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(b.messages.size(), 1u);
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].first, 2);  // each listener reads the payload from its start

    Bytes none = IntMessage(0, 102, 3);
    m.Wrap(none.data(), static_cast<uint32_t>(none.size()));
    // Id 0 and the unknown id 77 reach none of the recording listeners and raise no report. The
    // total of 4 is two messages for a and one each for b and c.
    server.Dispatch(m);
    Bytes nobody = IntMessage(77, 103, 4);
    m.Wrap(nobody.data(), static_cast<uint32_t>(nobody.size()));
    server.Dispatch(m);
    EXPECT_EQ(a.messages.size() + b.messages.size() + c.messages.size(), 4u);
    EXPECT_EQ(reports.Count(), 0);

    // A request id with bit 15 set raises a report and reaches no listener.
    Bytes bad = IntMessage(0x8005, 104, 5);
    m.Wrap(bad.data(), static_cast<uint32_t>(bad.size()));
    server.Dispatch(m);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(a.messages.size(), 2u);
}

// Callbacks add and remove listeners in the middle of a broadcast. d must still be told. late,
// added during the first broadcast, is skipped in it but receives the next one.
TEST(BmServerIdle, BroadcastToleratesListenersComingAndGoing) {
    BmServer server;
    RecordingListener a(server);
    RecordingListener b(server);
    RecordingListener c(server);
    RecordingListener d(server);
    RecordingListener late(server, false);
    // a removes itself and b; c adds a newcomer.
    a.onChange = [&] {
        server.RemoveListener(&a);
        server.RemoveListener(&b);
    };
    c.onChange = [&] { server.AddListener(&late); };
    server.BroadcastConnectionChanged(true);
    EXPECT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(b.changes.size(), 0u);
    EXPECT_EQ(c.changes.size(), 1u);
    EXPECT_EQ(d.changes.size(), 1u);  // nobody after the removals is skipped
    EXPECT_EQ(late.changes.size(), 0u);
    EXPECT_TRUE(server.IsRegistered(&late));

    c.onChange = nullptr;
    server.BroadcastConnectionChanged(false);
    EXPECT_EQ(late.changes, std::vector<bool>{false});
}

// A handler that starts a broadcast while one is in progress raises one report, but the inner
// message is still delivered. The nested flag keeps the handler from recursing a second time.
TEST(BmServerIdle, NestedBroadcastIsReportedAndCarriedOut) {
    AssertionCounter reports;
    BmServer server;
    RecordingListener a(server);
    Bytes inner = IntMessage(REQUEST_ID_ALL, 1, 2);
    bool nested = false;
    a.onMessage = [&](BmMsg&) {
        if (!nested) {
            nested = true;
            BmMsg m;
            m.Wrap(inner.data(), static_cast<uint32_t>(inner.size()));
            server.BroadcastMessage(m);
        }
    };
    Bytes outer = IntMessage(REQUEST_ID_ALL, 1, 1);
    BmMsg m;
    m.Wrap(outer.data(), static_cast<uint32_t>(outer.size()));
    server.BroadcastMessage(m);
    EXPECT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(reports.Count(), 1);
}

// A connection is announced only by a general poll, and only once: a requester's poll with filter
// 7 and later general polls announce nothing.
TEST_F(ConnectedServer, ConnectionIsAnnouncedByTheNextGeneralPoll) {
    RecordingListener a(server_);
    EXPECT_EQ(server_.Poll(nullptr, 7, 10), BmServer::kPollIdle);
    EXPECT_TRUE(a.changes.empty());  // a requester's poll announces nothing
    EXPECT_EQ(server_.Poll(nullptr, REQUEST_ID_ALL, 10), BmServer::kPollIdle);
    EXPECT_EQ(a.changes, std::vector<bool>{true});
    EXPECT_EQ(server_.Poll(nullptr, REQUEST_ID_ALL, 10), BmServer::kPollIdle);
    EXPECT_EQ(a.changes.size(), 1u);
}

TEST_F(ConnectedServer, MessagesForOthersWaitInTheQueue) {
    RecordingListener five(server_, static_cast<uint16_t>(5));
    RecordingListener seven(server_, static_cast<uint16_t>(7));
    // Two messages in one write. Polling for 7 meets the id-5 message first and queues it, which
    // counts as handled; the next poll handles the id-7 message.
    Bytes both = IntMessage(5, 200, 55);
    const Bytes second = IntMessage(7, 201, 77);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(WriteAll(peer_, both));

    EXPECT_EQ(PollFor(7), BmServer::kPollHandled);
    EXPECT_EQ(server_.PendingCount(), 1u);
    EXPECT_TRUE(five.messages.empty());
    EXPECT_EQ(PollFor(7), BmServer::kPollHandled);
    ASSERT_EQ(seven.messages.size(), 1u);
    EXPECT_EQ(seven.messages[0].first, 77);

    // The queued one goes first, without the transport being read.
    ASSERT_TRUE(WriteAll(peer_, IntMessage(5, 202, 56)));
    ASSERT_TRUE(WaitReadable(server_.Connection().Handle(), 500));
    EXPECT_EQ(server_.Poll(nullptr, REQUEST_ID_ALL, 10), BmServer::kPollHandled);
    ASSERT_EQ(five.messages.size(), 1u);
    EXPECT_EQ(five.messages[0].first, 55);
    EXPECT_EQ(server_.Connection().FillLevel(), 0u);
    EXPECT_EQ(server_.PendingCount(), 0u);
    EXPECT_EQ(PollFor(5), BmServer::kPollHandled);
    EXPECT_EQ(five.messages.size(), 2u);
}

// While a requester polls for 7, the first 512 messages for 5 are queued. The 513th empties the
// queue and raises one report. The queued messages are dropped, so the later general poll is idle
// and five receives nothing.
TEST_F(ConnectedServer, The513thWaitingMessageEmptiesTheQueue) {
    AssertionCounter reports;
    RecordingListener five(server_, static_cast<uint16_t>(5));
    Bytes many;
    for (int i = 0; i < 513; ++i) {
        const Bytes one = IntMessage(5, 300, i);
        many.insert(many.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(WriteAll(peer_, many));
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(PollFor(7), BmServer::kPollHandled) << i;
    }
    EXPECT_EQ(server_.PendingCount(), 512u);
    EXPECT_EQ(reports.Count(), 0);
    EXPECT_EQ(PollFor(7), BmServer::kPollHandled);
    EXPECT_EQ(server_.PendingCount(), 0u);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(server_.Poll(nullptr, REQUEST_ID_ALL, 10), BmServer::kPollIdle);
    EXPECT_TRUE(five.messages.empty());
}

TEST_F(ConnectedServer, WaitingMessagesBeyondTheByteLimitEmptyTheQueue) {
    AssertionCounter reports;
    constexpr uint32_t kPayload = 900000;  // near the message size limit
    // The number of 900000-byte messages, each with its 8-byte header, that fit under the pending
    // byte limit. One more than that is written to overflow it.
    const size_t fit = BmServer::kMaxPendingBytes / (kPayload + 8);
    Bytes big(8 + kPayload, 0);
    big[0] = 5;  // request id 5, message id 300, little-endian
    big[2] = 300 & 0xff;
    big[3] = 300 >> 8;
    std::memcpy(&big[4], &kPayload, 4);
    // The messages are written on a separate thread because the writes block once the socket is
    // full, until the polls read the data.
    std::thread writer([&] {
        for (size_t i = 0; i <= fit; ++i) {
            if (!WriteAll(peer_, big)) {
                return;
            }
        }
    });
    for (size_t i = 0; i < fit; ++i) {
        ASSERT_EQ(PollFor(7), BmServer::kPollHandled) << i;
    }
    EXPECT_EQ(server_.PendingCount(), fit);
    EXPECT_LE(server_.PendingBytes(), BmServer::kMaxPendingBytes);
    EXPECT_EQ(reports.Count(), 0);
    EXPECT_EQ(PollFor(7), BmServer::kPollHandled);
    writer.join();
    EXPECT_EQ(server_.PendingCount(), 0u);
    EXPECT_EQ(server_.PendingBytes(), 0u);
    EXPECT_EQ(reports.Count(), 1);
}

TEST_F(ConnectedServer, ReconnectTellsListenersFalseThenTrue) {
    RecordingListener a(server_);
    server_.Poll(nullptr, REQUEST_ID_ALL, 10);
    a.changes.clear();
    // A closed peer makes the general poll fail. A requester's poll then fails without
    // reconnecting, and no change is reported until a general poll reconnects and reports false,
    // then true.
    ClosePeer();
    EXPECT_EQ(PollFor(REQUEST_ID_ALL), BmServer::kPollFailed);
    EXPECT_FALSE(server_.IsConnected());
    EXPECT_EQ(server_.Poll(nullptr, 7, 10), BmServer::kPollFailed);  // no attempt for a requester
    EXPECT_TRUE(a.changes.empty());

    server_.Poll(nullptr, REQUEST_ID_ALL, 10);
    EXPECT_EQ(a.changes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(server_.IsConnected());
    peer_ = AcceptPeer();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(WriteAll(peer_, IntMessage(a.ListenerId(), 1, 9)));
    EXPECT_EQ(PollFor(REQUEST_ID_ALL), BmServer::kPollHandled);
    EXPECT_EQ(a.messages.size(), 1u);
}

TEST_F(ConnectedServer, KeepAliveAndSilenceOnlyInTheSupervisorsPoll) {
    ScopedManualClock clock(100);
    // Restart under the manual clock so the transport's ticks come from it.
    ClosePeer();
    ASSERT_TRUE(server_.Start());
    peer_ = AcceptPeer();
    // The manual clock starts at 100; the next checks advance it from there.
    server_.Poll(nullptr, REQUEST_ID_ALL, 0);

    clock->Advance(6000);
    server_.Poll(nullptr, 7, 0);  // a requester's poll keeps nothing alive
    EXPECT_TRUE(ReadAvailable(peer_, 20).empty());
    server_.Poll(nullptr, REQUEST_ID_ALL, 0);
    // After 6000 ms, the general poll sends a keep-alive frame with request id 0 and an empty
    // payload.
    EXPECT_EQ(ReadFrame(peer_), Frame(0, MSG_KEEPALIVE, {}));

    RecordingListener a(server_);
    clock->Advance(4001);  // 10001 ms without a byte
    EXPECT_EQ(server_.Poll(nullptr, REQUEST_ID_ALL, 0), BmServer::kPollFailed);
    EXPECT_FALSE(server_.IsConnected());
    // The gateway peer is still listening, so the next general poll reconnects.
    server_.Poll(nullptr, REQUEST_ID_ALL, 0);
    EXPECT_EQ(a.changes, (std::vector<bool>{false, true}));
}

TEST_F(ConnectedServer, HandlerThatBreaksTheLinkKeepsItsMessage) {
    RecordingListener a(server_);
    int32_t second = 0;
    a.onMessage = [&](BmMsg& message) {
        // The handler disconnects while it still holds the message. The checks below show the
        // message stays readable and the connection has no receive buffer afterwards.
        server_.Connection().Disconnect();
        message.ReadInt32(&second);  // still readable: the bytes outlive the disconnect
    };
    Bytes payload;
    Put32(payload, 1);
    Put32(payload, 2);
    ASSERT_TRUE(WriteAll(peer_, Frame(a.ListenerId(), 1, payload)));
    EXPECT_EQ(PollFor(REQUEST_ID_ALL), BmServer::kPollHandled);
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(server_.IsConnected());
    EXPECT_FALSE(server_.Connection().HasReceiveBuffer());
}

TEST_F(ConnectedServer, StatusLinesOfAReconnectGoToTheSink) {
    class Sink : public StatusSink {
    public:
        void ShowStatus(BmString text) override { lines.emplace_back(text.WideText()); }
        std::vector<std::u16string> lines;
    } sink;
    // One general poll with a sink reconnects and shows two lines: the waiting-for-ping text, then
    // the ping-from text with the loopback address and the name HOUSE set in SetUp.
    server_.Connection().Disconnect();
    server_.Poll(&sink, REQUEST_ID_ALL, 0);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], BmString(says::kWaitingForPing.text).WideText());
    EXPECT_EQ(sink.lines[1],
              BmString(Fill(says::kPingFrom, {{"address", "127.0.0.1"}, {"system", "HOUSE"}}).text.c_str())
                  .WideText());
}

TEST_F(ConnectedServer, EventReportGoesThroughTheProgramWideClient) {
    // client is static because the handler is a lambda without captures. Guard restores the
    // assertion handler and clears client when the test ends.
    static BmServer* client = nullptr;
    struct Guard {
        explicit Guard(BmServer* s) {
            client = s;
            SetAssertionHandler([](const BmString& text) { SendEventReport(client, text); });
        }
        ~Guard() {
            SetAssertionHandler(nullptr);
            client = nullptr;
        }
    } guard(&server_);
    // The expected report text is the last path segment of the file, the line number and a fixed
    // build suffix, sent as wide text with request id 0.
    ReportAssertion("..\\COMMON\\BM_COMM\\bmserver", 231, true);
    Bytes payload;
    PutWide(payload, u"bmserver(line 231: 6.9 Build 114.0 Rel)");
    EXPECT_EQ(ReadFrame(peer_), Frame(0, MSG_EVENT_REPORT, payload));

    // A narrow text is sent wide.
    EXPECT_TRUE(SendEventReport(&server_, BmString("x")));
    Bytes narrow;
    PutWide(narrow, u"x");
    EXPECT_EQ(ReadFrame(peer_), Frame(0, 9501, narrow));
}

TEST(EventReport, NothingWithoutAClient) {
    // With no client, the report cannot be sent and the call returns false.
    EXPECT_FALSE(SendEventReport(nullptr, BmString(u"lost")));
}
