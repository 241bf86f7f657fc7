// UpdateTrust: which executables the launcher may install and start. With one or more trusted
// keys (the *.pub files of QUILLON_TRUSTED_KEYS) checking is on: a download is installed, and the
// installed file started, only when its appended signature verifies against one of them. With
// none, nothing is checked. A key folder that could not be loaded leaves checking on with no key,
// so that every file is refused rather than none checked.
//
// A signature also says which executable the file is and when it was signed (its trusted
// comment, see trustedcomment.h): a download must be signed as the installed file's name, with a
// time no older than the installed file's own (its floor; QUILLON_ALLOW_OLDER names the one
// version a technician lets come back). An installed file is started when its comment names it
// with a time, or, as before signatures said so, carries neither.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "COMMON/BM_SIGN/signaturecheck.h"
#include "COMMON/BM_SIGN/trustedcomment.h"
#include "COMMON/BM_SIGN/trustedkeys.h"
#include "COMMON/BM_TEXT/saying.h"

class UpdateTrust {
public:
    // The version a technician lets come back although it was signed before the installed one.
    static constexpr const char kAllowOlderVariable[] = "QUILLON_ALLOW_OLDER";

    // The installed file's signing time, under which no download is taken.
    struct Floor {
        int64_t signedAt = 0;  // seconds since 1970
        std::string version;   // the installed file's version ("" when it has none)
    };

    // Loads the keys of `folder` and takes QUILLON_ALLOW_OLDER. False, with `problem` naming the
    // file and the cause, when one cannot be read or parsed. Reads small files only.
    bool Load(const std::string& folder, std::string* problem);
    // True when files are checked.
    bool CheckingOn() const { return failed_ || !keys_.Empty(); }
    const std::string& Folder() const { return folder_; }
    size_t KeyCount() const { return keys_.Size(); }
    // The line said once at start while checking is off; "" while it is on.
    Said StartNote() const;

    // The version QUILLON_ALLOW_OLDER lets come back ("" : none).
    const std::string& AllowedOlder() const { return allowOlder_; }

    // Checks the file open on `fd` (its offset is left alone). Blocks while it reads the file.
    SignatureCheck Check(int fd) const;
    // Check, and the file may stand as the installed executable `name` ("TORVIX.EXE"): its
    // comment names it with a signing time, or carries neither field. Blocks while it reads.
    SignatureCheck CheckInstalled(int fd, const std::string& name) const;
    // The release rules on a download's `check` (made on the file open on `partFd`, to be installed at
    // `target`): signed as target's file name, with a signing time not before target's Floor
    // unless the part's version is AllowedOlder(). A broken rule makes it a refusal (status
    // kBrokenRule) whose cause names it: "no valid signature: signed for OTHER.EXE", "... no
    // signing time", "... 1.0.0.1 signed <time> is older than the installed 5.0.0.0 signed
    // <time>". Reads only the end of `target` (and the version of the part file for that line).
    SignatureCheck AdmitDownload(SignatureCheck check, int partFd, const std::string& target) const;
    // The floor `installed` sets: its signing time when its signature text verifies against a
    // trusted key (payload not read); nothing for an unsigned file, one without a time, or with
    // checking off. Remembered per file identity, so that asking again is one fstat.
    std::optional<Floor> FloorOf(const std::string& installed) const;
    // The same from the hash taken while the file was written; nothing when the file itself must
    // be read (see VerifyStreamedPayload). Does not block.
    std::optional<SignatureCheck> CheckStreamed(const StreamedPayload& streamed) const;
    // The installed file at `path` is valid, or checking is off. Remembers the last file found
    // valid by its identity (device, inode, size, modification and change time), so that the
    // version check reads an unchanged file once (a change within the same file-time tick goes
    // unseen here; every start checks the file in full). False, with the cause, otherwise.
    bool InstalledFileValid(const std::string& path, std::string* cause);

    // The file now at `path` was checked before it was renamed there (the installer's gate): the
    // next InstalledFileValid need not read it again.
    void NoteInstalled(const std::string& path);

    // True when `cause` refuses the file for what it is: a refused signature's
    // (says::kNoValidSignature), or the bytes of a release rolled back (says::kSameFileAsRolledBack).
    static bool IsRefusal(const std::string& cause);
    // The event report's text for a refused download of `version` ("" when it has none).
    static std::string RefusalReport(const std::string& version, const std::string& cause);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };

    TrustedKeys keys_;
    std::string folder_;
    bool failed_ = false;
    Identity lastValid_;
    std::string allowOlder_;
    // FloorOf's last answer, for the file identity it was read from.
    mutable Identity floorFile_;
    mutable std::optional<Floor> floor_;
};
