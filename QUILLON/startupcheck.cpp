#include "QUILLON/startupcheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "COMMON/BM_COMM/bmpingsocket.h"
#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_OS/runtimedir.h"
#include "COMMON/BM_SIGN/trustedkeys.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UI/uicontrol.h"

namespace {
// `NAME="value": cause`, or `NAME unset, default "value": cause`.
std::string Named(const char* name, const std::string& value, const std::string& cause) {
    const char* set = std::getenv(name);
    if (set != nullptr && *set != '\0') {
        return Fill(says::kSettingProblem, {{"name", name}, {"value", value}, {"cause", cause}}).text;
    }
    return Fill(says::kDefaultProblem, {{"name", name}, {"value", value}, {"cause", cause}}).text;
}

std::string DiscoveryProblem() {
    const char* value = std::getenv("QUILLON_DISCOVERY");
    sockaddr_in target{};
    if (value == nullptr || ParseDiscoveryTarget(value, &target)) {
        return {};
    }
    return Fill(*value == '\0' ? says::kDiscoveryTargetEmpty : says::kDiscoveryTargetMalformed,
                {{"value", value}})
        .text;
}

// The window layer chooses its backend here, before any window; a backend QUILLON_UI names that
// cannot be used is a configuration error. The connection stays open for the layer: closing it
// would leave a bare X server without clients, which resets and refuses the next one for a moment.
std::string DisplayProblem() {
    return ChooseUiBackend();
}

std::string DeviceRootProblem() {
    const std::string root = DeviceRoot();
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) {
        return Named("QUILLON_ROOT", root, std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return Named("QUILLON_ROOT", root, says::kNotAFolder.text);
    }
    if (access(root.c_str(), W_OK | X_OK) != 0) {
        return Named("QUILLON_ROOT", root,
                     Fill(says::kCannotBeWritten, {{"error", std::strerror(errno)}}).text);
    }
    return {};
}

std::string RuntimeFolderProblem() {
    if (!RuntimeDir().empty()) {
        return {};
    }
    const char* given = std::getenv("QUILLON_RUNTIME_DIR");
    const bool set = given != nullptr && *given != '\0';
    return Fill(set ? says::kRuntimeFolderSetUnusable : says::kRuntimeFolderDefaultUnusable,
                {{"problem", RuntimeDirProblem()}})
        .text;
}
// A key file that cannot be used would otherwise leave updates unchecked without a word.
std::string TrustedKeysProblem() {
    const std::string folder = TrustedKeys::ConfiguredFolder();
    TrustedKeys keys;
    std::string problem;
    return keys.LoadFolder(folder, &problem) ? "" : Named(kTrustedKeysVariable, folder, problem);
}
}  // namespace

std::string ConfigurationProblem() {
    for (auto check :
         {DiscoveryProblem, DisplayProblem, DeviceRootProblem, RuntimeFolderProblem, TrustedKeysProblem}) {
        if (std::string problem = check(); !problem.empty()) {
            return problem;
        }
    }
    return {};
}
