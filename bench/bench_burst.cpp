// A burst from the gateway, measured: the launcher's CPU (user + system, from /proc) while the
// gateway peer sends 999,992 bytes as 124,999 empty keep-alive messages, against the same bytes as
// one message, in the same run; and the receive buffer alone on the same stream, reading linearly
// against moving the rest down after every message (as the transport once did). Loopback only.
//
//   bench_burst [--rounds N]   (bursts per form, default 3; the medians are printed)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "COMMON/BM_COMM/recvbuffer.h"
#include "COMMON/BM_TEXT/saying.h"
#include "bench/bench_table.h"
#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/proc_info.h"
#include "tests/support/scratch_dir.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kStepMs = 30000;
constexpr uint32_t kBurstBytes = 999992;  // the most one message can carry with its header
constexpr double kCpuGoalS = 0.1;
constexpr size_t kReadBytes = 65536;  // a loopback read's usual size

// An exclusive hold of one of the launcher's named mutexes.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// One launcher connected to one gateway peer with monitor mode off (so that only the burst
// happens); the launcher's CPU for each burst, from the signal to its "Disconnected" line.
class BurstWorld {
public:
    explicit BurstWorld(bool whole) : root_(dir_.File("root")), run_(dir_.File("run")) {
        const int port = FreeUdpPort();
        ok_ = port > 0 && mkdir(root_.c_str(), 0755) == 0 && mkdir(run_.c_str(), 0700) == 0 && InstallApp();
        discovery_ = "127.255.255.255:" + std::to_string(port);
        std::vector<std::string> args = {"--discovery-port",          std::to_string(port), "--burst",
                                         std::to_string(kBurstBytes), "--max-seconds",      "900"};
        if (whole) {
            args.push_back("--burst-whole");
        }
        ok_ = ok_ && gateway_.Start(GATEWAY_SIM_BIN, args) && gateway_.ListenPort() > 0;
    }
    ~BurstWorld() {
        launcher_.Stop(8000);
        gateway_.Stop();
    }
    BurstWorld(const BurstWorld&) = delete;
    BurstWorld& operator=(const BurstWorld&) = delete;

    // Starts the launcher while this process plays an application that asks for no restart.
    bool StartLauncher() {
        if (!ok_) {
            return false;
        }
        HeldLock app(run_ + "/TorvixMutex");
        HeldLock shutdown(run_ + "/ShutdownQuillonMutex");
        PeerProcess::Options options;
        options.env = {"QUILLON_ROOT=" + root_, "QUILLON_RUNTIME_DIR=" + run_,
                       "QUILLON_DISCOVERY=" + discovery_, "QUILLON_UI=headless"};
        options.unsetEnv = {"DISPLAY", "QUILLON_TEST", "RUNTIMEOEMREV", "NOTIFY_SOCKET", "WATCHDOG_USEC"};
        options.mergeStderr = true;
        return app.Held() && shutdown.Held() && launcher_.Start(QUILLON_BIN, options) &&
               launcher_.WaitForLine(says::kShutdownMutexHeld.text, kStepMs);
    }
    // One burst: the launcher's CPU seconds from the signal until it has read it all.
    std::optional<double> Burst() {
        size_t connected = 0;
        if (!launcher_.WaitForLine(says::kConnected.text, kStepMs, from_, &connected)) {
            std::fprintf(stderr, "bench_burst: no connection; the launcher said:\n%s",
                         launcher_.Transcript().c_str());
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const ProcUsage before = UsageOf(launcher_.Pid());
        const size_t sent = gateway_.LineCount();
        gateway_.Signal(SIGUSR2);
        size_t gone = 0;
        if (!gateway_.WaitForLine("BURST sent", kStepMs, sent) ||
            !launcher_.WaitForLine(says::kDisconnected.text, kStepMs, connected, &gone)) {
            std::fprintf(stderr, "bench_burst: the burst did not end; the launcher said:\n%s",
                         launcher_.Transcript().c_str());
            return std::nullopt;
        }
        const ProcUsage after = UsageOf(launcher_.Pid());
        from_ = gone + 1;
        if (!before.ok || !after.ok) {
            return std::nullopt;
        }
        return after.cpuSeconds - before.cpuSeconds;
    }

private:
    // An installed application, so that the first connect downloads nothing.
    bool InstallApp() {
        const std::string path = root_ + "/TORVIX.EXE";
        return WriteFile(path, ReadFile(DEMO_APP_BIN)) && chmod(path.c_str(), 0755) == 0 &&
               RunToEnd({STAMP_VERSION_BIN, path, "1.0.0.1"}, {}, true) == 0;
    }

    ScratchDir dir_;
    std::string root_;
    std::string run_;
    std::string discovery_;
    bool ok_ = false;
    PeerProcess gateway_;
    PeerProcess launcher_;
    size_t from_ = 0;
};

std::optional<double> MedianBurstCpu(bool whole, int rounds) {
    BurstWorld world(whole);
    if (!world.StartLauncher()) {
        return std::nullopt;
    }
    std::vector<double> cpu;
    for (int i = 0; i < rounds; ++i) {
        const std::optional<double> seconds = world.Burst();
        if (!seconds) {
            return std::nullopt;
        }
        cpu.push_back(*seconds);
    }
    return Median(cpu);
}

// The framing alone: the burst fed in reads of kReadBytes, every message taken out at once.
double LinearBufferMs(const std::vector<uint8_t>& stream) {
    RecvBuffer buffer;
    buffer.Open();
    const auto start = SteadyClock::now();
    size_t fed = 0;
    uint64_t messages = 0;
    while (fed < stream.size()) {
        const size_t chunk = std::min(kReadBytes, stream.size() - fed);
        fed += buffer.Append({stream.data() + fed, chunk});
        while (buffer.Inspect(nullptr) == RecvBuffer::kReady) {
            uint8_t* message = buffer.NextMessage(nullptr);
            buffer.Consume(message, buffer.ParsePos());
            ++messages;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    return messages > 0 ? ms : -1;
}

// The same with the rest moved down after every message, as the transport did before.
double MovingBufferMs(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> held(RecvBuffer::kCapacity);
    size_t fill = 0;
    const auto start = SteadyClock::now();
    size_t fed = 0;
    while (fed < stream.size()) {
        const size_t chunk = std::min({kReadBytes, stream.size() - fed, held.size() - fill});
        std::memcpy(held.data() + fill, stream.data() + fed, chunk);
        fill += chunk;
        fed += chunk;
        while (fill >= 8) {
            uint32_t length = 0;
            std::memcpy(&length, held.data() + 4, 4);
            if (fill < length + 8) {
                break;
            }
            std::memmove(held.data(), held.data() + length + 8, fill - length - 8);
            fill -= length + 8;
        }
    }
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::clamp(std::atoi(argv[++i]), 1, 20);
        } else {
            std::fprintf(stderr, "usage: bench_burst [--rounds N]\n");
            return 2;
        }
    }
    const std::optional<double> empty = MedianBurstCpu(false, rounds);
    const std::optional<double> whole = MedianBurstCpu(true, rounds);
    if (!empty || !whole) {
        std::fprintf(stderr, "bench_burst: a burst round failed\n");
        return 1;
    }
    std::vector<uint8_t> stream(kBurstBytes, 0);
    for (size_t at = 0; at < stream.size(); at += 8) {
        stream[at + 2] = 16;  // empty keep-alives: request id 0, message id 16, no payload
    }
    const double linearMs = LinearBufferMs(stream);
    const double movingMs = MovingBufferMs(stream);

    std::vector<Row> rows;
    rows.push_back({"launcher CPU, 124,999 empty messages", Fixed(*empty, 3, "s"),
                    Fixed(*whole, 3, "s (one message)"), "<= 0.1 s", *empty <= kCpuGoalS ? "met" : "MISSED"});
    rows.push_back({"receive buffer alone, linear reading", Fixed(linearMs, 1, "ms"),
                    Fixed(movingMs, 1, "ms (moving down)"), "-", "-"});
    PrintTable(rows, "value", 14, 26, 10, 110);
    std::printf("(999,992 bytes a burst, median of %d bursts per form; the buffer fed in %zu-byte reads)\n",
                rounds, kReadBytes);
    return 0;
}
