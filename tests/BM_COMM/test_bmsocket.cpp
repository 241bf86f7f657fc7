/*
 * Exercises BmSocket, the client transport, against a real loopback peer: the connect handshake,
 * how Poll gathers bytes into framed messages, size limits, sending, keep-alive timing and the
 * free socket helpers. The ConnectedSocket fixture and GreetedLink both leave a socket past its
 * handshake, so the peer side reads exactly what the transport writes next. The receive side is
 * driven in a fixed order: Poll with a wait reads, Poll(-1) only reports, NextMessage points at
 * the head message and Consume removes it. Liveness tests replace the tick clock with
 * ScopedManualClock so each threshold is hit to the millisecond.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "COMMON/BM_COMM/bmmsg.h"
#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_COMM/bmsocket.h"
#include "COMMON/BM_OS/bmclock.h"
#include "tests/BM_COMM/support_comm.h"

namespace {

// The bytes every connect writes first, 17 letters plus two CR LF pairs for 21 in all, which is
// why the peer reads exactly 21 bytes before the hello frame.
const Bytes kConnectLine = {'C', 'O', 'N', 'N', 'E', 'C', 'T',  'S',  'E',  'R', 'V',
                            'E', 'R', 'H', 'O', 'S', 'T', '\r', '\n', '\r', '\n'};

// A transport connected to a peer the test holds; the handshake is already read off.
class ConnectedSocket : public ::testing::Test {
protected:
    // Fails the test if the connect line or a non-empty hello frame is missing, so every
    // ConnectedSocket test starts with nothing left unread on the peer side.
    void SetUp() override {
        ASSERT_TRUE(socket_.Connect(listener_.Address()));
        peer_ = listener_.Accept();
        ASSERT_GE(peer_, 0);
        ASSERT_EQ(ReadExactly(peer_, 21), kConnectLine);
        ASSERT_FALSE(ReadFrame(peer_).empty());  // the hello
    }
    void TearDown() override {
        if (peer_ >= 0) {
            ::close(peer_);
        }
    }

    // Polls (waiting up to 200 ms each) until something other than Received comes back.
    BmSocket::PollResult PollSettled() {
        // Each Received means bytes were taken in and another poll may finish a message; the
        // 100000-round cap keeps the loop bounded if data keeps trickling.
        BmSocket::PollResult r;
        int rounds = 0;
        do {
            r = socket_.Poll(200);
        } while (r == BmSocket::Received && ++rounds < 100000);
        return r;
    }

    LoopbackListener listener_;
    BmSocket socket_;
    // Stays -1 until Accept succeeds; tests that close the peer themselves reset it to -1 so
    // TearDown does not close the descriptor a second time.
    int peer_ = -1;
};

// Keeps each progress report as {msgId, requestId, received, declared} so a whole call can be
// compared in one expectation.
class RecordingObserver : public ReceiveObserver {
public:
    void OnReceiveProgress(uint32_t msgId, uint32_t requestId, uint32_t received,
                           uint32_t declared) override {
        calls.push_back({msgId, requestId, received, declared});
    }
    std::vector<std::vector<uint32_t>> calls;
};

}  // namespace

// A BmServer-owned connection writes the connect line and then a hello built from the server's MAC
// address and client type; the expected bytes are assembled field by field with the same helpers
// and compared in one read.
TEST(BmSocketHandshake, ConnectLineThenTheWholeHello) {
    BmServer owner;
    owner.SetMacAddress(BmString(u"00:1A:2B:3C:4D:5E"));
    owner.SetClientType(19);
    LoopbackListener listener;
    ASSERT_TRUE(owner.Connection().Connect(listener.Address()));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    Bytes payload;
    Put32(payload, 706);
    Put32(payload, 5);
    PutWide(payload, u"6.9 Build 114.0 Rel");
    Put32(payload, 16);
    // Sixteen zero bytes, preceded by their length of 16.
    payload.insert(payload.end(), 16, 0);
    Put32(payload, 19);
    PutWide(payload, u"00:1A:2B:3C:4D:5E");
    PutWide(payload, u"");
    PutWide(payload, u"");
    PutWide(payload, u"");
    Bytes expected = kConnectLine;
    // The hello goes out with request id 0 and message id 27.
    const Bytes hello = Frame(0, 27, payload);
    expected.insert(expected.end(), hello.begin(), hello.end());

    EXPECT_EQ(ReadExactly(peer, expected.size()), expected);
    // A 30 ms read that finds nothing shows the hello is the last thing written.
    EXPECT_TRUE(ReadAvailable(peer, 30).empty());  // nothing else, no terminating zero
    EXPECT_TRUE(owner.Connection().IsConnected());
    // A direct connect creates no discovery ping socket.
    EXPECT_EQ(owner.Connection().Pinger(), nullptr);
    ::close(peer);
}

// A transport on its own: the hello carries the identity it was given as data (texts 1, 3, 4, 2
// in that order), and its observer is told of each connect and disconnect.
TEST(BmSocketHandshake, IdentityAsDataAndEveryConnectionChangeIsTold) {
    struct CountingObserver final : ConnectionObserver {
        int changes = 0;
        void OnTransportChanged() override { ++changes; }
    } observer;
    HelloIdentity identity;
    identity.clientType = 7;
    const char16_t* texts[] = {u"one", u"two", u"three", u"four"};
    // Each text gets a distinct word so its position in the hello can be checked.
    for (int i = 0; i < HelloIdentity::kTexts; ++i) {
        identity.texts[i].AssignWide(texts[i]);
    }
    BmSocket socket(&observer);
    socket.SetIdentity(identity);
    identity.texts[0].AssignWide(u"changed later");  // the transport keeps its own copy
    LoopbackListener listener;
    ASSERT_TRUE(socket.Connect(listener.Address()));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // Connect itself tells the observer, before the peer has read anything.
    EXPECT_EQ(observer.changes, 1);
    ASSERT_EQ(ReadExactly(peer, 21), kConnectLine);
    const Bytes frame = ReadFrame(peer);
    Bytes tail;
    Put32(tail, 7);
    // The expected tail is client type 7 followed by the texts at indexes 0, 2, 3, 1; only the
    // frame's end is compared, since the earlier fields are covered elsewhere.
    for (const char16_t* text : {u"one", u"three", u"four", u"two"}) {
        PutWide(tail, text);
    }
    ASSERT_GE(frame.size(), tail.size());
    EXPECT_EQ(Bytes(frame.end() - static_cast<std::ptrdiff_t>(tail.size()), frame.end()), tail);
    socket.Disconnect();
    socket.Disconnect();  // already down: nothing more to tell
    // One change for the connect and one for the first Disconnect; the second Disconnect adds
    // none.
    EXPECT_EQ(observer.changes, 2);
    ::close(peer);
}

// After Connect the descriptor is close-on-exec, blocking and has Nagle's algorithm turned off,
// and a receive buffer exists until Disconnect frees it.
TEST(BmSocketHandshake, DescriptorIsCloseOnExecWithNoDelay) {
    LoopbackListener listener;
    BmSocket socket;
    ASSERT_TRUE(socket.Connect(listener.Address()));
    const int flags = ::fcntl(socket.Handle(), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(socket.Handle(), F_GETFL) & O_NONBLOCK, 0);  // blocking after connect
    int noDelay = 0;
    socklen_t size = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 1);
    EXPECT_TRUE(socket.HasReceiveBuffer());
    socket.Disconnect();
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.HasReceiveBuffer());
}

TEST(BmSocketHandshake, RefusedConnectLeavesNoSocket) {
    sockaddr_in nowhere;
    {
        // Destroying the listener releases its port, so a connect to the saved address is refused.
        LoopbackListener closedSoon;
        nowhere = closedSoon.Address();
    }
    BmSocket socket;
    EXPECT_FALSE(socket.Connect(nowhere));
    EXPECT_EQ(socket.Handle(), kInvalidSocket);
    // With no socket, Send fails and even a zero-wait Poll reports Closed.
    EXPECT_FALSE(socket.Send(4, "abcd"));
    EXPECT_EQ(socket.Poll(0), BmSocket::Closed);
}

TEST(BmSocketHandshake, AConnectNobodyAnswersEndsWithinItsBound) {
    // A listener whose backlog is full drops further connection requests unanswered.
    LoopbackListener full;
    std::vector<int> fillers;
    // Twelve non-blocking connects that nobody accepts fill the backlog, so the transport's own
    // connect gets no answer and can only end by its timeout.
    for (int i = 0; i < 12; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const sockaddr_in address = full.Address();
        ::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    BmSocket socket;
    const uint32_t start = GetTickCount();
    EXPECT_FALSE(socket.Connect(full.Address()));
    const uint32_t spent = ElapsedSince(start);
    // With the 1000 ms bound this means at least 950 ms and at most 1300 ms, leaving slack for
    // scheduling.
    EXPECT_GE(spent + 50, BmSocket::kConnectTimeoutMs);
    EXPECT_LE(spent, BmSocket::kConnectTimeoutMs + 300);
    EXPECT_EQ(BmSocket::kConnectTimeoutMs, 1000u);
    for (int fd : fillers) {
        ::close(fd);
    }
}

// The 12-byte frame (8-byte header, 4-byte payload) arrives one byte per write; each waited Poll
// takes in exactly that byte, the no-wait Poll stays Idle, and only after the twelfth byte does it
// report MessageReady.
TEST_F(ConnectedSocket, OneByteAtATime) {
    Bytes payload;
    Put32(payload, 0x01020304);
    const Bytes wire = Frame(7, 8129, payload);
    for (size_t i = 0; i < wire.size(); ++i) {
        ASSERT_EQ(socket_.Poll(-1), BmSocket::Idle) << "at byte " << i;
        ASSERT_TRUE(WriteAll(peer_, Bytes{wire[i]}));
        ASSERT_EQ(socket_.Poll(500), BmSocket::Received);
    }
    ASSERT_EQ(socket_.Poll(-1), BmSocket::MessageReady);
    uint32_t available = 0;
    uint8_t* message = socket_.NextMessage(&available);
    EXPECT_EQ(available, wire.size());
    EXPECT_EQ(Bytes(message, message + wire.size()), wire);
    // Consuming the only message brings both the parse position and the fill level back to zero.
    socket_.Consume(message, static_cast<uint32_t>(wire.size()));
    EXPECT_EQ(socket_.ParsePos(), 0u);
    EXPECT_EQ(socket_.FillLevel(), 0u);
}

// Three frames with 4-byte payloads and one with none arrive in a single write and are taken out
// in order; after each Consume the next message starts at position 0, so ParsePos stays 0
// throughout.
TEST_F(ConnectedSocket, SeveralMessagesInOneRead) {
    Bytes all;
    for (uint16_t id = 1; id <= 3; ++id) {
        Bytes payload;
        Put32(payload, id * 100u);
        const Bytes one = Frame(id, 50, payload);
        all.insert(all.end(), one.begin(), one.end());
    }
    const Bytes empty = Frame(4, 51, {});
    all.insert(all.end(), empty.begin(), empty.end());
    ASSERT_TRUE(WriteAll(peer_, all));
    ASSERT_EQ(PollSettled(), BmSocket::MessageReady);
    for (uint16_t id = 1; id <= 4; ++id) {
        ASSERT_EQ(socket_.Poll(-1), BmSocket::MessageReady);
        uint8_t* message = socket_.NextMessage();
        BmMsg record;
        // Wrap reads the header at the buffer's start to learn the message's wire size, which is
        // then what Consume removes.
        ASSERT_TRUE(record.Wrap(message, socket_.FillLevel()));
        EXPECT_EQ(record.RequestId(), id);
        socket_.Consume(message, record.WireSize());
        EXPECT_EQ(socket_.ParsePos(), 0u);
    }
    EXPECT_EQ(socket_.FillLevel(), 0u);
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Idle);
}

// A 16-byte frame arrives as 7, 3 and 6 bytes: 7 is one short of the 8-byte header, while 10
// completes the header but holds only 2 of the 8 payload bytes, so neither stage reports a
// message.
TEST_F(ConnectedSocket, HeaderSplitAcrossReadsAndSevenBytesLeftUnread) {
    const Bytes wire = Frame(2, 60, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(WriteAll(peer_, Bytes(wire.begin(), wire.begin() + 7)));
    ASSERT_EQ(socket_.Poll(500), BmSocket::Received);
    EXPECT_EQ(socket_.FillLevel(), 7u);
    // Seven bytes are not a header: they are left alone and more is read.
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Idle);
    EXPECT_EQ(socket_.Poll(20), BmSocket::Idle);
    ASSERT_TRUE(WriteAll(peer_, Bytes(wire.begin() + 7, wire.begin() + 10)));
    ASSERT_EQ(socket_.Poll(500), BmSocket::Received);
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Idle);  // header complete, payload not
    ASSERT_TRUE(WriteAll(peer_, Bytes(wire.begin() + 10, wire.end())));
    EXPECT_EQ(PollSettled(), BmSocket::MessageReady);
}

// The peer's frame waits in the kernel, yet Poll(-1) neither reads it nor reports it.
TEST_F(ConnectedSocket, PollWithoutWaitNeverReads) {
    ASSERT_TRUE(WriteAll(peer_, Frame(1, 1, {})));
    ASSERT_TRUE(WaitReadable(socket_.Handle(), 500));
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Idle);
    EXPECT_EQ(socket_.FillLevel(), 0u);
}

// A 999991-byte payload plus the 8-byte header makes 999999 bytes, written from a second thread
// since the kernel buffers cannot hold it all at once; the transport keeps the link up and waits
// for all of it.
TEST_F(ConnectedSocket, LargestAcceptedMessageIsWaitedFor) {
    Bytes wire = Frame(3, 70, Bytes(999991, 0x5A));
    ASSERT_EQ(wire.size(), 999999u);
    std::thread writer([&] { WriteAll(peer_, wire); });
    const BmSocket::PollResult result = PollSettled();
    writer.join();
    ASSERT_EQ(result, BmSocket::MessageReady);
    EXPECT_TRUE(socket_.IsConnected());
    uint8_t* message = socket_.NextMessage();
    // The message's last byte, at offset 999998.
    EXPECT_EQ(message[999998], 0x5A);
    socket_.Consume(message, 999999);
    EXPECT_EQ(socket_.FillLevel(), 0u);
}

// Only a header is sent, with bytes 4 to 6 of its length field overwritten; once it is read, the
// no-wait Poll refuses the declared size, closes the link and frees the buffer.
TEST_F(ConnectedSocket, DeclaringTheWholeBufferClosesTheLink) {
    Bytes header = Frame(3, 70, {});
    header[4] = 0xF8;  // 999992 = 0x000F4238
    header[5] = 0x42;
    header[6] = 0x0F;
    ASSERT_TRUE(WriteAll(peer_, header));
    ASSERT_EQ(socket_.Poll(500), BmSocket::Received);
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Closed);
    EXPECT_FALSE(socket_.IsConnected());
    EXPECT_FALSE(socket_.HasReceiveBuffer());
}

// All four length bytes set to 0xFF: Closed shows the size is refused rather than added to the
// header size and wrapped past 32 bits to a small total.
TEST_F(ConnectedSocket, HugeDeclaredLengthCannotWrapAround) {
    Bytes header = Frame(3, 70, {});
    header[4] = header[5] = header[6] = header[7] = 0xFF;
    ASSERT_TRUE(WriteAll(peer_, header));
    ASSERT_EQ(socket_.Poll(500), BmSocket::Received);
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Closed);
}

// End of stream seen by a waited Poll closes the link, frees the buffer and resets the fill level.
TEST_F(ConnectedSocket, PeerClosingEndsTheLink) {
    ::close(peer_);
    peer_ = -1;
    EXPECT_EQ(socket_.Poll(500), BmSocket::Closed);
    EXPECT_FALSE(socket_.IsConnected());
    EXPECT_FALSE(socket_.HasReceiveBuffer());
    EXPECT_EQ(socket_.FillLevel(), 0u);
}

// Writes to a closed peer may succeed at first, so up to five keep-alive frames are tried; the
// test process must survive the failing write, so it must raise no SIGPIPE.
TEST_F(ConnectedSocket, SendToAClosedPeerFailsWithoutSignal) {
    ::close(peer_);
    peer_ = -1;
    const Bytes keepAlive = Frame(0, 16, {});
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
        ok = socket_.Send(static_cast<uint32_t>(keepAlive.size()), keepAlive.data());
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(socket_.IsConnected());
}

// 12 of the 24 bytes arrive, the 8-byte header and 4 of 16 payload bytes, so the no-wait Poll
// reports message id 8131, request id 9, 4 received and 16 declared, exactly once.
TEST_F(ConnectedSocket, ObserverSeesTheArrivingMessage) {
    RecordingObserver observer;
    socket_.SetReceiveObserver(&observer);
    const Bytes wire = Frame(9, 8131, Bytes(16, 1));
    ASSERT_TRUE(WriteAll(peer_, Bytes(wire.begin(), wire.begin() + 12)));
    ASSERT_EQ(socket_.Poll(500), BmSocket::Received);
    EXPECT_EQ(socket_.Poll(-1), BmSocket::Idle);
    ASSERT_EQ(observer.calls.size(), 1u);
    EXPECT_EQ(observer.calls[0], (std::vector<uint32_t>{8131, 9, 4, 16}));
    // Detached before the local observer goes out of scope.
    socket_.SetReceiveObserver(nullptr);
}

// A reader thread with a 5000 ms limit drains the peer while Send is still writing, so partial
// writes are followed by more until all 8 MiB arrive intact.
TEST_F(ConnectedSocket, LargeSendIsCompletedAcrossPartialWrites) {
    // Far more than the kernel buffers hold: the send must continue as the peer drains it.
    Bytes big(8 * 1024 * 1024);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7);
    }
    Bytes got;
    std::thread reader([&] { got = ReadExactly(peer_, big.size(), 5000); });
    EXPECT_TRUE(socket_.Send(static_cast<uint32_t>(big.size()), big.data()));
    reader.join();
    EXPECT_TRUE(got == big);
    EXPECT_TRUE(socket_.IsConnected());
}

// A frame already waits in the kernel when Send runs; Send takes those 8 bytes into the receive
// buffer as well, so the next no-wait Poll reports the message without reading, and the sent frame
// still reaches the peer unchanged.
TEST_F(ConnectedSocket, SendAlsoTakesInPendingBytes) {
    const Bytes wire = Frame(1, 1, {});
    ASSERT_TRUE(WriteAll(peer_, wire));
    ASSERT_TRUE(WaitReadable(socket_.Handle(), 500));
    ASSERT_TRUE(socket_.Send(static_cast<uint32_t>(wire.size()), wire.data()));
    EXPECT_EQ(socket_.FillLevel(), 8u);
    EXPECT_EQ(socket_.Poll(-1), BmSocket::MessageReady);
    EXPECT_EQ(ReadExactly(peer_, 8), wire);
}

// A socket connected to a loopback peer that has read its connect line and hello.
struct GreetedLink {
    // A failed connect or accept leaves peer at -1 instead of failing, so each test checks it
    // before use.
    GreetedLink() {
        if (socket.Connect(listener.Address())) {
            peer = listener.Accept();
            // The connect line and the hello are read off and discarded.
            ReadExactly(peer, 21);
            ReadFrame(peer);
        }
    }
    ~GreetedLink() {
        if (peer >= 0) {
            ::close(peer);
        }
    }
    LoopbackListener listener;
    BmSocket socket;
    int peer = -1;
};

// From tick 1000: more than 5000 ms of silence sends a keep-alive (request 0, message 16), and
// after one has been sent the next needs more than 2000 ms; CheckLiveness returns false throughout
// since the link is not dead.
TEST(BmSocketLiveness, KeepAliveAfterSilenceAndQuietSending) {
    ScopedManualClock clock(1000);
    GreetedLink link;
    ASSERT_GE(link.peer, 0);
    BmSocket& socket = link.socket;
    const int peer = link.peer;

    clock->Advance(5000);  // exactly 5000: not more
    EXPECT_FALSE(socket.CheckLiveness());
    EXPECT_TRUE(ReadAvailable(peer, 20).empty());
    clock->Advance(1);
    EXPECT_FALSE(socket.CheckLiveness());
    EXPECT_EQ(ReadFrame(peer), Frame(0, 16, {}));

    // Just sent: silence alone does not send another one until 2000 ms have passed.
    clock->Advance(2000);
    EXPECT_FALSE(socket.CheckLiveness());
    EXPECT_TRUE(ReadAvailable(peer, 20).empty());
    clock->Advance(1);
    EXPECT_FALSE(socket.CheckLiveness());
    EXPECT_EQ(ReadFrame(peer), Frame(0, 16, {}));
}

// Starting 4096 ticks below the 32-bit limit, the first advance of 10000 wraps the counter, so
// every elapsed time here spans the wrap.
TEST(BmSocketLiveness, SilenceBeyondTenSecondsIsADeadLinkUnlessBytesArrive) {
    ScopedManualClock clock(0xFFFFF000u);  // the tick counter wraps during the test
    GreetedLink link;
    ASSERT_GE(link.peer, 0);
    BmSocket& socket = link.socket;
    const int peer = link.peer;

    // Past the 5000 ms keep-alive threshold, so a keep-alive goes out even though the link is not
    // yet counted dead.
    clock->Advance(10000);
    EXPECT_FALSE(socket.CheckLiveness());  // 10000 is not more than 10000 (one less on wrap)
    ReadFrame(peer);                       // the keep-alive it sent
    clock->Advance(2);
    // One byte makes the socket readable, which CheckLiveness takes as a sign of life.
    ASSERT_TRUE(WriteAll(peer, Bytes{0}));
    ASSERT_TRUE(WaitReadable(socket.Handle(), 500));
    EXPECT_FALSE(socket.CheckLiveness());  // readable within 25 ms: alive, clock restarts
    EXPECT_EQ(socket.LastReceiveTick(), clock->Now());

    // After the byte is taken in, 10001 ms with nothing new makes CheckLiveness report a dead
    // link.
    ASSERT_EQ(socket.Poll(100), BmSocket::Received);  // the byte is taken in
    clock->Advance(10001);
    EXPECT_TRUE(socket.CheckLiveness());
    EXPECT_EQ(ReadFrame(peer), Frame(0, 16, {}));  // the keep-alive still went out first
}

// MakeIPv4Address stores the octets in network order, so octet 0 is the first dotted part, and
// AddressText renders them back as dotted text.
TEST(BmSocketFunctions, AddressesAndWaits) {
    sockaddr_in address;
    MakeIPv4Address(&address, 10, 0, 0, 5, 8016);
    EXPECT_EQ(address.sin_family, AF_INET);
    const auto* octets = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
    EXPECT_EQ(octets[0], 10);
    EXPECT_EQ(octets[3], 5);
    EXPECT_EQ(ntohs(address.sin_port), 8016);
    BmString text = AddressText(address);
    EXPECT_TRUE(text.Equals(BmString(u"10.0.0.5")));

    // An invalid descriptor makes both waits return false without waiting.
    EXPECT_FALSE(WaitReadable(-1, 0));
    EXPECT_FALSE(WaitWritable(-1, 0));
    int pair[2];
    // Created non-blocking so SetBlocking has a flag to clear.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    EXPECT_FALSE(WaitReadable(pair[0], 10));
    EXPECT_TRUE(WaitWritable(pair[0], 1500));  // waits above one second are valid too
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_TRUE(WaitReadable(pair[0], 1500));
    EXPECT_TRUE(SetBlocking(pair[0]));
    EXPECT_EQ(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    CloseSocket(pair[0]);
    ::close(pair[1]);
}
