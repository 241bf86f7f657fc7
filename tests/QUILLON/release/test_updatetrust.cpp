// The launcher's signature policy over real minisign keys: off without keys, fail-closed with a
// broken key folder, and the installed file's check, which must see a change made in place; the
// release rules of the trusted comment for an installed file and a download, and the floor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "QUILLON/release/updatetrust.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/minisign_kit.h"
#include "tests/support/peer_process.h"
#include "tests/support/scratch_dir.h"

namespace {
// Builds one real key, a keys folder holding its public key, a folder with an unreadable key, and
// an installed file whose 70000-byte payload carries that key's signature. It then checks the
// policy each folder gives and how the installed file's check notices changes.
TEST(UpdateTrust, PolicyFromTheKeyFolderAndTheInstalledFilesCheck) {
    ASSERT_FALSE(MinisignKit::Program().empty()) << "minisign is not installed (scripts/deps)";
    ScratchDir dir("quillon-trust");
    MinisignKit kit(dir.Path());
    ASSERT_TRUE(kit.MakeKey("trusted"));
    const std::string keys = dir.File("keys");
    const std::string broken = dir.File("broken");
    ASSERT_TRUE(mkdir(keys.c_str(), 0700) == 0 && mkdir(broken.c_str(), 0700) == 0);
    ASSERT_TRUE(CopyFile(kit.PublicKey("trusted"), keys + "/trusted.pub", 0644));
    ASSERT_TRUE(WriteFile(broken + "/x.pub", "junk"));
    const std::string payload(70000, 'p');
    ASSERT_TRUE(mkdir(dir.File("signing").c_str(), 0700) == 0);
    ASSERT_TRUE(WriteFile(dir.File("signing/TORVIX.EXE"), payload));
    const auto sig = kit.Sign(dir.File("signing/TORVIX.EXE"), "trusted");
    ASSERT_TRUE(sig);
    const std::string installed = dir.File("TORVIX.EXE");
    ASSERT_TRUE(WriteSignedFile(installed, payload, *sig));

    struct Case {
        const char* name;
        std::string folder;
        bool loads;
        bool checking;
        std::string note;
    };
    // A missing folder loads and turns checking off with a start note, while a broken key fails
    // the load yet leaves checking on, so even the validly signed file is refused.
    const Case cases[] = {
        {"no folder", dir.File("missing"), true, false,
         "quillon: no trusted keys in " + dir.File("missing") + ": updates are installed unchecked"},
        {"a key", keys, true, true, ""},
        {"a broken key refuses everything", broken, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateTrust trust;
        std::string problem;
        EXPECT_EQ(c.loads, trust.Load(c.folder, &problem)) << problem;
        EXPECT_EQ(c.checking, trust.CheckingOn());
        EXPECT_EQ(c.note, trust.StartNote().text);
        std::string cause;
        EXPECT_EQ(c.loads, trust.InstalledFileValid(installed, &cause)) << cause;
        // With the broken folder no key matches the signer, so the cause names the signer's key id
        // as unknown.
        EXPECT_EQ(c.loads ? "" : "no valid signature: unknown key " + kit.KeyId("trusted"), cause);
    }

    // The installed file is read again once it changed, even in place and at the same size.
    UpdateTrust trust;
    std::string cause;
    ASSERT_TRUE(trust.Load(keys, &cause));
    ASSERT_TRUE(trust.InstalledFileValid(installed, &cause));
    // File times advance in clock ticks of a few ms: a change within the same tick would look
    // unchanged (the start itself still checks the file in full).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Changing one byte in place at offset 100 keeps the size, so only the file time can tell the
    // check to verify again.
    const int fd = open(installed.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(fd >= 0 && pwrite(fd, "q", 1, 100) == 1);
    close(fd);
    EXPECT_FALSE(trust.InstalledFileValid(installed, &cause));
    EXPECT_EQ("no valid signature: signature does not verify", cause);
    EXPECT_TRUE(UpdateTrust::IsRefusal(cause));
    // The bare payload carries no signature at all, which gives a different cause.
    ASSERT_TRUE(WriteFile(installed, payload));
    EXPECT_FALSE(trust.InstalledFileValid(installed, &cause));
    EXPECT_EQ("no valid signature: not signed", cause);
    // What the installer's gate checked is not read again; a later change still is.
    trust.NoteInstalled(installed);
    // The file is accepted although unsigned, because NoteInstalled recorded this state as
    // checked.
    EXPECT_TRUE(trust.InstalledFileValid(installed, &cause));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A new size and a new time after the pause make the check read the file again.
    ASSERT_TRUE(WriteFile(installed, payload + "x"));
    EXPECT_FALSE(trust.InstalledFileValid(installed, &cause));
    unlink(installed.c_str());
    EXPECT_FALSE(trust.InstalledFileValid(installed, &cause));
    // A missing file gives the system's error text, which IsRefusal does not count, so a read
    // failure stays apart from a signature refusal.
    EXPECT_EQ(installed + ": No such file or directory", cause);
    EXPECT_FALSE(UpdateTrust::IsRefusal(cause));

    EXPECT_EQ("Update to 1.0.0.2 refused: no valid signature: not signed",
              UpdateTrust::RefusalReport("1.0.0.2", "no valid signature: not signed"));
    // An empty version is reported as an unknown one.
    EXPECT_EQ("Update to an unknown version refused: no valid signature: bad trailer: signature length 0",
              UpdateTrust::RefusalReport("", "no valid signature: bad trailer: signature length 0"));
}

// Signs a stamped copy of the demo executable with different trusted comments. Each signed file is
// checked both as the installed file named TORVIX.EXE and as a download admitted against an
// installed file signed at kT. The test then checks the floor that the installed file sets.
TEST(UpdateTrust, TheTrustedCommentNamesTheFileAndNoDownloadIsOlderThanTheInstalledOne) {
    ASSERT_FALSE(MinisignKit::Program().empty()) << "minisign is not installed (scripts/deps)";
    ScratchDir dir("quillon-trust-rules");
    MinisignKit kit(dir.Path());
    ASSERT_TRUE(kit.MakeKey("trusted"));
    ASSERT_TRUE(mkdir(dir.File("keys").c_str(), 0700) == 0 &&
                CopyFile(kit.PublicKey("trusted"), dir.File("keys/trusted.pub"), 0644));
    // A real executable, so that the floor's line can name versions.
    const std::string app = dir.File("app");
    ASSERT_TRUE(CopyFile(DEMO_APP_BIN, app) && RunToEnd({STAMP_VERSION_BIN, app, "2.0.0.0"}) == 0);
    const std::string installed = dir.File("TORVIX.EXE");
    const std::string part = dir.File("TORVIX.EXE.download");
    auto signAs = [&](const std::string& path, const std::string& comment) {
        const auto sig = kit.Sign(app, "trusted", false, comment);
        return sig && WriteSignedFile(path, ReadFile(app), *sig);
    };
    constexpr int64_t kT = 1797000000;  // 2026-12-12 ...
    const std::string at = "timestamp:" + std::to_string(kT);
    ASSERT_TRUE(signAs(installed, at + "\tfile:TORVIX.EXE"));

    struct Case {
        const char* name;
        std::string comment;
        std::string asInstalled;  // "" : started; else the cause
        std::string asDownload;   // "" : installed; else the cause
    };
    // The refusal names each side's version and its signing time rendered by SigningTimeText, one
    // second apart.
    const std::string older = "no valid signature: 2.0.0.0 signed " + SigningTimeText(kT - 1) +
                              " is older than the installed 2.0.0.0 signed " + SigningTimeText(kT);
    // Fields are tab separated in any order, and extra ones are allowed. Only the download check
    // refuses an older time, and a file name is shown with control characters as '?'. A comment
    // with neither field passes as installed but not as a download, while a comment with only one
    // of the two fields fails both checks.
    const Case cases[] = {
        {"minisign's own comment", at + "\tfile:TORVIX.EXE\thashed", "", ""},
        {"the fields the other way round", "file:TORVIX.EXE\t" + at, "", ""},
        {"a later signing time", "timestamp:" + std::to_string(kT + 1) + "\tfile:TORVIX.EXE", "", ""},
        {"an older signing time", "timestamp:" + std::to_string(kT - 1) + "\tfile:TORVIX.EXE", "", older},
        {"another file", at + "\tfile:OTHER.EXE", "no valid signature: signed for OTHER.EXE",
         "no valid signature: signed for OTHER.EXE"},
        {"a name with an escape", at + "\tfile:\x1b[2J", "no valid signature: signed for ?[2J",
         "no valid signature: signed for ?[2J"},
        {"no time", "file:TORVIX.EXE", "no valid signature: no signing time",
         "no valid signature: no signing time"},
        {"a time that is no number", "timestamp:17x\tfile:TORVIX.EXE", "no valid signature: no signing time",
         "no valid signature: no signing time"},
        {"a time and no file", at, "no valid signature: signed for no file name",
         "no valid signature: signed for no file name"},
        {"a comment of older signatures", "demo-app 2.0.0.0", "",
         "no valid signature: signed for no file name"},
    };
    UpdateTrust trust;
    std::string problem;
    ASSERT_TRUE(trust.Load(dir.File("keys"), &problem)) << problem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(signAs(part, c.comment));
        const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The installed-file check compares the comment's file name with the name given here.
        const SignatureCheck asInstalled = trust.CheckInstalled(fd, "TORVIX.EXE");
        EXPECT_EQ(c.asInstalled, asInstalled.Valid() ? "" : asInstalled.Cause());
        // AdmitDownload starts from the plain signature check and adds the rules of a download,
        // among them the floor set by the installed file's signing time.
        const SignatureCheck asDownload = trust.AdmitDownload(trust.Check(fd), fd, installed);
        close(fd);
        EXPECT_EQ(c.asDownload, asDownload.Valid() ? "" : asDownload.Cause());
        // Every refusal of a download must be recognised by IsRefusal.
        EXPECT_TRUE(asDownload.Valid() || UpdateTrust::IsRefusal(asDownload.Cause()));
    }

    // The floor is the installed file's own time; the technician lets one version back.
    ASSERT_TRUE(trust.FloorOf(installed));
    EXPECT_EQ(kT, trust.FloorOf(installed)->signedAt);
    EXPECT_EQ("2.0.0.0", trust.FloorOf(installed)->version);
    ASSERT_TRUE(signAs(part, "timestamp:" + std::to_string(kT - 1) + "\tfile:TORVIX.EXE"));
    {
        EnvGuard allow(UpdateTrust::kAllowOlderVariable, "2.0.0.0");
        UpdateTrust allowing;
        ASSERT_TRUE(allowing.Load(dir.File("keys"), &problem));
        const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(allowing.AdmitDownload(allowing.Check(fd), fd, installed).Valid());
        close(fd);
    }
    // An installed file without a time or without a signature sets no floor; checking off, none.
    ASSERT_TRUE(signAs(installed, "demo-app 2.0.0.0"));
    // A comment without a timestamp field sets no floor, and neither does an unsigned copy.
    EXPECT_FALSE(trust.FloorOf(installed));
    ASSERT_TRUE(CopyFile(app, installed));
    EXPECT_FALSE(trust.FloorOf(installed));
    ASSERT_TRUE(signAs(installed, at + "\tfile:TORVIX.EXE"));
    EXPECT_TRUE(trust.FloorOf(installed));
    UpdateTrust off;
    // A missing key folder loads with checking off, and then no floor applies at all.
    ASSERT_TRUE(off.Load(dir.File("no-keys"), &problem));
    EXPECT_FALSE(off.FloorOf(installed));
}
}  // namespace
