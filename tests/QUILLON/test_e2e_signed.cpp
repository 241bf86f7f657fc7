// Signed updates through the real launcher and the gateway peer: what a trusted key signed is
// installed and started; anything else is refused, reported to the gateway, and the installed
// version keeps running; without keys nothing changes; an installed file changed afterwards is
// not started but downloaded again.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "COMMON/BM_SIGN/trustedcomment.h"
#include "COMMON/BM_TEXT/saying.h"
#include "QUILLON/core/commandids.h"
#include "QUILLON/release/releasefiles.h"
#include "tests/QUILLON/support_launcher.h"
#include "tests/support/wait_until.h"

namespace {
constexpr int kStepMs = 15000;
constexpr size_t kMagicBytes = 29;

std::string NoKeysNote(const LauncherWorld& world) {
    return "quillon: no trusted keys in " + world.TrustedKeysDir() + ": updates are installed unchecked";
}

// The sample application wrote `line` into its log (it does so just after its start).
bool AppLogged(const LauncherWorld& world, const std::string& line) {
    return WaitUntil([&] { return world.AppLog().find(line) != std::string::npos; }, kStepMs);
}

// minisign's own trusted comment, with a chosen time and name.
std::string Comment(int64_t signedAt, const std::string& file = "TORVIX.EXE") {
    return "timestamp:" + std::to_string(signedAt) + "\tfile:" + file;
}

struct Offer {
    const char* name;
    std::string key;  // "" : unsigned
    LauncherWorld::Damage damage;
    std::string cause;         // "" : accepted; else the refusal's cause
    std::string comment = "";  // the offer's trusted comment ("" : minisign's own)
    // More set-up once the files are in place (may be empty).
    std::function<bool(LauncherWorld&)> before = {};
    // What follows the refusal, with the launcher still running (may be empty).
    std::function<void(LauncherWorld&)> after = {};
    std::string offered = "2.0.0.0";  // the version text the gateway offers
    std::vector<std::string> filesLeft = {"TORVIX.EXE", "TORVIX.EXE.refused-download"};
};

// The launcher restarted after a refusal: nothing fetched or reported again, the installed version
// started.
void Restart(LauncherWorld& world) {
    world.Launcher().Stop();
    world.StopTabletApps();
    ASSERT_TRUE(world.WaitTabletCount(0, kStepMs));
    ASSERT_TRUE(world.StartLauncher({}, {"QUILLON_BACKOFF_MS=1000"}));
    ASSERT_TRUE(world.WaitSequence(
        {says::kGotVersionInfo.text,
         "Not taking Torvix 2.0.0.0 again (no valid signature: not signed): keeping 1.0.0.1",
         says::kOkToStart.text},
        kStepMs))
        << world.Transcript();
    ASSERT_TRUE(world.WaitTabletCount(1, kStepMs));
    EXPECT_EQ(world.Gateway().CountLines("DOWNLOAD_REQUEST"), 1u) << world.Gateway().Transcript();
    EXPECT_EQ(world.Gateway().CountLines("EVENT_REPORT"), 1u) << world.Gateway().Transcript();
}

// A good release after a refusal installs as ever and ends the refusal.
void LaterGoodRelease(LauncherWorld& world) {
    const size_t from = world.Launcher().LineCount();
    ASSERT_TRUE(world.PublishSigned("3.0.0.0", "trusted"));
    world.StopTabletApps();
    ASSERT_TRUE(world.WaitSequence(
        {says::kWrongVersion.text, says::kDownloadSuccess.text, says::kOkToStart.text}, kStepMs, from))
        << world.Transcript();
    EXPECT_TRUE(AppLogged(world, "demo-app 3.0.0.0 started")) << world.AppLog();
    EXPECT_EQ(NamesIn(world.Root()), LauncherWorld::UpdatedRootNames());
}

// --status names the floor and the refusal.
void StatusTellsTheFloor(LauncherWorld& world) {
    const LauncherWorld::StatusAnswer status = world.AskStatus(false);
    EXPECT_NE(status.out.find("\nVersion floor:     signed "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(" (1.0.0.1): no update signed before it is taken\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\nRefused update:    2.0.0.0 (no valid signature: 2.0.0.0 signed "),
              std::string::npos)
        << status.out;
}

// The technician lets the older release back: restarted with QUILLON_ALLOW_OLDER, it is installed.
void TechnicianTakesItBack(LauncherWorld& world) {
    world.Launcher().Stop();
    world.StopTabletApps();
    ASSERT_TRUE(world.WaitTabletCount(0, kStepMs));
    ASSERT_TRUE(world.StartLauncher({}, {"QUILLON_BACKOFF_MS=1000", "QUILLON_ALLOW_OLDER=2.0.0.0"}));
    ASSERT_TRUE(world.WaitSequence(
        {says::kWrongVersion.text, says::kDownloadSuccess.text, says::kOkToStart.text}, kStepMs))
        << world.Transcript();
    EXPECT_TRUE(AppLogged(world, "demo-app 2.0.0.0 started")) << world.AppLog();
    EXPECT_EQ(NamesIn(world.Root()), LauncherWorld::UpdatedRootNames());
}

TEST(LauncherSignedUpdate, OnlyWhatATrustedKeySignedForThisFileNoOlderThanTheInstalledOneIsInstalled) {
    auto flipPayloadByte = [](std::string& b) { b[b.size() / 3] ^= 0x01; };
    auto cutTrailer = [](std::string& b) { b.resize(b.size() - kMagicBytes / 2); };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const std::string older = "no valid signature: 2.0.0.0 signed " + SigningTimeText(now - 86400) +
                              " is older than the installed 1.0.0.1 signed " + SigningTimeText(now);
    // The bytes of a release rolled back, offered again under a new version text.
    auto rolledBackUnderNewText = [](LauncherWorld& world) {
        const RefusedRecord refused{"2.0.0.0", Sha256OfFile(world.ServedFile()), "ended 3 times within 10 s",
                                    1797000000, true};
        return WriteFile(world.Root() + "/TORVIX.EXE.refused", FormatRefused(refused)) &&
               WriteFile(world.Dir() + "/served/version.txt", "2.0.0.8\n");
    };
    const std::vector<Offer> offers = {
        {"signed by the trusted key", "trusted", {}, ""},
        {"signed by the trusted key at the same second", "trusted", {}, "", Comment(now)},
        {"unsigned", "", {}, "no valid signature: not signed"},
        {"signed by another key", "other", {}, "no valid signature: unknown key <other>"},
        {"one flipped payload byte", "trusted", flipPayloadByte,
         "no valid signature: signature does not verify"},
        {"a cut trailer", "trusted", cutTrailer, "no valid signature: not signed"},
        {"an older signing time", "trusted", {}, older, Comment(now - 86400), {}, StatusTellsTheFloor},
        {"an older signing time the technician lets back",
         "trusted",
         {},
         older,
         Comment(now - 86400),
         {},
         TechnicianTakesItBack},
        {"signed as another file",
         "trusted",
         {},
         "no valid signature: signed for OTHER.EXE",
         Comment(now, "OTHER.EXE")},
        {"no signing time", "trusted", {}, "no valid signature: no signing time", "file:TORVIX.EXE"},
        {"the bytes of a rolled-back release under a new version text",
         "trusted",
         {},
         "same file as the rolled-back Torvix 2.0.0.0 (ended 3 times within 10 s)",
         "",
         rolledBackUnderNewText,
         {},
         "2.0.0.8",
         {"TORVIX.EXE", "TORVIX.EXE.refused", "TORVIX.EXE.refused-download"}},
        {"a restart after a refusal", "", {}, "no valid signature: not signed", "", {}, Restart},
        {"a later good release after a refusal",
         "trusted",
         {},
         older,
         Comment(now - 86400),
         {},
         LaterGoodRelease},
    };
    for (const Offer& offer : offers) {
        SCOPED_TRACE(offer.name);
        LauncherWorld world;
        ASSERT_TRUE(world.Ready() && world.MakeKeys());
        ASSERT_TRUE(world.InstallLocalSigned("1.0.0.1", "trusted", {}, Comment(now)));
        const std::string installed = ReadFile(world.Root() + "/TORVIX.EXE");
        ASSERT_TRUE(world.PublishSigned("2.0.0.0", offer.key, offer.damage, offer.comment));
        ASSERT_TRUE(!offer.before || offer.before(world));
        ASSERT_TRUE(world.StartGateway());
        ASSERT_TRUE(world.StartLauncher({}, {"QUILLON_BACKOFF_MS=1000"}));

        if (offer.cause.empty()) {
            ASSERT_TRUE(world.WaitSequence({says::kWrongVersion.text, says::kDownloadSuccess.text,
                                            says::kUpdateLoaded.text, says::kOkToStart.text},
                                           kStepMs))
                << world.Transcript();
            ASSERT_TRUE(world.WaitTabletCount(1, kStepMs));
            EXPECT_TRUE(SameFileContents(world.ServedFile(), world.Root() + "/TORVIX.EXE"));
            EXPECT_TRUE(AppLogged(world, "demo-app 2.0.0.0 started")) << world.AppLog();
            EXPECT_EQ(world.Gateway().CountLines("EVENT_REPORT"), 0u);
            // No temporary file; the version before is kept and the new one is on trial.
            EXPECT_EQ(NamesIn(world.Root()), LauncherWorld::UpdatedRootNames());
            continue;
        }
        std::string cause = offer.cause;
        if (cause.find("<other>") != std::string::npos) {
            cause.replace(cause.find("<other>"), 7, world.KeyId("other"));
        }
        auto refused = world.WaitSequence(
            {says::kWrongVersion.text, says::kDownloadError.text, says::kUpdateLoadError.text,
             "Download failed (" + cause + "): next try in 1 s", says::kUpdateRefusedStartInstalled.text},
            kStepMs);
        ASSERT_TRUE(refused) << world.Transcript();
        EXPECT_TRUE(world.WaitStatus("Download failed: " + cause, 1000)) << world.Transcript();
        // The installed version runs, untouched, and the gateway hears once why the update was not.
        ASSERT_TRUE(world.WaitTabletCount(1, kStepMs)) << world.Transcript();
        EXPECT_TRUE(AppLogged(world, "demo-app 1.0.0.1 started")) << world.AppLog();
        EXPECT_TRUE(world.Gateway().WaitForLine(
            "EVENT_REPORT \"Update to " + offer.offered + " refused: " + cause + "\"", kStepMs))
            << world.Gateway().Transcript();
        EXPECT_EQ(world.Gateway().CountLines("EVENT_REPORT"), 1u) << world.Gateway().Transcript();
        EXPECT_EQ(ReadFile(world.Root() + "/TORVIX.EXE"), installed);
        // No temporary file, no trial, no previous version; the refusal is on disk.
        EXPECT_EQ(NamesIn(world.Root()), offer.filesLeft);
        const auto record = ParseRefused(ReadFile(world.Root() + "/TORVIX.EXE.refused-download"), nullptr);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->version, offer.offered);
        EXPECT_EQ(record->reason, cause);
        EXPECT_EQ(record->sha256, Sha256OfFile(world.ServedFile()));
        EXPECT_TRUE(record->reported);
        EXPECT_EQ(world.CountStatus(NoKeysNote(world)), 0u);
        if (offer.after) {
            offer.after(world);
        }
    }
}

TEST(LauncherSignedUpdate, WithoutKeysUnsignedUpdatesInstallAsBefore) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready());
    ASSERT_TRUE(world.Serving("1.0.0.1", "2.0.0.0"));
    ASSERT_TRUE(world.StartLauncher());
    ASSERT_TRUE(world.WaitStatus(NoKeysNote(world), kStepMs)) << world.Transcript();
    ASSERT_TRUE(world.WaitSequence(
        {says::kWrongVersion.text, says::kUpdateLoaded.text, says::kOkToStart.text}, kStepMs))
        << world.Transcript();
    ASSERT_TRUE(world.WaitTabletCount(1, kStepMs));
    EXPECT_TRUE(AppLogged(world, "demo-app 2.0.0.0 started")) << world.AppLog();
    EXPECT_EQ(world.CountStatus(NoKeysNote(world)), 1u);
}

TEST(LauncherSignedUpdate, AnInstalledFileChangedAfterItsInstallIsNotStartedButLoadedAgain) {
    LauncherWorld world;
    ASSERT_TRUE(world.Ready() && world.MakeKeys());
    // The payload of another version under the signature of 1.0.0.1: it would run, and show it.
    const std::string other = world.Dir() + "/other.bin";
    ASSERT_TRUE(LauncherWorld::MakeStampedApp(other, "1.0.0.9"));
    const std::string otherPayload = ReadFile(other);
    ASSERT_TRUE(world.InstallLocalSigned("1.0.0.1", "trusted", [&](std::string& b) {
        ASSERT_GT(b.size(), otherPayload.size());
        b.replace(0, otherPayload.size(), otherPayload);
    }));
    ASSERT_TRUE(world.PublishSigned("1.0.0.1", "trusted"));
    ASSERT_TRUE(world.StartGateway());
    ASSERT_TRUE(world.StartLauncher());
    ASSERT_TRUE(world.WaitSequence(
        {says::kNoLocalVersion.text, says::kTorvixLoaded.text, says::kTorvixStarted.text}, kStepMs))
        << world.Transcript();
    ASSERT_TRUE(world.WaitTabletCount(1, kStepMs));
    EXPECT_TRUE(SameFileContents(world.ServedFile(), world.Root() + "/TORVIX.EXE"));
    EXPECT_TRUE(AppLogged(world, "demo-app 1.0.0.1 started")) << world.AppLog();
    EXPECT_EQ(world.AppLog().find("1.0.0.9"), std::string::npos) << world.AppLog();

    // Changed again while the launcher runs, with no gateway to load it from: the menu's start
    // checks the file and refuses it.
    world.KillGateway();
    world.StopTabletApps();
    ASSERT_TRUE(world.WaitTabletCount(0, kStepMs));
    ASSERT_TRUE(
        world.InstallLocalSigned("1.0.0.1", "trusted", [](std::string& b) { b[b.size() / 2] ^= 0x01; }));
    ASSERT_TRUE(world.PostCommand(IDM_START_TORVIX));
    EXPECT_TRUE(
        world.WaitStatus("TORVIX.EXE not started (no valid signature: signature does not verify)", kStepMs))
        << world.Transcript();
    EXPECT_TRUE(world.TabletPids().empty());
}
}  // namespace
