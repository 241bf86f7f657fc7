// The gateway peer seen from outside: its ping replies and TCP answers are checked byte by byte
// with hand-written expectations, never with the client library's encoder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::string;

// Little-endian 16-bit field: U16(8016) gives the bytes 0x50 0x1F.
Bytes U16(uint16_t v) {
    return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
Bytes U32(uint32_t v) {
    return Bytes{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                 static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
// Eight-byte message header: request id, message id, then the payload length, which excludes the
// header itself. For example, Header(5, 8129, 20) comes before a 20-byte payload.
Bytes Header(uint16_t rid, uint16_t id, uint32_t len) {
    return U16(rid) + U16(id) + U32(len);
}
// Wide string item of ASCII text.
Bytes WideItem(const std::string& ascii) {
    // The length word holds the byte count of the UTF-16 text with the top bit set. Each ASCII
    // character becomes that character followed by a zero byte.
    Bytes out = U32(static_cast<uint32_t>(ascii.size() * 2) | 0x80000000u);
    for (char c : ascii) {
        out += Bytes{c, '\0'};
    }
    out.append((4 - out.size() % 4) % 4, '\0');
    return out;
}

// It is sent first on each connection. The peer logs CONNECT_LINE ok for it and closes on a line
// ending in bare LF characters.
const Bytes kConnectLine = "CONNECTSERVERHOST\r\n\r\n";
// The peer answers only this exact datagram; one that is a byte longer or has a different last
// byte is only logged.
const Bytes kPing("\x01\0\0\0\0\0\0\0", 8);

// A plain TCP client of the peer.
class RawClient {
public:
    // A failed connect is kept in connected_ rather than asserted, so tests check Connected()
    // themselves.
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { close(fd_); }
    bool Connected() const { return connected_; }
    bool Send(const Bytes& b) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of SIGPIPE ending
        // the test. A partial send also counts as failure.
        return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // Up to `n` bytes, collected until `timeoutMs` pass without any.
    Bytes Receive(size_t n, int timeoutMs = 2000) {
        Bytes out;
        char buf[65536];
        // The timeout applies per wait, so the loop stops after timeoutMs of silence, at n bytes,
        // or at end of stream. The result can therefore be shorter than n.
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) {
                break;
            }
            // It never asks for more than is still missing, so bytes past the n-th stay queued for
            // the next call.
            const ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                // An error and an orderly close both count as end of stream for SeesEof.
                eof_ = true;
                break;
            }
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    // Whatever arrives within `ms`.
    Bytes ReceiveFor(int ms) {
        Bytes out;
        char buf[4096];
        // Unlike Receive, one deadline bounds the whole collection, however the bytes arrive.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return out;
            }
            const ssize_t got = recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) {
                return out;
            }
            out.append(buf, static_cast<size_t>(got));
        }
    }
    // True when the peer has closed (after reading and dropping whatever precedes the end).
    bool SeesEof(int timeoutMs = 2000) {
        // SIZE_MAX is never reached, so this drains until the close or until timeoutMs pass
        // without data. The drained bytes are dropped.
        Receive(SIZE_MAX, timeoutMs);
        return eof_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
};

class UdpProbe {
public:
    UdpProbe() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // This option is needed to send to a broadcast address such as 127.255.255.255.
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
    ~UdpProbe() { close(fd_); }
    void SendTo(const char* address, int port, const Bytes& b) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The datagrams that arrive until `timeoutMs` pass without one.
    std::vector<Bytes> Collect(int timeoutMs = 300) {
        std::vector<Bytes> out;
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        // Each datagram becomes one entry, cut at 4096 bytes. The loop ends only after timeoutMs
        // pass without a datagram, so a call takes at least that long.
        while (poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0) {
                break;
            }
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
};

// Each test gets its own free UDP discovery port, so the peers of one test share it and answer the
// same broadcast without hearing other tests' pings.
class GatewaySimTest : public ::testing::Test {
protected:
    void SetUp() override {
        discoveryPort_ = FreeUdpPort();
        ASSERT_GT(discoveryPort_, 0);
    }
    // Starts a peer on the test's discovery port with `args`; returns its TCP port.
    int StartPeer(PeerProcess& peer, std::vector<std::string> args) {
        // Each peer gets the fixture's discovery port and a life limit of 60 seconds.
        args.insert(args.end(), {"--discovery-port", std::to_string(discoveryPort_), "--max-seconds", "60"});
        // These checks are non-fatal because gtest's fatal assertions only work in functions that
        // return void.
        EXPECT_TRUE(peer.Start(GATEWAY_SIM_BIN, args));
        const int port = peer.ListenPort();
        EXPECT_GT(port, 0) << peer.Transcript();
        return port;
    }
    int StartPeer(std::vector<std::string> args) { return StartPeer(peer_, std::move(args)); }
    // Connects with the connect line and waits until the peer has taken it.
    void Open(RawClient& c) {
        ASSERT_TRUE(c.Connected());
        // The count taken before sending makes the wait match this connection's line, not an
        // earlier client's.
        const size_t before = peer_.LineCount();
        ASSERT_TRUE(c.Send(kConnectLine));
        ASSERT_TRUE(peer_.WaitForLine("CONNECT_LINE ok", 2000, before)) << peer_.Transcript();
    }
    std::string WriteFile(const std::string& name, const Bytes& content) {
        const std::string path = dir_.File(name);
        // Opening the file truncates it, so writing the same name again replaces its content,
        // which the version-file test relies on.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The payload is three 32-bit words, 12 bytes.
    static Bytes VersionRequest(uint16_t rid) { return Header(rid, 8128, 12) + U32(3) + U32(2) + U32(0); }
    static Bytes DownloadRequest(uint16_t rid) {
        // The payload is four words, 16 bytes, which the peer logs as screen, client, c706 and
        // dev.
        return Header(rid, 8130, 16) + U32(3) + U32(2) + U32(706) + U32(0);
    }

    int discoveryPort_ = -1;
    PeerProcess peer_;
    ScratchDir dir_;
};

TEST(GatewaySimCommandLine, HelpAndBadOptions) {
    // Every tool answers --help with its usage on stdout and exit code 0.
    const std::pair<const char*, const char*> tools[] = {{GATEWAY_SIM_BIN, "Usage: gateway-sim"},
                                                         {DEMO_APP_BIN, "usage: demo-app"},
                                                         {STAMP_VERSION_BIN, "usage: stamp-version"},
                                                         {QUILLON_SIGN_BIN, "usage: quillon-sign"}};
    // Each tool must exit with status 0 within five seconds and print its usage line.
    for (const auto& [program, usage] : tools) {
        PeerProcess help;
        ASSERT_TRUE(help.Start(program, {"--help"}));
        const auto status = help.WaitExit(5000);
        ASSERT_TRUE(status.has_value()) << program;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program;
        EXPECT_TRUE(help.WaitForLine(usage, 1000)) << program;
    }

    // Each bad option or value must make the peer exit with status 2; the first word names the
    // case in a failure.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--no-such-option"},
                                         {"--port", "70000"},
                                         {"--piece-size", "0"},
                                         {"--gateway", "A,x"},
                                         {"--trickle", "0"},
                                         {"--break-every", "slow"},
                                         {"--burst", "12"}}) {
        PeerProcess p;
        ASSERT_TRUE(p.Start(GATEWAY_SIM_BIN, bad));
        const auto s = p.WaitExit(5000);
        ASSERT_TRUE(s.has_value()) << bad[0];
        EXPECT_TRUE(WIFEXITED(*s) && WEXITSTATUS(*s) == 2) << bad[0];
    }
}

TEST_F(GatewaySimTest, EveryGatewayAnswersTheBroadcastPingWithItsOwnReply) {
    // The third name has 30 characters, two more than the 28-byte name field.
    const int port = StartPeer({"--gateway", "HOUSE", "--gateway", "GARAGE,3,0x10,8016", "--gateway",
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123,8"});
    UdpProbe probe;
    probe.SendTo("127.255.255.255", discoveryPort_, kPing);
    const std::vector<Bytes> replies = probe.Collect();
    ASSERT_EQ(replies.size(), 3u);
    const Bytes loopback("\x7f\0\0\x01", 4);
    // A 40-byte reply: the word 2, the IPv4 address, the TCP port, the bytes 1 and 0 when nothing
    // else is given, and the name zero-filled to 28 bytes.
    EXPECT_EQ(replies[0], U32(2) + loopback + U16(static_cast<uint16_t>(port)) + Bytes("\x01\x00", 2) +
                              "HOUSE" + Bytes(23, '\0'));
    // The given fields replace the defaults: port 8016 as 0x50 0x1F, then the bytes 3 and 0x10.
    EXPECT_EQ(replies[1], U32(2) + loopback + Bytes("\x50\x1f\x03\x10", 4) + "GARAGE" + Bytes(22, '\0'));
    // A name that fills the field is cut at 28 bytes and has no terminator.
    EXPECT_EQ(replies[2].size(), 40u);
    EXPECT_EQ(replies[2].substr(10, 2), Bytes("\x08\x00", 2));
    EXPECT_EQ(replies[2].substr(12), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01");
    EXPECT_TRUE(peer_.WaitForLine("PING from 127.0.0.1:", 1000));

    // Anything but the exact ping is only recorded.
    probe.SendTo("127.0.0.1", discoveryPort_, Bytes("\x01\0\0\0\0\0\0\x01", 8));
    probe.SendTo("127.0.0.1", discoveryPort_, kPing + "x");
    EXPECT_TRUE(probe.Collect(200).empty());
    EXPECT_TRUE(peer_.WaitForLine("DATAGRAM from 127.0.0.1:", 1000));
    // Both odd datagrams are logged and neither is answered.
    EXPECT_EQ(peer_.CountLines("DATAGRAM"), 2u);
}

TEST_F(GatewaySimTest, PeersShareTheDiscoveryPortAndReplyLengthIsAFaultSwitch) {
    PeerProcess second;
    StartPeer({"--name", "ONE"});
    // This peer announces a different address and sends one byte more than the 40-byte reply.
    StartPeer(second, {"--name", "TWO", "--announce-address", "127.0.0.9", "--reply-bytes", "41"});
    UdpProbe probe;
    probe.SendTo("127.255.255.255", discoveryPort_, kPing);
    std::vector<Bytes> replies = probe.Collect();
    ASSERT_EQ(replies.size(), 2u);
    // The two processes can reply in either order, so the replies are ordered by length before the
    // checks.
    if (replies[0].size() != 40) {
        std::swap(replies[0], replies[1]);
    }
    EXPECT_EQ(replies[0].size(), 40u);
    // The name field starts at offset 12; the zero byte after the name is checked too.
    EXPECT_EQ(replies[0].substr(12, 4), Bytes("ONE\0", 4));
    ASSERT_EQ(replies[1].size(), 41u);
    EXPECT_EQ(replies[1].substr(4, 4), Bytes("\x7f\0\0\x09", 4));
    EXPECT_EQ(replies[1].substr(12, 4), Bytes("TWO\0", 4));
}

TEST_F(GatewaySimTest, RecordsTheHandshakeAndAnswersTheVersionRequest) {
    const int port = StartPeer({"--version", "6.1.0.22", "--idle-ms", "0"});
    RawClient c(port);
    Open(c);
    // U32(3) is the byte count of the narrow text ab" that follows, before its zero byte.
    // WideItem("") is only its length word.
    const Bytes hello = U32(706) + U32(5) + WideItem("6.9 Build 114.0 Rel") + U32(16) + Bytes(16, '\0') +
                        U32(19) + WideItem("00:1A:2B:3C:4D:5E") + WideItem("") + WideItem("") + U32(3) +
                        "ab\"" + Bytes(1, '\0');
    ASSERT_TRUE(c.Send(Header(0, 27, static_cast<uint32_t>(hello.size())) + hello));
    const auto line = peer_.WaitForLine("HELLO ", 2000);
    ASSERT_TRUE(line) << peer_.Transcript();
    // The peer logs wide items in quotes, the 16 zero bytes as hex, and the narrow item with an n
    // prefix and its quote escaped.
    EXPECT_EQ(*line,
              "HELLO 706 5 \"6.9 Build 114.0 Rel\" 16 00000000000000000000000000000000 19 "
              "\"00:1A:2B:3C:4D:5E\" \"\" \"\" n\"ab\\\"\"");

    ASSERT_TRUE(c.Send(VersionRequest(5)));
    const Bytes expected = Header(5, 8129, 20) + WideItem("6.1.0.22");
    EXPECT_EQ(c.Receive(expected.size()), expected);
    EXPECT_TRUE(peer_.WaitForLine("VERSION_REQUEST rid=5 screen=3 client=2 dev=0", 1000))
        << peer_.Transcript();

    const Bytes report = WideItem("bmsocket.cpp(12)");
    // Three messages go out in one send, one of them with length 0, so the peer must split them by
    // their header lengths.
    ASSERT_TRUE(c.Send(Header(0, 16, 0) + Header(0, 9501, static_cast<uint32_t>(report.size())) + report +
                       Header(9, 4444, 4) + U32(1)));
    EXPECT_TRUE(peer_.WaitForLine("KEEPALIVE rid=0 len=0", 1000));
    EXPECT_TRUE(peer_.WaitForLine("EVENT_REPORT \"bmsocket.cpp(12)\"", 1000));
    EXPECT_TRUE(peer_.WaitForLine("MESSAGE rid=9 id=4444 len=4", 1000));
}

TEST_F(GatewaySimTest, VersionFileIsReadAtEveryRequestAndNarrowIsAnOption) {
    const std::string versionFile = WriteFile("version.txt", "1.2.3.4\n");
    const int port = StartPeer({"--version-file", versionFile, "--version-narrow", "--idle-ms", "0"});
    RawClient c(port);
    Open(c);
    ASSERT_TRUE(c.Send(VersionRequest(7)));
    // Narrow form: the character count, the text and one zero byte, 4 + 7 + 1 = 12 bytes.
    EXPECT_EQ(c.Receive(20), Header(7, 8129, 12) + U32(7) + "1.2.3.4" + Bytes(1, '\0'));
    // Rewritten between requests with a CR LF ending, so the next answer shows the file is read
    // again and the line ending is dropped.
    WriteFile("version.txt", "10.20.30.40\r\n");
    ASSERT_TRUE(c.Send(VersionRequest(8)));
    EXPECT_EQ(c.Receive(24), Header(8, 8129, 16) + U32(11) + "10.20.30.40" + Bytes(1, '\0'));
    peer_.Signal(SIGHUP);
    EXPECT_TRUE(peer_.WaitForLine("RELOAD version=\"10.20.30.40\"", 1000));
}

TEST_F(GatewaySimTest, ServesSmallFilesWholeAndLargeOnesInPieces) {
    const std::string file = WriteFile("app.bin", "0123456789");
    {
        PeerProcess peer;
        const int port = StartPeer(peer, {"--file", file, "--file-msg-id", "8149", "--idle-ms", "0"});
        RawClient c(port);
        // The connect line and the request go in one write; the reply carries id 8149, as set by
        // --file-msg-id.
        ASSERT_TRUE(c.Send(kConnectLine + DownloadRequest(3)));
        // Whole-file payload: the size word, ten bytes and two zero bytes of padding, 4 + 10 + 2 =
        // 16.
        EXPECT_EQ(c.Receive(24), Header(3, 8149, 16) + U32(10) + "0123456789" + Bytes(2, '\0'));
        EXPECT_TRUE(peer.WaitForLine("DOWNLOAD_REQUEST rid=3 screen=3 client=2 c706=706 dev=0", 1000));
    }
    const int port = StartPeer({"--file", file, "--pieces", "--piece-size", "4", "--idle-ms", "0"});
    RawClient c(port);
    Open(c);
    ASSERT_TRUE(c.Send(DownloadRequest(4)));
    // Each piece carries the total size and its own length. Four-byte pieces give 4, 4 and 2
    // bytes, the last one padded by 2, so every payload is 12 bytes.
    const Bytes expected = Header(4, 8301, 12) + U32(10) + U32(4) + "0123" + Header(4, 8301, 12) + U32(10) +
                           U32(4) + "4567" + Header(4, 8301, 12) + U32(10) + U32(2) + "89" + Bytes(2, '\0');
    EXPECT_EQ(c.Receive(expected.size()), expected);
    EXPECT_TRUE(peer_.WaitForLine("DOWNLOAD_DONE rid=4 pieces=3 bytes=10", 1000));
}

TEST_F(GatewaySimTest, AFileAtTheMessageLimitGoesInPieces) {
    // 999988 bytes make a whole-file message of exactly 1000000 bytes: one too many.
    const std::string file = WriteFile("big.bin", Bytes(999988, 'z'));
    const int port = StartPeer({"--file", file, "--piece-size", "600000", "--idle-ms", "0"});
    RawClient c(port);
    Open(c);
    ASSERT_TRUE(c.Send(DownloadRequest(2)));
    // The first 16 bytes are the header plus the total and piece-length words: 600008 = 4 + 4 +
    // 600000.
    const Bytes first = c.Receive(16);
    EXPECT_EQ(first, Header(2, 8301, 600008) + U32(999988) + U32(600000));
    // This is the rest of the first piece, the second 16-byte header block, and 999988 - 600000 =
    // 399988 bytes, a multiple of four, so no padding follows.
    const Bytes rest = c.Receive(600000 + 16 + 399988);
    ASSERT_EQ(rest.size(), 600000u + 16 + 399988);
    EXPECT_EQ(rest.substr(600000, 16), Header(2, 8301, 399996) + U32(999988) + U32(399988));
}

TEST_F(GatewaySimTest, ReplyFaults) {
    const std::string file = WriteFile("app.bin", "0123456789");
    struct Case {
        std::vector<std::string> args;
        Bytes expected;  // what answers download request 6
    };
    // In the last case the second piece declares total 14 and length 7: its four real bytes plus
    // three 0xEE bytes, padded to eight.
    const std::vector<Case> cases = {
        {{"--wrong-msg-id", "8200"}, Header(6, 8200, 16) + U32(10) + "0123456789" + Bytes(2, '\0')},
        {{"--reply-rid", "77"}, Header(77, 8131, 16) + U32(10) + "0123456789" + Bytes(2, '\0')},
        {{"--declared-size", "4000"}, Header(6, 8131, 16) + U32(4000) + "0123456789" + Bytes(2, '\0')},
        {{"--oversized-header"}, Header(6, 8131, 999992) + Bytes(64, '\0')},
        {{"--oversized-header=5000000", "--fault-on", "download"},
         Header(6, 8131, 5000000) + Bytes(64, '\0')},
        {{"--pieces", "--piece-size", "6", "--changing-total", "--piece-extra", "3"},
         Header(6, 8301, 16) + U32(10) + U32(6) + "012345" + Bytes(2, '\0') + Header(6, 8301, 16) + U32(14) +
             U32(7) + "6789" + Bytes("\xee\xee\xee\0", 4)},
    };
    // A fresh peer serves each case with no idle traffic, so only the reply arrives.
    for (const Case& k : cases) {
        PeerProcess peer;
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--file", file, "--idle-ms", "0"});
        const int port = StartPeer(peer, args);
        RawClient c(port);
        ASSERT_TRUE(c.Send(kConnectLine + DownloadRequest(6)));
        EXPECT_EQ(c.Receive(k.expected.size()), k.expected) << k.args[0];
    }

    // Faults aimed at downloads leave the version answer alone; garbage is what it says.
    PeerProcess peer;
    const int port = StartPeer(peer, {"--garbage", "32", "--fault-on", "download", "--version", "1.0.0.1"});
    RawClient c(port);
    ASSERT_TRUE(c.Send(kConnectLine + VersionRequest(1)));
    // The fault is aimed at downloads, so the version reply stays well formed: 8 + 20 = 28 bytes.
    EXPECT_EQ(c.Receive(28), Header(1, 8129, 20) + WideItem("1.0.0.1"));
    ASSERT_TRUE(c.Send(DownloadRequest(2)));
    const Bytes garbage = c.Receive(32);
    EXPECT_EQ(garbage.size(), 32u);
    // The first two bytes differ from request id 2, so the garbage does not start like a header
    // answering the request.
    EXPECT_NE(garbage.substr(0, 2), U16(2));
    EXPECT_TRUE(peer.WaitForLine("FAULT garbage bytes=32", 1000));
}

TEST_F(GatewaySimTest, StallCloseAfterAndTrickle) {
    {
        PeerProcess peer;
        const int port = StartPeer(peer, {"--stall", "--idle-ms", "50"});
        RawClient c(port);
        ASSERT_TRUE(c.Send(kConnectLine + VersionRequest(1)));
        // The request is taken and logged, but the stall holds back even the 50 ms idle messages.
        EXPECT_TRUE(c.Receive(1, 400).empty());  // not even the idle traffic
        EXPECT_TRUE(peer.WaitForLine("VERSION_REQUEST rid=1", 1000));
    }
    {
        PeerProcess peer;
        const int port = StartPeer(peer, {"--close-after", "13", "--version", "1.2.3.4", "--idle-ms", "0"});
        RawClient c(port);
        ASSERT_TRUE(c.Send(kConnectLine + VersionRequest(1)));
        // The peer stops after 13 of the 28 reply bytes and then closes.
        EXPECT_EQ(c.Receive(100), (Header(1, 8129, 20) + WideItem("1.2.3.4")).substr(0, 13));
        EXPECT_TRUE(c.SeesEof());
        EXPECT_TRUE(peer.WaitForLine("DISCONNECT reason=close-after", 1000));
    }
    {
        PeerProcess peer;
        // With a limit of zero bytes the connection closes before anything is sent.
        const int port = StartPeer(peer, {"--close-after", "0"});
        RawClient c(port);
        EXPECT_TRUE(c.SeesEof());
    }
    const int port = StartPeer({"--trickle", "4/100", "--version", "1.2.3.4", "--idle-ms", "0"});
    RawClient c(port);
    ASSERT_TRUE(c.Send(kConnectLine + VersionRequest(1)));
    // 28 bytes at 4 per 100 ms: the first 250 ms bring at most 12, all of them about 700 ms.
    const Bytes early = c.ReceiveFor(250);
    EXPECT_LE(early.size(), 12u);
    // The later bytes must complete the same 28-byte reply.
    EXPECT_EQ(early + c.Receive(28 - early.size(), 1000), Header(1, 8129, 20) + WideItem("1.2.3.4"));
}

TEST_F(GatewaySimTest, BreakEveryConnectionUntilMendedAndBursts) {
    {
        PeerProcess peer;
        // The peer closes connections at once until it logs MENDED after the break period; the
        // next connection then works.
        const int port = StartPeer(peer, {"--break-every", "close", "--break-for", "2", "--idle-ms", "0"});
        RawClient broken(port);
        EXPECT_TRUE(broken.SeesEof());
        EXPECT_TRUE(peer.WaitForLine("FAULT break-every close", 1000));
        ASSERT_TRUE(peer.WaitForLine("MENDED", 4000)) << peer.Transcript();
        RawClient mended(port);
        ASSERT_TRUE(mended.Send(kConnectLine + VersionRequest(1)));
        // With no --version given, the peer answers 1.0.0.0.
        EXPECT_EQ(mended.Receive(28), Header(1, 8129, 20) + WideItem("1.0.0.0"));
    }
    {
        PeerProcess peer;
        const int port = StartPeer(peer, {"--break-every", "oversized", "--idle-ms", "0"});
        RawClient c(port);
        // Without any request, the connection receives an oversized header of length 999992
        // followed by 64 zero bytes.
        EXPECT_EQ(c.Receive(72), Header(0, 16, 999992) + Bytes(64, '\0'));
    }
    // On SIGUSR2 the burst goes out, as empty keep-alives or as one, and the connection closes.
    for (const bool whole : {false, true}) {
        PeerProcess peer;
        std::vector<std::string> args = {"--burst", "800", "--idle-ms", "0"};
        if (whole) {
            args.push_back("--burst-whole");
        }
        const int port = StartPeer(peer, args);
        RawClient c(port);
        ASSERT_TRUE(c.Send(kConnectLine));
        ASSERT_TRUE(peer.WaitForLine("CONNECT_LINE ok", 2000));
        peer.Signal(SIGUSR2);
        Bytes expected;
        // 100 empty keep-alives of eight bytes each make the 800 bytes.
        for (int i = 0; i < 100 && !whole; ++i) {
            expected += Header(0, 16, 0);
        }
        if (whole) {
            // One keep-alive whose 792-byte payload brings the total to 800.
            expected = Header(0, 16, 792) + Bytes(792, '\0');
        }
        EXPECT_EQ(c.Receive(800), expected) << whole;
        EXPECT_TRUE(c.SeesEof());
        EXPECT_TRUE(
            peer.WaitForLine(whole ? "BURST messages=1 bytes=800" : "BURST messages=100 bytes=800", 1000));
    }
}

TEST_F(GatewaySimTest, IdleTrafficNewClientsAndEnd) {
    const int port = StartPeer({"--idle-ms", "100"});
    RawClient first(port);
    Open(first);
    // After 100 ms of idle time the peer sends an empty keep-alive.
    EXPECT_EQ(first.Receive(8, 1000), Header(0, 16, 0));
    RawClient second(port);
    ASSERT_TRUE(second.Connected());
    // A new client replaces the current one, whose connection is closed.
    EXPECT_TRUE(first.SeesEof());
    EXPECT_TRUE(peer_.WaitForLine("DISCONNECT reason=replaced", 1000));
    // Bytes after the connect line do not stop it from being accepted.
    ASSERT_TRUE(second.Send(kConnectLine + Bytes("BAD!")));
    size_t firstLine = 0;
    // The first accepted line belongs to the first client; the second search starts after it to
    // find this client's line.
    ASSERT_TRUE(peer_.WaitForLine("CONNECT_LINE ok", 1000, 0, &firstLine));
    EXPECT_TRUE(peer_.WaitForLine("CONNECT_LINE ok", 1000, firstLine + 1));

    peer_.Signal(SIGTERM);
    const auto status = peer_.WaitExit(2000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // SIGTERM gives exit status 0 and a log line naming signal 15.
    EXPECT_TRUE(peer_.WaitForLine("EXIT reason=signal-15", 1000));
}

TEST_F(GatewaySimTest, BadConnectLineOversizedRequestAndTimeLimit) {
    PeerProcess limited;
    // A zero time limit makes the peer end at once.
    std::vector<std::string> args = {"--discovery-port", std::to_string(discoveryPort_), "--max-seconds",
                                     "0"};
    ASSERT_TRUE(limited.Start(GATEWAY_SIM_BIN, args));
    ASSERT_TRUE(limited.WaitExit(2000).has_value());
    EXPECT_TRUE(limited.WaitForLine("EXIT reason=max-seconds", 1000));

    const int port = StartPeer({"--idle-ms", "0"});
    RawClient bad(port);
    // Bare LF endings are refused, and the log shows them escaped as \x0A.
    ASSERT_TRUE(bad.Send("CONNECTSERVERHOST\n\n\n\n\n"));
    EXPECT_TRUE(bad.SeesEof());
    EXPECT_TRUE(peer_.WaitForLine("CONNECT_LINE bad \"CONNECTSERVERHOST\\x0A", 1000)) << peer_.Transcript();

    RawClient big(port);
    Open(big);
    // A declared length of 1000000 is refused and the connection closed, the same limit that sends
    // a 999988-byte file in pieces.
    ASSERT_TRUE(big.Send(Header(3, 8128, 1000000)));
    EXPECT_TRUE(big.SeesEof());
    EXPECT_TRUE(peer_.WaitForLine("BAD_HEADER rid=3 id=8128 len=1000000", 1000));
}

}  // namespace
