// quillon-sign: attaches a minisign signature file to an executable (PAYLOAD || SIG || LEN ||
// MAGIC), checks a file as the launcher does, and takes the signature off again. It never sees a
// secret key: signing is minisign's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "COMMON/BM_OS/fdio.h"
#include "COMMON/BM_OS/ownedfd.h"
#include "COMMON/BM_SIGN/signaturecheck.h"
#include "COMMON/BM_SIGN/signaturetrailer.h"
#include "COMMON/BM_SIGN/trustedcomment.h"

namespace {
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// CopyPrefix moves data in pieces of at most 1 MiB (1 << 20 bytes), so a 2.5 MiB payload goes as 1
// MiB, 1 MiB and 0.5 MiB.
constexpr size_t kCopyPiece = 1 << 20;
// The name the trusted comment must carry when verify gets no -n.
constexpr const char kDefaultName[] = "TORVIX.EXE";
constexpr const char kUsage[] =
    "usage: quillon-sign append FILE SIG -o OUT\n"
    "       quillon-sign verify FILE (-p KEY.pub | -d FOLDER)... [-n NAME]\n"
    "       quillon-sign strip FILE -o OUT [-x SIG]\n"
    "append  writes OUT: FILE followed by the minisign signature file SIG (made with\n"
    "        minisign -S -s KEY -m FILE, which signs the comment \"timestamp:<time>\tfile:FILE\"),\n"
    "        its length and the line \"~Quillon signature appended~\".\n"
    "verify  checks FILE's appended signature against the public key files given (-p) or every\n"
    "        *.pub file of a folder (-d), as the launcher checks a download, and says why it fails:\n"
    "        the trusted comment must name NAME (default TORVIX.EXE; ZVIEWER.EXE in dev mode) and\n"
    "        carry a signing time.\n"
    "strip   writes FILE without its signature to OUT (and the signature to SIG with -x), so that\n"
    "        minisign -Vm OUT -x SIG -p KEY.pub can confirm it.\n"
    "Exit status 0 when done (verify: the signature is good), 1 when not, 2 on a bad command line\n"
    "or key file.\n";

// Callers can end with `return Fail(...)`: the message goes to stderr and the status is
// kExitFailed.
int Fail(const std::string& text) {
    std::fprintf(stderr, "quillon-sign: %s\n", text.c_str());
    return kExitFailed;
}

// Must be called before anything else can change errno, or it reports the wrong error.
std::string Errno() {
    return std::strerror(errno);
}

// Copies `count` bytes from the start of `in` to `out`.
bool CopyPrefix(int in, uint64_t count, int out) {
    std::vector<char> piece(kCopyPiece);
    for (uint64_t at = 0; at < count;) {
        // The last piece is shorter: with count 3,000,000 and at 2,097,152, want is min(902,848,
        // 1,048,576) = 902,848.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - at, piece.size()));
        const ssize_t n = ReadFullyAt(in, at, piece.data(), want);
        // A zero or negative read result ends the copy with false, so a file shorter than `count`
        // cannot loop forever.
        if (n <= 0 || !WriteAll(out, piece.data(), static_cast<size_t>(n))) {
            return false;
        }
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Writes `out` through a temporary file beside it, so that OUT may be FILE itself and a failed
// run leaves no half file. `fill` writes the content to the descriptor it is given.
template <typename Fill>
bool WriteReplacing(const std::string& out, mode_t mode, Fill fill, std::string* why) {
    // The temporary sits in OUT's own directory, so the rename below replaces OUT in one step.
    const std::string temp = out + ".quillon-sign-tmp";
    // O_TRUNC empties a temporary left over from an earlier failed run, and `mode & 07777` keeps
    // only the permission bits of st_mode.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode & 07777);
    if (fd < 0) {
        *why = temp + ": " + Errno();
        return false;
    }
    // fchmod sets the mode explicitly because open's mode is masked by the umask and ignored when
    // the temporary already existed. fsync puts the content on disk before the rename makes it
    // OUT.
    bool ok = fill(fd) && fchmod(fd, mode & 07777) == 0 && fsync(fd) == 0;
    // close may overwrite errno, so the error of the step that failed is kept here.
    const int saved = errno;
    // close runs even when an earlier step failed, because it comes first in the &&.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), out.c_str()) != 0) {
        *why = out + ": " + (ok ? Errno() : std::strerror(saved));
        // Removing the temporary on any failure leaves OUT as it was.
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// FILE open for reading, its status and its trailer layout.
struct Input {
    OwnedFd fd;
    struct stat st {};
    TrailerLayout layout;
};

// Opens FILE for reading and reads its trailer layout; false (and why) when that fails or FILE
// is not `wanted`: unsigned to append a signature, signed to strip one.
bool OpenInput(const std::string& path, TrailerKind wanted, Input& in, std::string* why) {
    in.fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.fd.get() < 0 || fstat(in.fd.get(), &in.st) != 0) {
        *why = path + ": " + Errno();
        return false;
    }
    if (!S_ISREG(in.st.st_mode)) {
        *why = path + ": not a regular file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(in.st.st_size);
    // Only the last kTrailerTailBytes are read; a shorter file is read whole, from offset 0.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kTrailerTailBytes));
    uint8_t tail[kTrailerTailBytes];
    if (pread(in.fd.get(), tail, tailSize, static_cast<off_t>(size - tailSize)) !=
        static_cast<ssize_t>(tailSize)) {
        *why = path + ": cannot read its end";
        return false;
    }
    // The file size is passed along so the layout can place the payload and signature within the
    // whole file.
    in.layout = ParseTrailerTail(tail, tailSize, size);
    if (in.layout.kind == wanted) {
        return true;
    }
    if (wanted == TrailerKind::kUnsigned) {
        *why = path + ": already carries a signature (take it off with quillon-sign strip first)";
    } else {
        *why = path + ": " + (in.layout.kind == TrailerKind::kUnsigned ? "not signed" : in.layout.why);
    }
    return false;
}

int Append(const std::string& file, const std::string& sigPath, const std::string& out) {
    std::string why;
    OwnedFd sigFd(open(sigPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    std::string text(kMaxSignatureTextBytes + 1, '\0');
    // A failed open gives n = -1, so the open error is reported by the same branch through errno.
    // A single read takes at most kMaxSignatureTextBytes + 1 bytes.
    const ssize_t n = sigFd.get() < 0 ? -1 : read(sigFd.get(), text.data(), text.size());
    if (n < 0) {
        return Fail(sigPath + ": " + Errno());
    }
    // The text is cut to what was actually read.
    text.resize(static_cast<size_t>(n));
    MinisignSignature sig;
    if (!ParseMinisignSignature(text, sig, &why)) {
        return Fail(sigPath + ": not a minisign signature file: " + why);
    }
    Input in;
    // SIG is parsed before FILE is opened, so a bad signature file fails without touching FILE.
    if (!OpenInput(file, TrailerKind::kUnsigned, in, &why)) {
        return Fail(why);
    }
    // The trailer is built from SIG's raw text, not from the parsed signature.
    const std::string trailer = MakeTrailer(text);
    // OUT gets FILE's mode. OUT may be FILE itself: the copy reads through the descriptor already
    // open, and the rename happens only after the copy is done.
    const bool ok = WriteReplacing(
        out, in.st.st_mode,
        [&](int fd) {
            return CopyPrefix(in.fd.get(), static_cast<uint64_t>(in.st.st_size), fd) &&
                   WriteAll(fd, trailer.data(), trailer.size());
        },
        &why);
    if (!ok) {
        return Fail(why);
    }
    std::printf("%s: signature of key %s appended (%zu bytes)\n", out.c_str(), FormatKeyId(sig.keyId).c_str(),
                text.size());
    return kExitDone;
}

int Strip(const std::string& file, const std::string& out, const std::string& sigOut) {
    std::string why;
    Input in;
    if (!OpenInput(file, TrailerKind::kSigned, in, &why)) {
        return Fail(why);
    }
    const TrailerLayout& layout = in.layout;
    // The signature starts right where the payload ends, so payloadSize is both the number of
    // bytes copied to OUT and the offset of SIG.
    std::string text(layout.signatureSize, '\0');
    if (pread(in.fd.get(), text.data(), text.size(), static_cast<off_t>(layout.payloadSize)) !=
        static_cast<ssize_t>(text.size())) {
        return Fail(file + ": cannot read its signature");
    }
    // OUT is written first, and SIG only with -x. If SIG then fails, OUT stays written and the
    // status is still 1.
    if (!WriteReplacing(
            out, in.st.st_mode, [&](int fd) { return CopyPrefix(in.fd.get(), layout.payloadSize, fd); },
            &why) ||
        (!sigOut.empty() &&
         !WriteReplacing(
             sigOut, 0644, [&](int fd) { return WriteAll(fd, text.data(), text.size()); }, &why))) {
        return Fail(why);
    }
    std::printf("%s: %llu bytes without the signature\n", out.c_str(),
                static_cast<unsigned long long>(layout.payloadSize));
    return kExitDone;
}

int Verify(const std::string& file, const std::vector<std::string>& keyFiles,
           const std::vector<std::string>& folders, const std::string& name) {
    TrustedKeys keys;
    std::string error;
    // An unreadable or bad key file, or folder, ends with status 2, not 1, because it counts as a
    // command-line problem.
    for (const std::string& path : keyFiles) {
        if (!keys.AddKeyFile(path, &error)) {
            std::fprintf(stderr, "quillon-sign: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    for (const std::string& folder : folders) {
        if (!keys.LoadFolder(folder, &error)) {
            std::fprintf(stderr, "quillon-sign: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    // Only the first folder is named in this message, or "-" when only -p was given.
    if (keys.Empty()) {
        std::fprintf(stderr, "quillon-sign: no trusted key given (no *.pub file in %s)\n",
                     folders.empty() ? "-" : folders.front().c_str());
        return kExitUsage;
    }
    OwnedFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return Fail(file + ": " + Errno());
    }
    // The trusted comment is parsed whatever the outcome, because the rule check and the success
    // line both need it.
    SignatureCheck check = VerifySignedFile(fd.get(), keys);
    const SignedFacts facts = ParseTrustedComment(check.trustedComment);
    if (check.Valid()) {
        // Only a signature that checked out is held to the release rule. An empty answer from
        // ReleaseRuleProblem means the rule is kept; any text turns the status into kBrokenRule.
        check.why = ReleaseRuleProblem(facts, name, false);
        check.status = check.why.empty() ? SignatureStatus::kValid : SignatureStatus::kBrokenRule;
    }
    if (!check.Valid()) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), check.Cause().c_str());
        return kExitFailed;
    }
    // This line is reached only when the rule check reported no problem, and only then is signedAt
    // dereferenced.
    std::printf("%s: signature good, key %s, %llu bytes signed for %s at %s\n", file.c_str(),
                check.keyId.c_str(), static_cast<unsigned long long>(check.payloadSize), name.c_str(),
                SigningTimeText(*facts.signedAt).c_str());
    return kExitDone;
}

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
}  // namespace

int main(int argc, char** argv) {
    // The program name is left out, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Only a lone --help goes to stdout with status 0; anything else that is too short is a usage
    // error.
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    if (args.size() < 2) {
        return Usage();
    }
    const std::string& command = args[0];
    std::vector<std::string> plain;
    std::string out;
    std::string sigOut;
    std::vector<std::string> keyFiles;
    std::vector<std::string> folders;
    std::string name;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option at the very end has no value, so it falls through to the '-' branch: "append F
        // S -o" gives Usage.
        const bool hasValue = i + 1 < args.size();
        if (arg == "-o" && hasValue) {
            out = args[++i];
        } else if (arg == "-x" && hasValue) {
            sigOut = args[++i];
        } else if (arg == "-p" && hasValue) {
            keyFiles.push_back(args[++i]);
        } else if (arg == "-d" && hasValue) {
            folders.push_back(args[++i]);
        } else if (arg == "-n" && hasValue && name.empty() && !args[i + 1].empty()) {
            name = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            // Every other argument is positional, including an empty string.
            plain.push_back(arg);
        }
    }
    if (command != "verify" && !name.empty()) {
        return Usage();
    }
    // Each command takes exactly its own options. For example, append with -x, or strip with -p,
    // matches no branch and ends at Usage.
    if (command == "append" && plain.size() == 2 && !out.empty() && sigOut.empty() && keyFiles.empty() &&
        folders.empty()) {
        return Append(plain[0], plain[1], out);
    }
    if (command == "strip" && plain.size() == 1 && !out.empty() && keyFiles.empty() && folders.empty()) {
        return Strip(plain[0], out, sigOut);
    }
    // verify needs at least one -p or -d, and refuses -o and -x.
    if (command == "verify" && plain.size() == 1 && out.empty() && sigOut.empty() &&
        (!keyFiles.empty() || !folders.empty())) {
        return Verify(plain[0], keyFiles, folders, name.empty() ? kDefaultName : name);
    }
    return Usage();
}
