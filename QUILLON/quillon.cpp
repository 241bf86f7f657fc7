/*
 * Runs the launcher: reports assertions, stops with an exit code on a configuration problem, keeps
 * to one running launcher, refuses a network location, then runs the application with the adapter
 * text and the device name taken from the command line. A second launcher posts the Startup
 * Defaults command to the first one's window and exits with 0.
 */
#include "QUILLON/quillon.h"

#include <cstdio>

#include "COMMON/BM_OS/namedmutex.h"
#include "COMMON/BM_UI/winapi.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "QUILLON/application.h"
#include "QUILLON/assertreport.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/core/identity.h"
#include "QUILLON/startupcheck.h"
#include "QUILLON/status/statusecho.h"

namespace {
// A launcher that keeps the mutex beyond these 100 ms makes this process a second instance.
constexpr uint32_t kInstanceWaitMs = 100;

void NotifyFirstInstance() {
    BmString title(says::kMainWindowTitle.text);
    HWND first = FindWindowW(kMainWindowClass, title.WideText());
    if (first != nullptr) {
        PostMessageW(first, WM_COMMAND, IDM_STARTUP_DEFAULTS, 0);
    }
}
}  // namespace

bool BecomeFirstInstance(NamedMutex& instance) {
    if (instance.Create(kInstanceMutexName)) {
        if (instance.Wait(kInstanceWaitMs) == WaitResult::Signalled) {
            return true;
        }
        // A timed-out wait closes the handle, so a caller that gets false holds nothing.
        instance.Close();
    }
    NotifyFirstInstance();
    return false;
}

int QuillonMain(const std::string& commandLine, const std::string& invokedPath) {
    InstallAssertionReporter();
    if (const std::string problem = ConfigurationProblem(); !problem.empty()) {
        EchoSaid(Fill(says::kConfigurationProblem, {{"problem", problem}}));
        return kExitConfigurationError;
    }
    // Held for the life of the launcher; released and closed when this returns.
    NamedMutex instance;
    if (!BecomeFirstInstance(instance)) {
        return 0;
    }
    if (RunsFromNetworkLocation(invokedPath)) {
        BmString text(says::kNetworkDrive.text);
        BmString title(says::kNetworkDriveTitle.text);
        MessageBoxW(nullptr, text.WideText(), title.WideText(), MB_OK);
        instance.Release();
        return 0;
    }
    const BmString adapterText = AdapterAddressText();
    const std::string deviceName = DeviceName(commandLine);
    const int result = RunApplication(adapterText, deviceName);
    instance.Release();
    return result;
}
