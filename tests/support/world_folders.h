// The folders of one launcher run inside a scratch folder -- the device root, the runtime folder
// and the gateway peer's served folder -- and a free UDP port on loopback for its discovery.
// Shared by the end-to-end tests and the launcher benchmark.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

class WorldFolders {
public:
    // Makes the three folders in `dir` (nothing when `dir` could not be made).
    explicit WorldFolders(const ScratchDir& dir);

    bool Ready() const { return ready_; }
    const std::string& Root() const { return root_; }
    const std::string& Runtime() const { return runtime_; }
    int DiscoveryPort() const { return discoveryPort_; }
    std::string ServedFile() const { return served_ + "/TORVIX.EXE"; }
    std::string ServedPath(const std::string& name) const { return served_ + "/" + name; }

    // Makes the gateway peer serve the file at `prepared` as `version`: the file first, then the
    // text, each by rename, so that the peer never answers with one and not the other.
    bool Serve(const std::string& prepared, const std::string& version) const;
    // The gateway peer's arguments for answering on the discovery port with the served file and
    // its version, for at most `maxSeconds`.
    std::vector<std::string> GatewayArgs(int maxSeconds) const;
    // The launcher's environment for this world: its device root, runtime folder and discovery
    // target (broadcast on loopback at the world's port), then `more`.
    std::vector<std::string> LauncherEnv(std::initializer_list<std::string> more) const;

private:
    std::string root_;
    std::string runtime_;
    std::string served_;
    int discoveryPort_ = -1;
    bool ready_ = false;
};
