/*
 * Drives end-to-end tests of the real launcher binary. LauncherWorld owns a scratch folder whose
 * device root, runtime folder and served file come from WorldFolders. It builds version-stamped
 * sample applications, optionally signed with minisign test keys, into the root or onto the
 * gateway, and starts the gateway peer and the launcher as child processes. Tests then follow the
 * launcher's merged output lines, drive its window, and inspect tablet processes, locks and
 * `--status`. The destructor stops the launcher, then the gateway, then every process running from
 * the device root.
 */
#include "tests/QUILLON/support_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "COMMON/BM_UI/uicontrol.h"
#include "COMMON/BM_UI/winapi.h"
#include "tests/support/minisign_kit.h"
#include "tests/support/wait_until.h"

namespace {
constexpr char16_t kClass[] = u"CQuillonWnd";
constexpr char16_t kTitle[] = u"ZenoLauncher: Tap Below for Options";
}  // namespace

LauncherWorld::LauncherWorld() {
    // Without a scratch folder, no environment is set and the world stays unusable.
    if (dir_.Path().empty()) {
        return;
    }
    // This process finds the launcher's window and locks through the same runtime folder.
    runtimeEnv_ = std::make_unique<EnvGuard>("QUILLON_RUNTIME_DIR", RuntimeDir());
    uiEnv_ = std::make_unique<EnvGuard>("QUILLON_UI", "headless");
}

LauncherWorld::~LauncherWorld() {
    // The launcher goes first so that it cannot start a tablet application again after
    // StopTabletApps kills it.
    launcher_.Stop();
    if (gateway_) {
        gateway_->Stop();
    }
    StopTabletApps();
}

bool LauncherWorld::MakeStampedApp(const std::string& path, const std::string& version) {
    // Both steps must succeed: the copy, then the stamping tool exiting with 0.
    return CopyFile(DEMO_APP_BIN, path) && RunToEnd({STAMP_VERSION_BIN, path, version}) == 0;
}

bool LauncherWorld::Publish(const std::string& version) {
    // The file is built at a served path and only then handed to Serve, so the gateway never sees
    // a half-written file.
    const std::string next = folders_.ServedPath("next.bin");
    return MakeStampedApp(next, version) && folders_.Serve(next, version);
}

bool LauncherWorld::InstallLocal(const std::string& version, const std::string& name) {
    return MakeStampedApp(Root() + "/" + name, version);
}

bool LauncherWorld::MakeKeys() {
    const MinisignKit kit(dir_.File("keys"));
    // Every mkdir here fails on an existing folder, so MakeKeys succeeds at most once per world.
    // Only the public half of "trusted" is copied; "other" stays unknown to the launcher.
    return mkdir(dir_.File("keys").c_str(), 0700) == 0 && kit.MakeKey("trusted") && kit.MakeKey("other") &&
           mkdir(TrustedKeysDir().c_str(), 0755) == 0 &&
           CopyFile(kit.PublicKey("trusted"), TrustedKeysDir() + "/trusted.pub", 0644);
}

std::string LauncherWorld::KeyId(const std::string& key) const {
    return MinisignKit(dir_.File("keys")).KeyId(key);
}

bool LauncherWorld::MakeSignedApp(const std::string& path, const std::string& version, const std::string& key,
                                  const Damage& damage, const std::string& comment) {
    // Signed under the installed name, as a release manager does: minisign's comment names it.
    const std::string folder = dir_.File("signing");
    const std::string plain = folder + "/TORVIX.EXE";
    // EEXIST is accepted so that several signed files can be made in one world; each one
    // overwrites the same TORVIX.EXE.
    if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || !MakeStampedApp(plain, version)) {
        return false;
    }
    std::string bytes = ReadFile(plain);
    // An empty key leaves the stamped bytes unsigned.
    if (!key.empty()) {
        const auto sig = MinisignKit(dir_.File("keys")).Sign(plain, key, false, comment);
        if (!sig) {
            return false;
        }
        // The signature is appended after the application's bytes, so a damage callback can
        // corrupt either part.
        bytes += SignedTrailer(*sig);
    }
    if (damage) {
        damage(bytes);
    }
    // The result must be executable, since the launcher starts it directly from the root.
    return WriteFile(path, bytes) && chmod(path.c_str(), 0755) == 0;
}

bool LauncherWorld::PublishSigned(const std::string& version, const std::string& key, const Damage& damage,
                                  const std::string& comment) {
    const std::string next = folders_.ServedPath("next.bin");
    return MakeSignedApp(next, version, key, damage, comment) && folders_.Serve(next, version);
}

bool LauncherWorld::InstallLocalSigned(const std::string& version, const std::string& key,
                                       const Damage& damage, const std::string& comment) {
    // Always uses the installed name, unlike InstallLocal.
    return MakeSignedApp(Root() + "/TORVIX.EXE", version, key, damage, comment);
}

bool LauncherWorld::StartGateway(const std::vector<std::string>& extraArgs) {
    // Any earlier gateway object is replaced here.
    gateway_ = std::make_unique<PeerProcess>();
    std::vector<std::string> args = folders_.GatewayArgs(120);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // Start alone is not enough: the peer must also have reported a listening port.
    return gateway_->Start(GATEWAY_SIM_BIN, args) && gateway_->ListenPort() > 0;
}

void LauncherWorld::KillGateway() {
    if (gateway_) {
        // SIGKILL, so the peer sends nothing on its way out. Stop then ends the handle; gateway_
        // is kept so Gateway() still shows its transcript.
        gateway_->Signal(SIGKILL);
        gateway_->Stop();
    }
}

bool LauncherWorld::StartLauncher(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const std::string& program) {
    PeerProcess::Options options;
    options.args = args;
    options.mergeStderr = true;
    options.env = LauncherEnvironment();
    for (const std::string& entry : env) {
        // A test's own setting replaces the default of the same name.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(options.env,
                      [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        options.env.push_back(entry);
    }
    // These names are removed from the launcher's environment, so values left in the test runner's
    // environment cannot change how it displays, crashes or rolls back.
    options.unsetEnv = {
        "DISPLAY",        "WAYLAND_DISPLAY",        "RUNTIMEOEMREV",   "DEMO_APP_HOLD_SHUTDOWN",
        "DEMO_APP_CRASH", "DEMO_APP_CRASH_VERSION", "QUILLON_ROLLBACK"};
    return launcher_.Start(program.empty() ? std::string(QUILLON_BIN) : program, options);
}

std::vector<std::string> LauncherWorld::LauncherEnvironment() const {
    return folders_.LauncherEnv(
        {"QUILLON_UI=headless", "QUILLON_TEST=1", "QUILLON_LAUNCH_PAUSE_MS=" + std::to_string(kLaunchPauseMs),
         "QUILLON_BACKOFF_MS=0",  // retries at once, as without pauses; a test may set its own
         "DEMO_APP_LOG=" + dir_.File("app.log"),
         "QUILLON_TRUSTED_KEYS=" + TrustedKeysDir(),  // never the machine's own keys
         "DEMO_APP_SECONDS=60"});
}

bool LauncherWorld::StartLauncherWith(const std::string& program, const PeerProcess::Options& options) {
    return launcher_.Start(program, options);
}

bool LauncherWorld::StartSecondLauncher(PeerProcess& process, const std::vector<std::string>& args) {
    PeerProcess::Options options;
    options.args = args;
    options.mergeStderr = true;
    // A smaller environment: none of the test pacing or application settings of
    // LauncherEnvironment, only headless UI and the test keys.
    options.env = folders_.LauncherEnv({"QUILLON_UI=headless", "QUILLON_TRUSTED_KEYS=" + TrustedKeysDir()});
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    return process.Start(QUILLON_BIN, options);
}

std::optional<size_t> LauncherWorld::WaitStatus(const std::string& text, int timeoutMs, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        size_t index = 0;
        // WaitForLine matches by beginning, which is why an exact comparison follows. The
        // remaining time is clamped at 0 once the deadline has passed.
        const auto line =
            launcher_.WaitForLine(text, static_cast<int>(std::max<int64_t>(0, left.count())), from, &index);
        if (!line) {
            return std::nullopt;
        }
        if (*line == text) {
            return index;
        }
        // For example, waiting for "Connected" and meeting "Connected to …" at index 5 resumes the
        // search at index 6.
        from = index + 1;  // a longer line with the same beginning
    }
}

std::optional<size_t> LauncherWorld::WaitSequence(std::initializer_list<std::string> texts, int timeoutMs,
                                                  size_t from) {
    std::optional<size_t> at;
    for (const std::string& text : texts) {
        // Each text gets the full timeoutMs, so three texts may take up to three times as long in
        // all. Each search starts after the previous match, which enforces the order. An empty
        // list gives nothing.
        at = WaitStatus(text, timeoutMs, from);
        if (!at) {
            return std::nullopt;
        }
        from = *at + 1;
    }
    return at;
}

size_t LauncherWorld::CountStatus(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : launcher_.Lines()) {
        // Only exact lines count, over everything captured so far; this does not wait.
        n += line == text ? 1 : 0;
    }
    return n;
}

std::optional<std::string> LauncherWorld::WaitPrefix(const std::string& prefix, int timeoutMs, size_t from,
                                                     size_t* index) {
    return launcher_.WaitForLine(prefix, timeoutMs, from, index);
}

bool LauncherWorld::Control(const std::string& request) {
    // The window is found by class and title. This process reaches it because the constructor set
    // the same runtime folder.
    return SendWindowControl(kClass, kTitle, request) == TRUE;
}

bool LauncherWorld::PostCommand(unsigned id) {
    HWND window = FindWindowW(kClass, kTitle);
    // A posted message is only queued, so true does not mean the launcher has handled it.
    return window != nullptr && PostMessageW(window, WM_COMMAND, id, 0) == TRUE;
}

std::vector<pid_t> LauncherWorld::TabletPids() const {
    // A process still inside exec already shows its new executable but no arguments yet.
    std::vector<pid_t> started;
    for (pid_t pid : ProcessesUnder(Root())) {
        if (!CommandLineOf(pid).empty()) {
            started.push_back(pid);
        }
    }
    return started;
}

bool LauncherWorld::WaitTabletCount(size_t count, int timeoutMs) const {
    // Re-lists the processes on each poll. false means the count was not reached in time.
    return WaitUntil([&] { return TabletPids().size() == count; }, timeoutMs, 20);
}

void LauncherWorld::StopTabletApps() const {
    for (pid_t pid : ProcessesUnder(Root())) {
        // Includes processes still inside exec, which TabletPids leaves out. The wait result is
        // ignored.
        kill(pid, SIGKILL);
    }
    WaitTabletCount(0, 2000);
}

std::string LauncherWorld::AppLog() const {
    return ReadFile(dir_.File("app.log"));
}

bool LauncherWorld::LockIsFree(const std::string& name) const {
    const std::string path = RuntimeDir() + "/" + name;
    // O_CREAT lets this be asked before the launcher has ever made the lock file.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // flock conflicts with a lock held by another open file; when the lock is taken here, closing
    // the descriptor releases it again at once.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

bool LauncherWorld::WaitFileEquals(const std::string& path, const std::string& content, int timeoutMs) {
    return WaitUntil([&] { return ReadFile(path) == content; }, timeoutMs);
}

LauncherWorld::StatusAnswer LauncherWorld::AskStatus(bool json) const {
    StatusAnswer answer;
    const std::string errFile = dir_.File("status.err");
    // The runtime folder is set only for this one command. Standard error goes to a file, because
    // the pipe carries standard output only.
    const std::string command = "QUILLON_RUNTIME_DIR='" + RuntimeDir() + "' '" + QUILLON_BIN + "' --status" +
                                (json ? " --json" : "") + " 2>'" + errFile + "'";
    const Stopwatch watch;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // When popen fails, the defaults stay: code -1, empty text, ms 0.
        return answer;
    }
    char buffer[1024];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        answer.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    answer.ms = watch.ElapsedMs();
    // Killed by a signal, the command gets -1, the same as when it could not be run.
    answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.err = ReadFile(errFile);
    return answer;
}
