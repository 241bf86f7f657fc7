/*
 * Tests a version query against a scripted gateway peer. Each test builds a connected client
 * session, a peer whose handler answers every frame it receives, and a BmQuery that sends a
 * request and then polls for the reply. The tests pin down which reply counts: its request id must
 * be the query's listener id, and its message id must be one above the request's, wrapping 0xFFFF
 * to 0. They also check the time limit, measured on a manual clock, and that the query is no
 * longer registered with the client once it has ended. Frames are read by offset: request id in
 * bytes 0-1, message id in bytes 2-3, both little-endian.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "COMMON/BM_COMM/BMQuery.h"
#include "COMMON/BM_OS/bmclock.h"
#include "tests/BM_COMM/support_comm.h"

namespace {

// The frame must hold at least two bytes; bytes 0 and 1 are combined low byte first.
uint16_t RequestIdOf(const Bytes& frame) {
    return static_cast<uint16_t>(frame[0] | (frame[1] << 8));
}

// Bytes 2 and 3, low byte first; the cast keeps the result within 16 bits.
uint16_t MsgIdOf(const Bytes& frame) {
    return static_cast<uint16_t>(frame[2] | (frame[3] << 8));
}

// The caller owns the returned message and holds it in a unique_ptr. Its three int32 values are
// the payload that the wire check in the reply test expects as 2, 19, 1.
BmMsg* VersionRequest() {
    auto* request = new BmMsg(REQUEST_ID_NONE, MSG_VERSION_REQUEST);
    request->AppendInt32(2);   // screen class
    request->AppendInt32(19);  // client type
    request->AppendInt32(1);   // dev mode
    return request;
}

// Answers each request with `msgIdDelta` added to its message id and a narrow version text.
ScriptedPeer::Handler Answer(int msgIdDelta, const char* version = "1.2.3.4") {
    // The request id is echoed so the reply is routed back to the query. The message id is shifted
    // by msgIdDelta in 16-bit arithmetic: a delta of 1 gives the id the query waits for, and 2
    // gives one it must reject.
    return [msgIdDelta, version](int fd, const Bytes& frame) {
        Bytes payload;
        PutNarrow(payload, version);
        WriteAll(fd, Frame(RequestIdOf(frame), static_cast<uint16_t>(MsgIdOf(frame) + msgIdDelta), payload));
    };
}

// A version query on a connected client whose gateway answers as `handler` says.
struct AnsweredQuery {
    // Members are built in declaration order, so session exists before peer takes its peer end and
    // before query takes its client. The structured bindings in the tests also follow this order.
    explicit AnsweredQuery(ScriptedPeer::Handler handler) : peer(session.peer, std::move(handler)) {}
    GatewaySession session;
    ScriptedPeer peer;
    BmQuery query{session.client};
    std::unique_ptr<BmMsg> request{VersionRequest()};
};

}  // namespace

TEST(BmQueryTest, WithoutConnectionNothingIsSent) {
    BmServer client;
    BmQuery query(client);
    std::unique_ptr<BmMsg> request(VersionRequest());
    BmMsg* reply = nullptr;
    // With no connection, Run fails before registering the query, and there is no pending request
    // for WaitForReply to finish.
    EXPECT_FALSE(query.Run(&reply, request.get()));
    EXPECT_EQ(reply, nullptr);
    EXPECT_FALSE(client.IsRegistered(&query));
    EXPECT_FALSE(query.WaitForReply(&reply));  // nothing was sent
}

TEST(BmQueryTest, ReplyWithTheNextMessageIdCompletesTheQuery) {
    AnsweredQuery answered(Answer(1));
    auto& [session, peer, query, request] = answered;
    ASSERT_TRUE(session.Ok());
    BmMsg* reply = nullptr;
    ASSERT_TRUE(query.Run(&reply, request.get()));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->MsgId(), MSG_VERSION_REPLY);
    // The peer echoed the request id it received, so this shows the query stamped its own listener
    // id into the request.
    EXPECT_EQ(reply->RequestId(), query.ListenerId());
    EXPECT_TRUE(reply->OwnsBuffer());
    EXPECT_EQ(reply->Cursor(), 0u);
    BmString version;
    ASSERT_TRUE(reply->ReadString(version));
    EXPECT_STREQ(version.NarrowText(), "1.2.3.4");
    EXPECT_FALSE(session.client.IsRegistered(&query));

    // The request on the wire, with the query's id stamped in.
    Bytes payload;
    // Put32 writes each of the three ints from VersionRequest as 4 bytes, giving the 12-byte
    // payload of the expected frame.
    Put32(payload, 2);
    Put32(payload, 19);
    Put32(payload, 1);
    ASSERT_EQ(peer.Frames().size(), 1u);
    EXPECT_EQ(peer.Frames()[0], Frame(query.ListenerId(), 8128, payload));
}

TEST(BmQueryTest, ReplyWithAnotherMessageIdFails) {
    AnsweredQuery answered(Answer(2));
    auto& [session, peer, query, request] = answered;
    ASSERT_TRUE(session.Ok());
    BmMsg* reply = nullptr;
    EXPECT_FALSE(query.Run(&reply, request.get()));
    EXPECT_EQ(reply, nullptr);
}

// Answer(1) adds 1 to 0xFFFF, and the uint16_t cast wraps it to 0. The query must expect that same
// 0.
TEST(BmQueryTest, MessageId0xFFFFExpectsZero) {
    GatewaySession session;
    ASSERT_TRUE(session.Ok());
    ScriptedPeer peer(session.peer, Answer(1));
    BmQuery query(session.client);
    BmMsg request(0, 0xFFFF);
    BmMsg* reply = nullptr;
    ASSERT_TRUE(query.Run(&reply, &request));
    EXPECT_EQ(query.ExpectedMsgId(), 0);
    EXPECT_EQ(reply->MsgId(), 0);
}

// The peer answers with REQUEST_ID_ALL, which no query accepts as its reply. The wait therefore
// lasts the full 30 s of manual time and then unregisters the query.
TEST(BmQueryTest, BroadcastNeverCompletesAndTheWaitTimesOut) {
    GatewaySession session;
    ASSERT_TRUE(session.Ok());
    ScriptedPeer peer(session.peer, [](int fd, const Bytes&) {
        Bytes payload;
        PutNarrow(payload, "9.9.9.9");
        WriteAll(fd, Frame(REQUEST_ID_ALL, MSG_VERSION_REPLY, payload));
    });
    ScopedManualClock clock(0);
    clock->SetAutoAdvance(4000);  // each tick read moves the clock: 30 s pass in a few polls
    BmQuery query(session.client);
    std::unique_ptr<BmMsg> request(VersionRequest());
    BmMsg* reply = nullptr;
    EXPECT_FALSE(query.Run(&reply, request.get()));
    EXPECT_GE(clock->Now(), 30000u);
    EXPECT_FALSE(session.client.IsRegistered(&query));

    // Even handed to the query directly, a broadcast is not its reply.
    ASSERT_TRUE(query.SendRequest(request.get()));
    // An empty-payload broadcast wrapped in place, so the test can call OnMessage without going
    // through the transport.
    Bytes wire = Frame(REQUEST_ID_ALL, MSG_VERSION_REPLY, {});
    BmMsg broadcast;
    broadcast.Wrap(wire.data(), static_cast<uint32_t>(wire.size()));
    query.OnMessage(broadcast);
    EXPECT_TRUE(query.IsWaiting());
}

TEST(BmQueryTest, ATricklingReplyHoldsNoPollAndTheQueryEndsAtItsLimit) {
    GatewaySession session;
    ASSERT_TRUE(session.Ok());
    std::atomic<bool> done{false};
    // Declares a 900000-byte reply and sends one byte of it every 2 ms, for at most 3 s.
    ScriptedPeer peer(session.peer, [&done](int fd, const Bytes& frame) {
        Bytes header = Frame(RequestIdOf(frame), static_cast<uint16_t>(MsgIdOf(frame) + 1), {});
        // The length field spans bytes 4 to 6, low byte first: 0x0DBBA0 is 900000.
        header[4] = 0xA0, header[5] = 0xBB, header[6] = 0x0D;  // 900000
        WriteAll(fd, header);
        // 1500 writes 2 ms apart last about 3 s. The done flag stops them once the test has
        // finished its checks.
        for (int i = 0; i < 1500 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            WriteAll(fd, Bytes{0});
        }
    });
    BmQuery query(session.client);
    std::unique_ptr<BmMsg> request(VersionRequest());
    ASSERT_TRUE(query.SendRequest(request.get()));
    ASSERT_TRUE(WaitReadable(session.client.Connection().Handle(), 1000));
    const auto start = std::chrono::steady_clock::now();
    // A single poll with 50 ms allowed must come back idle well under 500 ms, even though a
    // declared body is still arriving.
    EXPECT_EQ(session.client.Poll(nullptr, REQUEST_ID_ALL, 50), BmServer::kPollIdle);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    {
        // Every clock read adds 100 ms. The query ends on its 30 s manual-time limit while real
        // time stays under 2 s.
        ScopedManualClock clock(0);
        clock->SetAutoAdvance(100);
        EXPECT_FALSE(query.WaitForReply(nullptr));
        EXPECT_GE(clock->Now(), 30000u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    done = true;
}

// With a zero timeout the query fails before any poll. The gateway's answer is readable on the
// socket, but the receive buffer stays empty.
TEST(BmQueryTest, ZeroTimeoutFailsBeforeTheFirstPoll) {
    AnsweredQuery answered(Answer(1));
    auto& [session, peer, query, request] = answered;
    ASSERT_TRUE(session.Ok());
    query.SetTimeout(0);
    EXPECT_FALSE(query.Run(nullptr, request.get()));
    ASSERT_TRUE(WaitReadable(session.client.Connection().Handle(), 1000));
    EXPECT_EQ(session.client.Connection().FillLevel(), 0u);  // the answer was never read
}

TEST(BmQueryTest, ReplyAfterTheTimeRanOutDoesNotCount) {
    AnsweredQuery answered(Answer(1));
    auto& [session, peer, query, request] = answered;
    ASSERT_TRUE(session.Ok());
    ASSERT_TRUE(query.SendRequest(request.get()));
    ASSERT_TRUE(WaitReadable(session.client.Connection().Handle(), 1000));
    ScopedManualClock clock(0);
    // Each clock read moves time on by 1000 ms.
    clock->SetAutoAdvance(1000);
    query.SetTimeout(2000);  // the first check passes; the poll that delivers uses up the rest
    BmMsg* reply = nullptr;
    EXPECT_FALSE(query.WaitForReply(&reply));
    // The reply was taken off the link, so the query is no longer waiting. It arrived after the
    // limit, though, so nothing is handed back.
    EXPECT_FALSE(query.IsWaiting());  // it did arrive
    EXPECT_EQ(reply, nullptr);
}

TEST(BmQueryTest, GatewayClosingEndsTheWaitAtOnce) {
    GatewaySession session;
    ASSERT_TRUE(session.Ok());
    ScopedManualClock clock(0);  // time stands still: only the closed link can end the wait
    BmQuery query(session.client);
    std::unique_ptr<BmMsg> request(VersionRequest());
    ASSERT_TRUE(query.SendRequest(request.get()));
    // The peer closes after the request is out. The wait must end because the link closed, without
    // the clock moving from 0.
    session.ClosePeer();
    EXPECT_FALSE(query.WaitForReply(nullptr));
    EXPECT_FALSE(session.client.IsConnected());
    EXPECT_EQ(clock->Now(), 0u);
}

TEST(BmQueryTest, SecondRunReplacesTheReply) {
    GatewaySession session;
    ASSERT_TRUE(session.Ok());
    int answers = 0;
    // The counter gives the first answer "first" and every later one "second", so the test can
    // tell which reply reply points to.
    ScriptedPeer peer(session.peer, [&answers](int fd, const Bytes& frame) {
        Bytes payload;
        PutNarrow(payload, ++answers == 1 ? "first" : "second");
        WriteAll(fd, Frame(RequestIdOf(frame), MsgIdOf(frame) + 1, payload));
    });
    BmQuery query(session.client);
    std::unique_ptr<BmMsg> request(VersionRequest());
    BmMsg* reply = nullptr;
    // The second Run writes its own reply into the same pointer, replacing the first one.
    ASSERT_TRUE(query.Run(&reply, request.get()));
    ASSERT_TRUE(query.Run(&reply, request.get()));
    BmString text;
    ASSERT_TRUE(reply->ReadString(text));
    EXPECT_STREQ(text.NarrowText(), "second");
}
