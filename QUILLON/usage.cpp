/*
 * Handles the options that print information and end the program: --help, --version and --status
 * with an optional --json. HandleInfoOption returns nullopt when the first argument is none of
 * these, so that the caller carries on with a normal run. Otherwise it returns the exit code.
 * --status asks the running launcher through AskLauncherStatus and prints its answer unchanged.
 */
#include "QUILLON/usage.h"

#include <cstdio>
#include <cstring>

#include "COMMON/BM_OS/journalstream.h"
#include "COMMON/BM_OS/runtimedir.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/bmassert.h"
#include "QUILLON/status/statusclient.h"

namespace {
constexpr const char kHelpOption[] = "--help";
constexpr const char kVersionOption[] = "--version";
constexpr const char kStatusOption[] = "--status";
constexpr const char kJsonOption[] = "--json";
// The exit code after help, version or a status answer has been printed.
constexpr int kExitInfoShown = 0;
}  // namespace

namespace {
// Standard error goes through the journal's writer, so that the line carries its priority there.
void SayTo(FILE* err, const Said& said) {
    if (err == stderr) {
        WriteStderrSaid(said.text, said.priority);
    } else {
        // Streams other than stderr get the plain text and a line feed, with no priority.
        std::fprintf(err, "%s\n", said.text.c_str());
    }
}

int HandleStatusOption(int argc, const char* const* argv, FILE* out, FILE* err) {
    // Only "--status" and "--status --json" are accepted. A third argument other than --json, or a
    // fourth argument, gives kExitBadOption.
    const bool json = argc >= 3 && argv[2] != nullptr && std::strcmp(argv[2], kJsonOption) == 0;
    if (argc > 3 || (argc == 3 && !json)) {
        SayTo(err, Fill(says::kStatusOptionMisused));
        return kExitBadOption;
    }
    std::string problem;
    // On failure AskLauncherStatus fills `problem`, which goes into the message, and the exit code
    // is kExitNoLauncher.
    const std::optional<std::string> answer =
        AskLauncherStatus(RuntimeDirPath(), json, kStatusTimeoutMs, &problem);
    if (!answer) {
        SayTo(err, Fill(says::kNoLauncherAnswers, {{"problem", problem}}));
        return kExitNoLauncher;
    }
    std::fputs(answer->c_str(), out);
    std::fflush(out);
    return kExitInfoShown;
}
}  // namespace

const char* QuillonHelpText() {
    return says::kUsage.text;
}

std::string QuillonVersionText() {
    std::string build;
    // The build string is plain ASCII.
    for (const char16_t* p = kBuildString; *p != u'\0'; ++p) {
        build.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    }
    return Fill(says::kVersionText, {{"build", build}}).text;
}

std::optional<int> HandleInfoOption(int argc, const char* const* argv, FILE* out, FILE* err) {
    // With no first argument there is nothing to handle, and a normal run follows.
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(argv[1], kHelpOption) == 0) {
        std::fputs(says::kUsage.text, out);
    } else if (std::strcmp(argv[1], kVersionOption) == 0) {
        std::fprintf(out, "%s\n", QuillonVersionText().c_str());
    } else if (std::strcmp(argv[1], kStatusOption) == 0) {
        return HandleStatusOption(argc, argv, out, err);
    } else {
        return std::nullopt;
    }
    // Help and version reach this shared flush and exit code; --status has already returned its
    // own code.
    std::fflush(out);
    return kExitInfoShown;
}
