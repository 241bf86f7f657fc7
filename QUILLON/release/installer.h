// Puts a downloaded executable in place of the installed one. Each step is its own function,
// called in order by InstallDownloadedFile, so that further checks can go between them. Every
// step works on the one descriptor the download was written through: the file that is checked,
// hashed and read for its version is the file that is renamed into place.
#pragma once

#include <string>

class ReleaseKeeper;
class UpdateTrust;
struct StreamedPayload;

// What an install checks and keeps beside the file; a null entry skips its step.
struct InstallGuards {
    const UpdateTrust* trust = nullptr;         // signatures (CheckSignature)
    const StreamedPayload* streamed = nullptr;  // the hash taken while the part was written
    ReleaseKeeper* releases = nullptr;          // previous version and trial (safe updates)
};

// Installs the part file open on `partFd` (named `part`) as `target`: CheckPartFile,
// CheckSignature, KeepPreviousAndBeginTrial, RenameIntoPlace, SyncFolderOf, RefusalEnded. True
// when all steps passed; else false with `cause` ("<path>: <reason>", "zero-byte file", "no
// valid signature: <why>"). The caller removes a part file left behind and closes `partFd`.
// Blocks on the disk.
bool InstallDownloadedFile(int partFd, const std::string& part, const std::string& target, std::string* cause,
                           const InstallGuards& guards = {});

// The part file is a regular file, not empty, mode 0755 whatever the umask, and its bytes are on
// the disk, so a power loss right after the rename cannot leave an empty executable behind.
bool CheckPartFile(int partFd, const std::string& part, std::string* cause);
// With checking on in `trust` (null: off), the part file's appended signature verifies against a
// trusted key and keeps the release rules for `target` (UpdateTrust::AdmitDownload); else `cause` is "no
// valid signature: <why>". With `streamed` taken from this very file (same device and inode) over as many
// bytes as it now holds, its hash is used instead of reading the file; otherwise, and for legacy "Ed"
// signatures, the file is read.
bool CheckSignature(int partFd, const std::string& target, const UpdateTrust* trust, std::string* cause,
                    const StreamedPayload* streamed = nullptr);
// Safe updates: keeps `target` as its previous version and writes the trial record naming the
// part file (ReleaseKeeper::PrepareInstall of `releases`; nothing when it is null or keeps
// another file).
bool KeepPreviousAndBeginTrial(int partFd, const std::string& part, const std::string& target,
                               ReleaseKeeper* releases, std::string* cause);
// Renames `part` over `target` (atomic: the old file or the new one, never half of either), only
// while `part` still names the file open on `partFd`; afterwards `target` must name it too, else
// a file put at `part` by someone else was moved and the install fails ("<path>: replaced during
// the install").
bool RenameIntoPlace(int partFd, const std::string& part, const std::string& target, std::string* cause);
// Syncs the folder that holds `target`, so that the rename itself survives a power loss.
bool SyncFolderOf(const std::string& target, std::string* cause);
// Safe updates: the install is done, so a refusal on file ends (ReleaseKeeper::Installed). True.
bool RefusalEnded(const std::string& target, ReleaseKeeper* releases);
