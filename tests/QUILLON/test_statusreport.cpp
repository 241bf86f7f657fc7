// What `quillon --status` prints: the snapshot's two forms, the server in the launcher and the
// client in the command, over a runtime folder of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "QUILLON/status/statusclient.h"
#include "QUILLON/status/statusserver.h"
#include "QUILLON/status/statussnapshot.h"
#include "QUILLON/usage.h"
#include "tests/support/env_guard.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait_until.h"

namespace {
// A fixed instant that every expected output is built from. The snapshots below give their other
// times as offsets in seconds from it, so each printed clock time is this instant plus that
// offset.
constexpr int64_t kAt1032 = 1796812320;  // 2026-12-09 10:32:00 UTC

// The normal case that most cases copy and then change: a launcher with pid 1234, connected to a
// gateway, with the application running as pid 4321. connectedSince is 60 s before appSince, so
// the text shows the connection starting one minute before the application.
StatusSnapshot Running() {
    StatusSnapshot s;
    s.launcherPid = 1234;
    s.connected = true;
    s.gatewayName = "KITCHEN";
    s.gatewayAddress = "192.168.1.5";
    s.connectedSince = kAt1032 - 60;
    s.deviceName = "Kitchen Panel 2";
    s.installedVersion = "2.0.0.7";
    s.gatewayVersion = "2.0.0.7";
    s.appRunning = true;
    s.appPid = 4321;
    s.appSince = kAt1032;
    return s;
}

// Output of one of the two forms, in UTC whatever the machine's zone.
struct Utc {
    // Sets TZ for as long as this object lives. The constructor calls tzset so the C library reads
    // TZ again, and every formatted time below then comes out in UTC.
    EnvGuard tz{"TZ", "UTC"};
    Utc() { tzset(); }
    ~Utc() { tzset(); }
};

// Each case checks three renderings of one snapshot: aligned text rows, one JSON object on a
// single line ending in a newline, and a one-line summary with no newline.
TEST(StatusReport, BothFormsOfEachSituation) {
    Utc utc;
    struct Case {
        const char* name;
        StatusSnapshot snapshot;
        std::string text;
        std::string json;
        std::string summary;
    };
    // A default snapshot shows what empty fields render as: "unknown" or "(none ...)" in the text
    // and null in JSON. launcher_pid is 0, and the text has no Launcher row.
    StatusSnapshot idle;  // just started: nothing known
    // Clears the link and the application but keeps the gateway's name and address. The text
    // therefore reads "not connected (last: ...)" and the summary starts with "Lost gateway".
    StatusSnapshot paused = Running();
    paused.connected = false;
    paused.connectedSince.reset();
    paused.appRunning = false;
    paused.appPid.reset();
    paused.appSince.reset();
    paused.appLastEnd = "Torvix exited with code 1 after 2 s";
    paused.appLastEndAt = kAt1032 + 2;
    paused.pause = "start: Torvix ended after 2 s, 3 times";
    // 42 s after kAt1032. The text prints the seconds of this time, while the summary prints only
    // its hours and minutes.
    paused.pauseUntil = kAt1032 + 42;
    paused.monitorMode = false;
    paused.devMode = true;
    paused.gatewayVersion.clear();
    // Connected but not running, with no installed version. The activity text takes the place of
    // the application part of the summary. lastDownloadAt and updatePendingSince are printed 5 s
    // and 65 s before kAt1032.
    StatusSnapshot downloading = Running();
    downloading.appRunning = false;
    downloading.appPid.reset();
    downloading.appSince.reset();
    downloading.installedVersion.clear();
    downloading.activity = "downloading TORVIX.EXE: 40 %";
    downloading.lastDownloadAt = kAt1032 - 5;
    downloading.lastDownloadResult = "failed";
    downloading.lastDownloadCause = "TORVIX.EXE: connection closed";
    downloading.updatePending = "2.0.0.7";
    downloading.updatePendingSince = kAt1032 - 65;
    downloading.updatePendingCause = "TORVIX.EXE: connection closed";
    downloading.signaturePolicy = "signed by one of 2 keys";
    downloading.rollbackState = "on; 1.0.0.1 kept";
    // A gateway's texts with control characters (a forged row), a floor after the tablet's clock.
    StatusSnapshot forged = Running();
    // The escape byte in the name and the line break in the version would each break a row in the
    // text. The text prints each of them as "?", so one field stays one row. JSON escapes them,
    // and the summary keeps the name byte for byte.
    forged.gatewayName =
        "KIT\x1b"
        "CHEN";
    forged.gatewayVersion = "2.0.0.8\nSignature policy:  off";
    forged.signaturePolicy = "signed by one of 1 key";
    // One day (86400 s) after kAt1032, with versionFloorAhead set. The text names
    // QUILLON_ALLOW_OLDER, and JSON carries version_floor and version_floor_ahead but nothing for
    // versionFloorOf.
    forged.versionFloor = kAt1032 + 86400;
    forged.versionFloorOf = "2.0.0.7";
    forged.versionFloorAhead = true;
    // The two-byte sequence in this text becomes a single "?" in the text row, while JSON passes
    // it through unchanged.
    forged.refusedUpdate = "2.0.0.9 (no valid signature: signed for \xc2\x85X)";
    StatusSnapshot letGo = Running();  // the link is dropped on purpose while the application runs
    // Not connected while the application runs. The text says so in the Gateway row, JSON has no
    // connected_since, and the summary leads with the application rather than with "Connected to".
    letGo.connected = false;
    letGo.connectedSince.reset();
    // In the expected JSON, the core fields always appear, as null when empty, while fields such
    // as connected_since, app_pid or pause appear only when set. Their order is fixed.
    const Case cases[] = {
        {"running, the link let go", letGo,
         "Gateway:           not connected while the application runs (last: KITCHEN (192.168.1.5))\n"
         "Device name:       Kitchen Panel 2\n"
         "Installed version: 2.0.0.7\n"
         "Gateway version:   2.0.0.7\n"
         "Application:       running, pid 4321, since 2026-12-09 10:32:00\n"
         "Monitor mode:      on\n"
         "Dev mode:          off\n"
         "Launcher:          pid 1234\n",
         R"({"launcher_pid":1234,"connected":false,"gateway_name":"KITCHEN","gateway_address":"192.168.1.5",)"
         R"("device_name":"Kitchen Panel 2","installed_version":"2.0.0.7",)"
         R"("gateway_version":"2.0.0.7","app_running":true,"app_pid":4321,"app_since":"2026-12-09T10:32:00Z",)"
         R"("monitor_mode":true,"dev_mode":false})"
         "\n",
         "Torvix 2.0.0.7 running since 10:32 (gateway KITCHEN, 192.168.1.5)"},
        {"running", Running(),
         "Gateway:           KITCHEN (192.168.1.5), connected since 2026-12-09 10:31:00\n"
         "Device name:       Kitchen Panel 2\n"
         "Installed version: 2.0.0.7\n"
         "Gateway version:   2.0.0.7\n"
         "Application:       running, pid 4321, since 2026-12-09 10:32:00\n"
         "Monitor mode:      on\n"
         "Dev mode:          off\n"
         "Launcher:          pid 1234\n",
         R"({"launcher_pid":1234,"connected":true,"gateway_name":"KITCHEN","gateway_address":"192.168.1.5",)"
         R"("connected_since":"2026-12-09T10:31:00Z","device_name":"Kitchen Panel 2","installed_version":"2.0.0.7",)"
         R"("gateway_version":"2.0.0.7","app_running":true,"app_pid":4321,"app_since":"2026-12-09T10:32:00Z",)"
         R"("monitor_mode":true,"dev_mode":false})"
         "\n",
         "Connected to KITCHEN (192.168.1.5); Torvix 2.0.0.7 running since 10:32"},
        {"nothing known yet", idle,
         "Gateway:           not connected\n"
         "Device name:       (none: the first gateway that answers)\n"
         "Installed version: unknown\n"
         "Gateway version:   unknown\n"
         "Application:       not running\n"
         "Monitor mode:      on\n"
         "Dev mode:          off\n",
         R"({"launcher_pid":0,"connected":false,"gateway_name":null,"gateway_address":null,"device_name":null,)"
         R"("installed_version":null,"gateway_version":null,"app_running":false,"monitor_mode":true,"dev_mode":false})"
         "\n",
         "Looking for the gateway; Torvix not running"},
        {"in a pause, gateway lost", paused,
         "Gateway:           not connected (last: KITCHEN (192.168.1.5))\n"
         "Device name:       Kitchen Panel 2\n"
         "Installed version: 2.0.0.7\n"
         "Gateway version:   unknown\n"
         "Application:       not running\n"
         "Last end:          Torvix exited with code 1 after 2 s, at 2026-12-09 10:32:02\n"
         "Monitor mode:      off\n"
         "Dev mode:          on\n"
         "Pause:             start: Torvix ended after 2 s, 3 times, until 2026-12-09 10:32:42\n"
         "Launcher:          pid 1234\n",
         R"({"launcher_pid":1234,"connected":false,"gateway_name":"KITCHEN","gateway_address":"192.168.1.5",)"
         R"("device_name":"Kitchen Panel 2","installed_version":"2.0.0.7","gateway_version":null,)"
         R"("app_running":false,"app_last_end":"Torvix exited with code 1 after 2 s",)"
         R"("app_last_end_at":"2026-12-09T10:32:02Z","monitor_mode":false,"dev_mode":true,)"
         R"("pause":"start: Torvix ended after 2 s, 3 times","pause_until":"2026-12-09T10:32:42Z"})"
         "\n",
         "Lost gateway KITCHEN; paused (start: Torvix ended after 2 s, 3 times) until 10:32; monitor mode "
         "off"},
        {"during a download, after a failed one", downloading,
         "Gateway:           KITCHEN (192.168.1.5), connected since 2026-12-09 10:31:00\n"
         "Device name:       Kitchen Panel 2\n"
         "Installed version: unknown\n"
         "Gateway version:   2.0.0.7\n"
         "Application:       not running\n"
         "Monitor mode:      on\n"
         "Dev mode:          off\n"
         "Now:               downloading TORVIX.EXE: 40 %\n"
         "Last download:     2026-12-09 10:31:55, failed: TORVIX.EXE: connection closed\n"
         "Update:            update to 2.0.0.7 pending since 2026-12-09 10:30:55 (TORVIX.EXE: connection "
         "closed)\n"
         "Signature policy:  signed by one of 2 keys\n"
         "Rollback:          on; 1.0.0.1 kept\n"
         "Launcher:          pid 1234\n",
         R"({"launcher_pid":1234,"connected":true,"gateway_name":"KITCHEN","gateway_address":"192.168.1.5",)"
         R"("connected_since":"2026-12-09T10:31:00Z","device_name":"Kitchen Panel 2","installed_version":null,)"
         R"("gateway_version":"2.0.0.7","app_running":false,"monitor_mode":true,"dev_mode":false,)"
         R"("activity":"downloading TORVIX.EXE: 40 %","last_download_at":"2026-12-09T10:31:55Z",)"
         R"("last_download_result":"failed","last_download_cause":"TORVIX.EXE: connection closed",)"
         R"("update_pending":"2.0.0.7","update_pending_since":"2026-12-09T10:30:55Z",)"
         R"("update_pending_cause":"TORVIX.EXE: connection closed",)"
         R"("signature_policy":"signed by one of 2 keys","rollback_state":"on; 1.0.0.1 kept"})"
         "\n",
         "Connected to KITCHEN (192.168.1.5); downloading TORVIX.EXE: 40 %"},
        {"a gateway's control characters, a floor after the clock, a refused update", forged,
         "Gateway:           KIT?CHEN (192.168.1.5), connected since 2026-12-09 10:31:00\n"
         "Device name:       Kitchen Panel 2\n"
         "Installed version: 2.0.0.7\n"
         "Gateway version:   2.0.0.8?Signature policy:  off\n"
         "Application:       running, pid 4321, since 2026-12-09 10:32:00\n"
         "Monitor mode:      on\n"
         "Dev mode:          off\n"
         "Signature policy:  signed by one of 1 key\n"
         "Version floor:     signed 2026-12-10 10:32:00 (2.0.0.7), after this tablet's clock: "
         "QUILLON_ALLOW_OLDER lets a version back\n"
         "Refused update:    2.0.0.9 (no valid signature: signed for ?X)\n"
         "Launcher:          pid 1234\n",
         R"({"launcher_pid":1234,"connected":true,"gateway_name":"KIT\u001bCHEN","gateway_address":"192.168.1.5",)"
         R"("connected_since":"2026-12-09T10:31:00Z","device_name":"Kitchen Panel 2","installed_version":"2.0.0.7",)"
         R"("gateway_version":"2.0.0.8\nSignature policy:  off","app_running":true,"app_pid":4321,)"
         R"("app_since":"2026-12-09T10:32:00Z","monitor_mode":true,"dev_mode":false,)"
         R"("signature_policy":"signed by one of 1 key","version_floor":"2026-12-10T10:32:00Z",)"
         R"("version_floor_ahead":true,"refused_update":"2.0.0.9 (no valid signature: signed for )"
         "\xc2\x85"
         "X)\"}\n",
         "Connected to KIT\x1b"
         "CHEN (192.168.1.5); Torvix 2.0.0.7 running since 10:32"},
    };
    // Every form of every case is checked, and the case's name goes with any failure so a mismatch
    // points at one situation.
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, StatusText(c.snapshot)) << c.name;
        EXPECT_EQ(c.json, StatusJson(c.snapshot)) << c.name;
        EXPECT_EQ(c.summary, StatusSummary(c.snapshot)) << c.name;
    }
    // The gateway link's back-off, in all three forms.
    StatusSnapshot backingOff = idle;
    backingOff.linkPause =
        "Gateway link failed 4 times (message larger than the buffer): next try at 10:42:07";
    // None of the checked strings below contains this value; only the linkPause text is compared.
    backingOff.linkPauseUntil = 1765276927;
    EXPECT_EQ(backingOff.linkPause + "; Torvix not running", StatusSummary(backingOff));
    EXPECT_NE(std::string::npos,
              StatusText(backingOff).find("\nGateway link:      " + backingOff.linkPause + "\n"));
    EXPECT_NE(std::string::npos,
              StatusJson(backingOff).find(R"(,"link_pause":"Gateway link failed 4 times)"));
    // Just started, the link let go, the mutex not yet taken: starting, not "lost".
    StatusSnapshot starting = letGo;
    starting.appRunning = false;
    starting.appStarting = true;
    starting.appSince.reset();
    EXPECT_EQ("Torvix 2.0.0.7 starting (gateway KITCHEN, 192.168.1.5)", StatusSummary(starting));
    EXPECT_NE(std::string::npos, StatusText(starting).find("Application:       starting, pid 4321\n"));
    EXPECT_NE(std::string::npos,
              StatusJson(starting).find(R"("app_running":false,"app_starting":true,"app_pid":4321)"));
}

TEST(StatusReport, JsonStringsAreAlwaysValid) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"KITCHEN", R"("KITCHEN")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"line\nnext\ttab\r\x01\x1f\x7f", R"("line\nnext\ttab\u000d\u0001\u001f\u007f")"},
        {"K\xc3\xbc"
         "che \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"K\xc3\xbc"
         "che \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"K\xfc"
         "che",
         "\"K\xef\xbf\xbd"
         "che\""},                                                     // Latin-1, not UTF-8
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong "/"
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // cut short at the end
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, JsonQuoted(c.in)) << c.in;
    }
}

// The command as the process entry runs it, with the runtime folder in the environment.
struct StatusCommand {
    // Stays -1 when HandleInfoOption returns no value, meaning the arguments were not an info
    // option at all.
    int code = -1;
    std::string out;
    std::string err;
};
// Puts the program name in front as argv[0] and hands HandleInfoOption two temporary files. It
// then rewinds each file and reads it back in 4096-byte chunks until fread returns 0. Closing each
// tmpfile also deletes it.
StatusCommand RunStatusCommand(std::vector<const char*> args) {
    args.insert(args.begin(), "quillon");
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    StatusCommand result;
    const std::optional<int> code = HandleInfoOption(static_cast<int>(args.size()), args.data(), out, err);
    result.code = code.value_or(-1);
    for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        std::rewind(file);
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text->append(buffer, n);
        }
        std::fclose(file);
    }
    return result;
}

TEST(StatusReport, TheCommandAsksTheLauncherOfItsRuntimeFolder) {
    ScratchDir dir("quillon-status");
    // A path inside the scratch folder that does not exist yet. The command learns it only through
    // QUILLON_RUNTIME_DIR.
    const std::string runtime = dir.File("run");
    EnvGuard env("QUILLON_RUNTIME_DIR", runtime);
    const std::string none = "quillon: no launcher is running with the runtime folder " + runtime + "\n";

    // No launcher, and no folder: exit 3, one line, and no folder made.
    StatusCommand asked = RunStatusCommand({"--status"});
    EXPECT_EQ(kExitNoLauncher, asked.code);
    EXPECT_EQ(none, asked.err);
    EXPECT_EQ("", asked.out);
    // access failing shows the command only looked for the folder and did not create it.
    EXPECT_NE(0, access(runtime.c_str(), F_OK));
    // Created only now with mode 0700, so the server can bind its socket inside it.
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));

    StatusServer server;
    ASSERT_TRUE(server.Start(runtime)) << server.Problem();
    server.Update(Running());
    // Both forms must match the renderers byte for byte, arrive within 100 ms, and leave the error
    // output empty with exit code 0.
    for (const bool json : {false, true}) {
        Stopwatch watch;
        asked = RunStatusCommand(json ? std::vector<const char*>{"--status", "--json"}
                                      : std::vector<const char*>{"--status"});
        EXPECT_LT(watch.ElapsedMs(), 100);
        EXPECT_EQ(0, asked.code);
        EXPECT_EQ(json ? StatusJson(Running()) : StatusText(Running()), asked.out);
        EXPECT_EQ("", asked.err);
    }
    // The loop's next snapshot is what the next client sees.
    StatusSnapshot later = Running();
    later.appRunning = false;
    // Update replaces the snapshot the server answers with. The very next connection sees
    // appRunning false, with no restart of the server.
    server.Update(later);
    EXPECT_EQ(StatusJson(later), RunStatusCommand({"--status", "--json"}).out);

    // Only --json may follow; other first arguments keep their meaning.
    for (const auto& args : {std::vector<const char*>{"--status", "--jsonx"},
                             std::vector<const char*>{"--status", "--json", "more"}}) {
        asked = RunStatusCommand(args);
        EXPECT_EQ(kExitBadOption, asked.code);
        EXPECT_EQ("quillon: --status takes only --json after it\n", asked.err);
    }
    EXPECT_EQ(-1, RunStatusCommand({"/NAME:--status"}).code);

    // A client that connects and says nothing does not hold the next one up for long.
    const std::string path = runtime + "/" + kStatusSocketName;
    // The address of the server's socket. snprintf cuts the path at the size of sun_path and
    // always ends it with a NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    {
        // A connection that is open but never sends anything. The next command must still finish
        // within the server's client timeout plus 200 ms, so the idle peer can delay it by at most
        // that timeout.
        const int idle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address));
        Stopwatch watch;
        EXPECT_EQ(0, RunStatusCommand({"--status"}).code);
        EXPECT_LT(watch.ElapsedMs(), StatusServer::kClientTimeoutMs + 200);
        close(idle);
    }
    // Many silent clients at once (more than the server keeps): --status is answered at once all
    // the same.
    {
        // 200 silent connections, more than the server keeps. Each of the three commands must
        // still be answered within a second, so the oldest silent clients cannot take every slot.
        std::vector<int> silent;
        for (int i = 0; i < 200; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << i;
            silent.push_back(fd);
        }
        for (int i = 0; i < 3; ++i) {
            Stopwatch watch;
            EXPECT_EQ(0, RunStatusCommand({"--status"}).code);
            EXPECT_LT(watch.ElapsedMs(), 1000);
        }
        for (const int fd : silent) {
            close(fd);
        }
    }

    // Stopped: the socket is gone; a socket file left by a launcher that died answers nothing.
    server.Stop();
    // Stop removes the socket file. A fresh socket is then bound but never listened on, like a
    // file left by a launcher that died. It must read as no launcher, with the same exit code and
    // message as a missing folder.
    EXPECT_NE(0, access(path.c_str(), F_OK));
    const int dead = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(dead);
    asked = RunStatusCommand({"--status", "--json"});
    EXPECT_EQ(kExitNoLauncher, asked.code);
    EXPECT_EQ(none, asked.err);

    // A later launcher replaces what an earlier one left; an earlier one stopping late leaves the
    // later one's socket alone.
    StatusServer first;
    ASSERT_TRUE(first.Start(runtime));
    StatusServer second;
    ASSERT_TRUE(second.Start(runtime));
    second.Update(later);
    first.Stop();
    EXPECT_EQ(StatusText(later), RunStatusCommand({"--status"}).out);
}

TEST(StatusReport, ServerRefusesAFolderItCannotUse) {
    // A socket that listens but never accepts, its backlog full: the connect gives up in time.
    {
        ScratchDir dir("quillon-status");
        const std::string path = dir.File(kStatusSocketName);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // Listens with a backlog of 0 and never accepts. Up to 16 non-blocking connects fill its
        // queue until one is refused, so a further connect would wait.
        const int stuck = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, bind(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, listen(stuck, 0));
        std::vector<int> queued;
        for (int i = 0; i < 16; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                break;
            }
            queued.push_back(fd);
        }
        std::string problem;
        Stopwatch watch;
        // With a 300 ms limit the ask must fail within 800 ms, and its problem text must name that
        // limit.
        EXPECT_FALSE(AskLauncherStatus(dir.Path(), false, 300, &problem));
        EXPECT_LT(watch.ElapsedMs(), 800);
        EXPECT_NE(std::string::npos, problem.find("did not take the connection within 300 ms")) << problem;
        for (const int fd : queued) {
            close(fd);
        }
        close(stuck);
    }

    // Start refuses an empty folder and a missing one, and the problem for the missing folder
    // names the socket path inside it. A 125-byte folder is too long for sun_path to hold the
    // socket path, and AskLauncherStatus refuses that path too, saying "too long".
    StatusServer server;
    EXPECT_FALSE(server.Start(""));
    EXPECT_FALSE(server.Start("/nonexistent-quillon-folder"));
    EXPECT_NE(std::string::npos, server.Problem().find("/nonexistent-quillon-folder/quillon-status"));
    EXPECT_FALSE(server.Start("/tmp/" + std::string(120, 'x')));
    std::string problem;
    EXPECT_FALSE(AskLauncherStatus("/tmp/" + std::string(120, 'x'), false, 100, &problem));
    EXPECT_NE(std::string::npos, problem.find("too long"));
}

}  // namespace
