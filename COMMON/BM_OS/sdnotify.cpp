/*
 * Tells a service manager about this process over the datagram socket named in NOTIFY_SOCKET:
 * readiness, a one-line status and watchdog keep-alives. FromEnvironment reads and checks the
 * address and the watchdog interval once, and the constructor turns the interval into
 * milliseconds. Every later message goes through Send, which opens a fresh socket and closes it
 * again. Ready and Status remember what was delivered, so repeats are not sent. FeedWatchdog and
 * MsUntilFeed share lastFeed_ and fed_ and pace keep-alives at half the interval against a
 * wrapping 32-bit tick passed in by the caller.
 */
#include "COMMON/BM_OS/sdnotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/fdio.h"

namespace {
// The longest interval kept in milliseconds; longer ones are fed as often as this one.
constexpr uint64_t kMaxWatchdogMs = 0x7FFFFFFFu;
// A status line longer than this is cut: the manager shows one line, not a report.
constexpr size_t kMaxStatusBytes = 400;

// A strict unsigned decimal (no sign, no spaces, no overflow).
std::optional<uint64_t> ParseDecimal(const char* text) {
    // Empty text is refused, so a variable set to nothing is never read as zero.
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The test comes before the multiply: value*10+digit fits only while value is at most
        // (UINT64_MAX-digit)/10, so a number past UINT64_MAX fails here instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}
}  // namespace

std::optional<NotifyAddress> ParseNotifySocket(const char* value) {
    // Only a filesystem path ('/') or an abstract name ('@') is accepted; any other form, and an
    // unset variable, leave the notifier without an address.
    if (value == nullptr || (value[0] != '/' && value[0] != '@')) {
        return std::nullopt;
    }
    NotifyAddress address{value};
    // An abstract name has no terminator in sun_path; a path needs room for one.
    const size_t room = sizeof(sockaddr_un::sun_path) - (value[0] == '/' ? 1 : 0);
    // At least two bytes, so a lone '/' or '@' is refused; a path such as "/run/x" takes 6 bytes
    // and needs one more for its terminator.
    if (address.bytes.size() < 2 || address.bytes.size() > room) {
        return std::nullopt;
    }
    // The leading '@' becomes the NUL that marks an abstract socket name; Send checks this byte to
    // choose the address length.
    if (address.bytes[0] == '@') {
        address.bytes[0] = '\0';
    }
    return address;
}

std::optional<uint64_t> ParseWatchdogUsec(const char* usec, const char* pidText, long pid) {
    const std::optional<uint64_t> interval = ParseDecimal(usec);
    // A zero or unparsable interval means no watchdog, and so does an interval meant for another
    // process.
    if (!interval || *interval == 0) {
        return std::nullopt;
    }
    // Without WATCHDOG_PID the interval is taken as this process's; with it, the number must equal
    // pid exactly.
    if (pidText != nullptr) {
        const std::optional<uint64_t> owner = ParseDecimal(pidText);
        if (!owner || pid < 0 || *owner != static_cast<uint64_t>(pid)) {
            return std::nullopt;
        }
    }
    return interval;
}

SdNotifier::SdNotifier(std::optional<NotifyAddress> address, uint64_t watchdogUsec)
    : address_(std::move(address)) {
    // Example: 30000000 µs gives 30000 ms, fed every 15000 ms; 1500 µs gives 1 ms, which is raised
    // to 2 so that MsUntilFeed's half interval is never zero.
    if (watchdogUsec > 0) {
        const uint64_t ms = watchdogUsec / 1000;
        watchdogMs_ = static_cast<uint32_t>(ms < 2 ? 2 : (ms > kMaxWatchdogMs ? kMaxWatchdogMs : ms));
    }
}

SdNotifier SdNotifier::FromEnvironment(bool forget) {
    std::optional<NotifyAddress> address = ParseNotifySocket(std::getenv("NOTIFY_SOCKET"));
    const std::optional<uint64_t> usec = ParseWatchdogUsec(
        std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), static_cast<long>(getpid()));
    // Unsetting keeps processes started later from inheriting these settings.
    if (forget) {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
    return SdNotifier(std::move(address), usec.value_or(0));
}

bool SdNotifier::Ready() {
    // READY=1 succeeds at most once; after a failed send ready_ stays false, so a later call tries
    // again.
    if (ready_ || !Send("READY=1")) {
        return false;
    }
    ready_ = true;
    return true;
}

bool SdNotifier::Status(const std::string& line) {
    // The text is cut first, then each control byte (CR and LF included) and DEL becomes a space,
    // so the message stays a single STATUS= line.
    std::string clean = line.substr(0, kMaxStatusBytes);
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    // The cleaned text is what gets compared. lastStatus_ changes only after a successful send, so
    // a failed status is retried.
    if (!Enabled() || (lastStatus_ && *lastStatus_ == clean)) {
        return false;
    }
    if (!Send("STATUS=" + clean)) {
        return false;
    }
    lastStatus_ = std::move(clean);
    return true;
}

bool SdNotifier::FeedWatchdog(uint32_t now) {
    // Before the first feed, fed_ is false and MsUntilFeed returns 0, so with a watchdog set the
    // first call sends at once.
    if (WatchdogMs() == 0 || MsUntilFeed(now) > 0) {
        return false;
    }
    // The time counts from this attempt even when the send fails: a manager that is gone is not
    // asked again on every pass.
    lastFeed_ = now;
    fed_ = true;
    return Send("WATCHDOG=1");
}

uint32_t SdNotifier::MsUntilFeed(uint32_t now) const {
    if (WatchdogMs() == 0) {
        return kWaitForever;
    }
    if (!fed_) {
        return 0;
    }
    // Example: now 5 after lastFeed_ 0xFFFFFFFB gives spent 10 through unsigned wrap, so with
    // every 15000 the wait is 14990.
    const uint32_t every = watchdogMs_ / 2;
    const uint32_t spent = now - lastFeed_;  // modular: the tick counter wraps
    return spent >= every ? 0 : every - spent;
}

bool SdNotifier::Send(const std::string& message) const {
    if (!address_) {
        return false;
    }
    // A fresh non-blocking socket per message: if the manager is not reading, sendto fails rather
    // than stalling the caller.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, address_->bytes.data(), address_->bytes.size());
    // For a path, the terminating NUL (already zero from to{}) is counted. An abstract name counts
    // only its own bytes, because trailing zeros would become part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_->bytes.size() +
                                               (address_->bytes[0] == '\0' ? 0 : 1));
    const ssize_t sent = RetryInterrupted([&] {
        // MSG_NOSIGNAL keeps a send to a vanished peer from raising SIGPIPE; only a send of the
        // whole message counts as success.
        return ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                        length);
    });
    ::close(fd);
    return sent == static_cast<ssize_t>(message.size());
}
