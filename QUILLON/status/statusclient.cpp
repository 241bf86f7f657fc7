/*
 * Answers `quillon --status` by connecting to the launcher's Unix socket in the runtime folder,
 * sending one request line and reading until the launcher closes the connection. One deadline, set
 * before connecting, bounds the whole exchange: the send time-out limits connect, and poll waits
 * for each read with what is left. Every failure gives std::nullopt with a one-line reason in
 * `problem` when it is given; an answer counts only when it ends in a line feed.
 */
#include "QUILLON/status/statusclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "COMMON/BM_OS/ownedfd.h"
#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/status/statusprotocol.h"

namespace {
// An answer larger than this is not a status.
constexpr size_t kMaxAnswer = 64 * 1024;
}  // namespace

std::optional<std::string> AskLauncherStatus(const std::string& runtimeDir, bool json, int timeoutMs,
                                             std::string* problem) {
    const std::string path = runtimeDir + "/" + kStatusSocketName;
    const auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (problem != nullptr) {
            *problem = why;
        }
        return std::nullopt;
    };
    const std::string none = Fill(says::kNoLauncherRunning, {{"folder", runtimeDir}}).text;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path of exactly its size is refused too.
    if (path.size() >= sizeof address.sun_path) {
        return fail(Fill(says::kSocketPathTooLong, {{"path", path}}).text);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return fail(Fill(says::kSocketFailed, {{"error", std::strerror(errno)}}).text);
    }
    // A local connect waits only while the server's backlog is full (a launcher whose server
    // thread is stuck); the send time-out bounds that wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Splits the milliseconds for timeval: 2500 gives 2 seconds and 500000 microseconds.
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        // A connect cut off by the send time-out reports one of these: the socket is there but the
        // connection was not taken in time.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS) {
            return fail(
                Fill(says::kLauncherDidNotAccept, {{"folder", runtimeDir}, {"ms", std::to_string(timeoutMs)}})
                    .text);
        }
        // No socket file and nobody listening both mean no launcher; any other error is reported
        // with the path and its cause.
        return fail(error == ENOENT || error == ECONNREFUSED
                        ? none
                        : Fill(says::kNoLauncherRunningAt,
                               {{"folder", runtimeDir}, {"path", path}, {"error", std::strerror(error)}})
                              .text);
    }
    const char* request = json ? kStatusRequestJson : kStatusRequestText;
    if (::send(fd.get(), request, std::strlen(request), MSG_NOSIGNAL) < 0) {
        return fail(
            Fill(says::kNoLauncherRunningBecause, {{"folder", runtimeDir}, {"error", std::strerror(errno)}})
                .text);
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return fail(
                Fill(says::kLauncherDidNotAnswer, {{"folder", runtimeDir}, {"ms", std::to_string(timeoutMs)}})
                    .text);
        }
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the launcher closing its end, the normal end of an answer; any other recv error
        // also stops reading, and the check below judges what came.
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.size() > kMaxAnswer) {
            return fail(Fill(says::kLauncherAnswerTooLong, {{"folder", runtimeDir}}).text);
        }
    }
    // An empty answer, or one cut off before its line feed, is treated as incomplete.
    if (answer.empty() || answer.back() != '\n') {
        return fail(Fill(says::kLauncherAnswerIncomplete, {{"folder", runtimeDir}}).text);
    }
    return answer;
}
