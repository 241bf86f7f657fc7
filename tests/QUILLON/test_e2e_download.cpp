// A download that fails must leave the installed executable as it was and no temporary file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "COMMON/BM_TEXT/saying.h"
#include "tests/QUILLON/support_launcher.h"

namespace {
// This is the per-text timeout for WaitSequence, not the total.
constexpr int kStepMs = 10000;

struct Fault {
    const char* name;
    std::vector<std::string> gatewayArgs;
    // Checked on the gateway's transcript, so the failure is shown to come from the injected fault
    // and not from an earlier error.
    const char* gatewaySays;   // the peer's line that proves the fault happened
    const char* cause;         // in the launcher's "Download failed: " line
    // RLIMIT_FSIZE on the launcher process: a write past it fails with EFBIG, shown as "File too
    // large".
    rlim_t fileSizeLimit = 0;  // for the launcher's files, as on a full disk (0: none)
};

class LauncherDownloadFailure : public ::testing::TestWithParam<Fault> {};

TEST_P(LauncherDownloadFailure, KeepsTheOldExecutable) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.InstallLocal("1.0.0.1"));
    const std::string before = ReadFile(world.Root() + "/TORVIX.EXE");
    ASSERT_TRUE(world.Publish("2.0.0.0"));
    ASSERT_TRUE(world.StartGateway(GetParam().gatewayArgs));
    ASSERT_TRUE(world.StartLauncher());
    // The limit is applied after the launcher starts, so its own start-up is not affected.
    if (GetParam().fileSizeLimit > 0) {
        const rlimit limit{GetParam().fileSizeLimit, GetParam().fileSizeLimit};
        ASSERT_EQ(prlimit(world.Launcher().Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    }

    auto failed = world.WaitSequence({says::kGotVersionInfo.text, says::kWrongVersion.text,
                                      says::kDownloadError.text, says::kUpdateLoadError.text},
                                     kStepMs);
    ASSERT_TRUE(failed) << world.Transcript();
    EXPECT_TRUE(world.Gateway().WaitForLine(GetParam().gatewaySays, 1000)) << world.Gateway().Transcript();
    // The cause follows the download's own error line, before "Error Loading Torvix".
    const auto cause = world.WaitPrefix("Download failed: ", 1000);
    ASSERT_TRUE(cause) << world.Transcript();
    EXPECT_NE(cause->find(GetParam().cause), std::string::npos) << *cause;
    // The launcher is stopped first, so no later retry can change the root while it is being
    // checked.
    world.Launcher().Stop();
    EXPECT_EQ(ReadFile(world.Root() + "/TORVIX.EXE"), before);
    // Only the installed file remains; no "TORVIX.EXE.download" and no previous or trial copies.
    EXPECT_EQ(NamesIn(world.Root()), std::vector<std::string>{"TORVIX.EXE"});
    // Different versions: the old one is not started either.
    EXPECT_TRUE(world.TabletPids().empty());
    EXPECT_EQ(world.CountStatus(says::kOkToStart.text), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LauncherDownloadFailure,
    ::testing::Values(
        Fault{"WrongReply",
              {"--fault-on", "download", "--wrong-msg-id", "8200"},
              "DOWNLOAD_REQUEST",
              "unexpected reply 8200"},
        Fault{"LinkDropsMidFile",
              {"--pieces", "--piece-size", "65536", "--close-after", "150000"},
              "FAULT close-after",
              "gateway closed the link"},
        Fault{"ZeroByteFile", {"--declared-size", "0"}, "FILE_WHOLE", "zero-byte file"},
        Fault{"DiskFullWholeFile", {}, "FILE_WHOLE", "TORVIX.EXE.download: File too large", 65536},
        Fault{"DiskFullInPieces",
              {"--pieces", "--piece-size", "65536"},
              "PIECES",
              "TORVIX.EXE.download: File too large",
              100000}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

TEST(LauncherDownload, AFirstInstallThatCannotReplaceLeavesNoTemporaryFile) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    // A folder where the executable belongs: the download completes but cannot take its place.
    ASSERT_EQ(mkdir((world.Root() + "/TORVIX.EXE").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((world.Root() + "/TORVIX.EXE/keep").c_str(), 0755), 0);
    ASSERT_TRUE(world.Publish("1.0.0.1"));
    ASSERT_TRUE(world.StartGateway());
    ASSERT_TRUE(world.StartLauncher());

    // Two rounds: the first start finds nothing installed, then the check after it finds the
    // executable missing. Both downloads fail to take its place.
    auto failed = world.WaitSequence(
        {says::kNoLocalVersion.text, says::kDownloadError.text, says::kCannotLoadTorvix.text,
         says::kGettingVersionInfo.text, says::kTorvixMissing.text, says::kDownloadError.text,
         says::kCannotLoadMissingTorvix.text},
        kStepMs);
    ASSERT_TRUE(failed) << world.Transcript();
    EXPECT_TRUE(world.Gateway().WaitForLine("FILE_WHOLE", 1000)) << world.Gateway().Transcript();
    world.Launcher().Stop();
    // The folder and its contents survive, and no temporary file is left beside it.
    EXPECT_EQ(NamesIn(world.Root()), std::vector<std::string>{"TORVIX.EXE"});
    EXPECT_TRUE(FileExists(world.Root() + "/TORVIX.EXE/keep"));
    EXPECT_EQ(world.CountStatus(says::kStartingTorvix.text), 0u);
}
}  // namespace
