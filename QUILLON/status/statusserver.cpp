/*
 * Serves the launcher's latest status snapshot on a Unix socket in the runtime folder, from a
 * thread of its own. Start binds and listens, then runs Serve, which polls the listener, an
 * eventfd that Stop writes to end the loop, and each client; Step reads one request and sends the
 * answer, and AcceptAll takes new connections. Update on the loop thread and Current on the server
 * thread share the snapshot under mutex_. Each client has a deadline, and the poll time-out is the
 * nearest one.
 */
#include "QUILLON/status/statusserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/status/statusprotocol.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kMaxRequest = 64;

// Clamped to 0..INT_MAX so it fits poll's int time-out; a passed deadline gives 0, an immediate
// poll.
int MsLeft(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT_MAX)) : 0;
}
}  // namespace

struct StatusServer::Client {
    int fd = -1;
    Clock::time_point deadline;
    std::string request;
    std::string answer;  // composed once the request is complete
    size_t sent = 0;
    bool answering = false;
};

bool StatusServer::Start(const std::string& runtimeDir) {
    Stop();
    problem_.clear();
    path_ = runtimeDir + "/" + kStatusSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (runtimeDir.empty() || path_.size() >= sizeof address.sun_path) {
        problem_ = Fill(runtimeDir.empty() ? says::kSocketWithoutFolder : says::kSocketPathTooLong,
                        {{"path", path_}})
                       .text;
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::unlink(path_.c_str());  // a dead launcher's socket: the instance lock says it is not in use
    struct stat made {};
    if (listenFd_ < 0 || wakeFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0 || ::stat(path_.c_str(), &made) != 0) {
        problem_ = path_ + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    inode_ = made.st_ino;
    // The thread starts only once every descriptor is ready; Serve reads listenFd_ and wakeFd_
    // without a lock, and Stop joins before closing them.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void StatusServer::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Any write makes the eventfd readable, which Serve takes as the order to leave; the join
        // waits until it has closed its clients.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (listenFd_ >= 0) {
        // Removed only while it is the one made here: a later launcher may have replaced it.
        struct stat now {};
        if (!path_.empty() && ::stat(path_.c_str(), &now) == 0 && now.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void StatusServer::Update(const StatusSnapshot& snapshot) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = snapshot;
}

StatusSnapshot StatusServer::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

void StatusServer::Serve() {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Slots 0 and 1 are the listener and the wake fd; client i sits at slot i + 2, the index
        // the pass below relies on.
        fds.assign({{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
        int timeout = -1;
        for (const Client& client : clients) {
            fds.push_back({client.fd, static_cast<short>(client.answering ? POLLOUT : POLLIN), 0});
            const int left = MsLeft(client.deadline, now);
            // With no clients the timeout stays -1 and poll waits for a connection or the wake;
            // otherwise it is the nearest deadline, so clients due in 300 and 1200 ms give 300.
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // Any event on the wake fd ends the loop, as does a poll error other than an interrupt.
        if ((ready < 0 && errno != EINTR) || fds[1].revents != 0) {
            break;
        }
        const Clock::time_point after = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            // A client is closed when Step finishes it (answer sent or error) or its deadline has
            // passed; the rest are packed to the front in order.
            const bool done = (fds[i + 2].revents != 0 && Step(client)) || after >= client.deadline;
            if (done) {
                ::close(client.fd);
            } else {
                clients[kept++] = std::move(client);
            }
        }
        clients.resize(kept);
        // Accepted after the pass, so new clients get their slots in the next round and the
        // indices above stay aligned.
        if ((fds[0].revents & POLLIN) != 0) {
            AcceptAll(&clients);
        }
    }
    for (const Client& client : clients) {
        ::close(client.fd);
    }
}

void StatusServer::AcceptAll(std::vector<Client>* clients) const {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // none waiting (or out of descriptors: the next wake-up tries again)
        }
        // The folder's mode keeps other users out; the peer's uid is checked too, in case the
        // folder was given wider rights behind the launcher's back.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        if (clients->size() >= kMaxClients) {
            // The oldest has had the most of its time: it goes, so that a new client is served.
            ::close(clients->front().fd);
            clients->erase(clients->begin());
        }
        Client client;
        client.fd = fd;
        client.deadline = Clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
        clients->push_back(std::move(client));
    }
}

bool StatusServer::Step(Client& client) const {
    if (!client.answering) {
        char buffer[kMaxRequest];
        // Reads at most the room the request has left, so the request never grows past kMaxRequest
        // bytes.
        const ssize_t n = ::recv(client.fd, buffer, kMaxRequest - client.request.size(), MSG_DONTWAIT);
        if (n < 0) {
            return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
        }
        client.request.append(buffer, static_cast<size_t>(n));
        // A whole line, a full buffer or the end of the client's sending: answer what came.
        if (n > 0 && client.request.size() < kMaxRequest && client.request.find('\n') == std::string::npos) {
            return false;
        }
        const StatusSnapshot snapshot = Current();
        // Only the exact line kStatusRequestJson gets JSON; anything else, even an empty or
        // cut-off request, gets the text form.
        client.answer = client.request == kStatusRequestJson ? StatusJson(snapshot) : StatusText(snapshot);
        client.answering = true;
    }
    // Sends what the socket takes; a full socket returns false, and the next POLLOUT resumes at
    // `sent`.
    while (client.sent < client.answer.size()) {
        const ssize_t n = ::send(client.fd, client.answer.data() + client.sent,
                                 client.answer.size() - client.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
        }
        client.sent += static_cast<size_t>(n);
    }
    return true;
}
