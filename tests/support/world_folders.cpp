/*
 * Lays out a launcher run's folders under a scratch folder and publishes a file with its version.
 * It also builds the gateway peer's arguments and the launcher's environment from the same paths
 * and port.
 */
#include "tests/support/world_folders.h"

#include <sys/stat.h>

#include <cstdio>

#include "tests/support/files.h"
#include "tests/support/peer_process.h"

WorldFolders::WorldFolders(const ScratchDir& dir) {
    // An unmade scratch folder leaves every path empty and Ready() false.
    if (dir.Path().empty()) {
        return;
    }
    root_ = dir.File("root");
    runtime_ = dir.File("run");
    served_ = dir.File("served");
    discoveryPort_ = FreeUdpPort();
    // The chain stops at the first failing mkdir, so any folder that already exists makes Ready()
    // false.
    ready_ = mkdir(root_.c_str(), 0755) == 0 && mkdir(runtime_.c_str(), 0700) == 0 &&
             mkdir(served_.c_str(), 0755) == 0 && discoveryPort_ > 0;
}

bool WorldFolders::Serve(const std::string& prepared, const std::string& version) const {
    const std::string text = ServedPath("version.next");
    // The version goes to a temporary name first, so version.txt only appears complete, after the
    // file it describes.
    return std::rename(prepared.c_str(), ServedFile().c_str()) == 0 && WriteFile(text, version + "\n") &&
           std::rename(text.c_str(), ServedPath("version.txt").c_str()) == 0;
}

std::vector<std::string> WorldFolders::GatewayArgs(int maxSeconds) const {
    return {"--discovery-port", std::to_string(discoveryPort_),
            "--version-file",   ServedPath("version.txt"),
            "--file",           ServedFile(),
            "--max-seconds",    std::to_string(maxSeconds)};
}

std::vector<std::string> WorldFolders::LauncherEnv(std::initializer_list<std::string> more) const {
    std::vector<std::string> env = {"QUILLON_ROOT=" + root_, "QUILLON_RUNTIME_DIR=" + runtime_,
                                    "QUILLON_DISCOVERY=127.255.255.255:" + std::to_string(discoveryPort_)};
    env.insert(env.end(), more);
    return env;
}
