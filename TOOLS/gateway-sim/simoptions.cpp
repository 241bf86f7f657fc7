/*
 * Turns gateway-sim's command line into a SimOptions through one table, kOptions, whose row order
 * fixes each option's getopt_long id: 256 plus its index. ParseSimOptions runs getopt_long over
 * LongOptions(), maps -h to the help row and hands each id to ApplyOption, which calls the row's
 * handler. The templated handlers reach a field of either the default gateway or the options
 * through a pointer to member. A handler that refuses its argument says why on stderr, and that
 * ends parsing with no result. After the loop the default gateway is used only when no --gateway
 * was given, and an unset discovery port comes from the environment.
 */
#include "TOOLS/gateway-sim/simoptions.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

namespace {

// Printed verbatim for --help or -h and returned by SimHelpText. Nothing ties this text to
// kOptions, so an option added to the table appears here only if it is also written here.
const char kHelp[] =
    "Usage: gateway-sim [options]\n"
    "A stand-in for the installation's gateway: answers the discovery ping on UDP, accepts one\n"
    "TCP client at a time (a new connection replaces the old), answers version and download\n"
    "requests and prints everything it receives on stdout, one flushed line each.\n"
    "\n"
    "Gateways (each answers every ping with one 40-byte reply):\n"
    "  --name NAME              system name of the default gateway (default GATEWAY)\n"
    "  --kind N                 its kind byte (default 1)\n"
    "  --flags N                its flag byte (default 0)\n"
    "  --gateway NAME[,KIND[,FLAGS[,PORT]]]\n"
    "                           add a gateway (repeatable; replaces the default one). PORT is the\n"
    "                           TCP port it announces (default: the listener's)\n"
    "Discovery:\n"
    "  --discovery-address A    UDP bind address (default 0.0.0.0; SO_REUSEADDR/SO_REUSEPORT,\n"
    "                           so several peers can share the port)\n"
    "  --discovery-port N       UDP port (default: the port of QUILLON_DISCOVERY, else 444;\n"
    "                           0 = ephemeral)\n"
    "  --no-discovery           no UDP socket\n"
    "  --any-source             also answer pings from outside 127.0.0.0/8 (off: such pings\n"
    "                           are printed and ignored)\n"
    "  --reply-bytes N          length of each ping reply datagram (fault when not 40)\n"
    "TCP:\n"
    "  --listen-address A       TCP bind address (default 127.0.0.1)\n"
    "  --port N                 TCP port (default 0 = ephemeral)\n"
    "  --announce-address A     address put into ping replies (default 127.0.0.1)\n"
    "  --announce-port N        port put into ping replies (default: the listener's)\n"
    "  --idle-ms N              send a request-id-0 keep-alive (id 16, empty) after N ms without\n"
    "                           output (default 3000; 0 = never)\n"
    "Answers:\n"
    "  --version TEXT           version text for MSG_VERSION_REQUEST (default 1.0.0.0)\n"
    "  --version-file PATH      read the version text (first line) from PATH at every request;\n"
    "                           falls back to --version when it cannot be read\n"
    "  --version-narrow         send the version as an 8-bit string (default UTF-16)\n"
    "  --file PATH              file served for MSG_DOWNLOAD_REQUEST; opened anew at every\n"
    "                           request\n"
    "  --file-msg-id N          whole-file message id: 8131 (default), 8132 or 8149\n"
    "  --pieces                 always send pieces (8301), even for a small file\n"
    "  --piece-size N           bytes per piece (default 262144)\n"
    "  To announce a new version while running, rewrite the --version-file and the --file\n"
    "  (best by rename); the next request sees them. SIGHUP prints the version now in force.\n"
    "Faults:\n"
    "  --close-after N          close the connection once N bytes were sent on it (0: at accept)\n"
    "  --stall                  accept and read, but never send anything\n"
    "  --garbage N              answer requests with N pseudo-random bytes\n"
    "  --oversized-header[=N]   answer requests with a header declaring N payload bytes\n"
    "                           (default 999992) and a few bytes of it\n"
    "  --wrong-msg-id N         answer requests with message id N\n"
    "  --reply-rid N            answer requests with request id N\n"
    "  --trickle BYTES[/MS]     send at most BYTES bytes every MS ms (default 100)\n"
    "  --changing-total         from the second piece on, announce a total 4 bytes larger\n"
    "  --declared-size N        whole-file reply announces N bytes (the real bytes follow)\n"
    "  --piece-extra N          the last piece carries N bytes beyond the total\n"
    "  --fault-on WHAT          all (default), version or download: which answers the\n"
    "                           garbage/oversized/wrong-id/rid faults replace\n"
    "  --break-every WAY        break every accepted connection: close (at once) or\n"
    "                           oversized (send a header declaring 999992 bytes at once)\n"
    "  --break-for SECONDS      the --break-every fault lasts this long from the start, then\n"
    "                           the gateway behaves (MENDED is printed); default: all the run\n"
    "  --burst BYTES            on SIGUSR2, send BYTES (a multiple of 8, 8 to 999992) as empty\n"
    "                           keep-alive messages in one go, then close the connection\n"
    "  --burst-whole            send the burst's bytes as one keep-alive message instead\n"
    "Other:\n"
    "  --max-seconds N          exit after N seconds (default 600)\n"
    "  --verbose                also print the idle keep-alives sent\n"
    "  --help                   this text\n"
    "\n"
    "Output lines: DISCOVERY addr port | LISTEN addr port (last start-up line) |\n"
    "PING from addr:port replies=N | DATAGRAM from addr:port len=N | ACCEPT addr:port |\n"
    "CONNECT_LINE ok|bad \"..\" | HELLO 706 5 \"build\" 16 <hex> clienttype \"t1\" \"t3\" \"t4\" \"t2\" |\n"
    "KEEPALIVE rid=R len=N | VERSION_REQUEST rid= screen= client= dev= |\n"
    "DOWNLOAD_REQUEST rid= screen= client= c706= dev= | EVENT_REPORT \"text\" |\n"
    "MESSAGE rid= id= len= | VERSION_REPLY rid= text=\"..\" | FILE_WHOLE rid= id= size= |\n"
    "PIECES rid= total= piece= | DOWNLOAD_DONE rid= pieces= bytes= | FAULT what |\n"
    "DISCONNECT reason=R | RELOAD version=\"..\" | MENDED | BURST messages=N bytes=B |\n"
    "BURST sent | EXIT reason=R.\n"
    "Strings print as \"text\" (UTF-16) or n\"text\" (8-bit), with \\xNN / \\uNNNN escapes.\n"
    "SIGTERM/SIGINT end the program, SIGUSR1 drops the current client, SIGUSR2 sends the burst.\n";

// Parses a whole decimal (or 0x hex) number within [0, max].
bool ParseNumber(const char* text, uint64_t max, uint64_t& out) {
    // Null, empty text and a leading minus are refused before strtoull, which would otherwise wrap
    // a negative number round to a huge unsigned value.
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 lets strtoull read 0x1F as 31 and, likewise, a leading 0 as octal, so 010 yields 8.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // errno catches overflow past 64 bits, end == text means no digits, *end catches trailing text
    // such as 12ms, and value > max is the option's own bound, e.g. 256 refused for a kind byte
    // with max 255.
    if (errno != 0 || end == text || *end != '\0' || value > max) {
        return false;
    }
    out = value;
    return true;
}

template <typename T>
bool ParseInto(const char* option, const char* text, uint64_t max, T& out) {
    uint64_t value = 0;
    if (!ParseNumber(text, max, value)) {
        // text may be null here, and ParseNumber refuses it, so an empty string is printed in its
        // place.
        std::fprintf(stderr, "gateway-sim: bad value for --%s: '%s'\n", option, text ? text : "");
        return false;
    }
    // out is written only after a successful parse, so a refused value leaves the field as it was;
    // the cast keeps every value when the caller's max fits T, e.g. 255 for a byte.
    out = static_cast<T>(value);
    return true;
}

bool ParseGateway(const char* text, SimGateway& gw) {
    // Splits on every comma and keeps empty pieces: GW2,3,,4000 gives four parts with an empty
    // flags part, which ParseNumber then refuses. A text without a comma yields one part, so
    // parts[0] always exists.
    std::string entry = text;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = entry.find(',', start);
        parts.push_back(entry.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // More than NAME,KIND,FLAGS,PORT is refused; with fewer parts, the fields left out keep
    // SimGateway's own defaults.
    if (parts.size() > 4) {
        std::fprintf(stderr, "gateway-sim: bad --gateway '%s'\n", text);
        return false;
    }
    gw.name = parts[0];
    if (parts.size() > 1 && !ParseInto("gateway kind", parts[1].c_str(), 255, gw.kind)) {
        return false;
    }
    if (parts.size() > 2 && !ParseInto("gateway flags", parts[2].c_str(), 255, gw.flags)) {
        return false;
    }
    if (parts.size() > 3) {
        uint16_t port = 0;
        // Parsed into a local 16-bit value and only then stored, so gw.port is set only when the
        // port is valid.
        if (!ParseInto("gateway port", parts[3].c_str(), 65535, port)) {
            return false;
        }
        gw.port = port;
    }
    return true;
}

bool ParseTrickle(const char* text, SimOptions& o) {
    std::string entry = text;
    const size_t slash = entry.find('/');
    // Without a slash, substr(0, npos) is the whole text and trickleMs keeps whatever it already
    // held; 4096/50 means 4096 bytes every 50 ms.
    if (!ParseInto("trickle", entry.substr(0, slash).c_str(), 0xFFFFFFFFu, o.trickleBytes)) {
        return false;
    }
    if (slash != std::string::npos &&
        !ParseInto("trickle interval", entry.substr(slash + 1).c_str(), 3600000, o.trickleMs)) {
        return false;
    }
    // Checked after both parses, so an explicit 0 on either side, as in 0/10 or 8/0, gets its own
    // message.
    if (o.trickleBytes == 0 || o.trickleMs == 0) {
        std::fprintf(stderr, "gateway-sim: --trickle needs bytes and an interval above 0\n");
        return false;
    }
    return true;
}

// Port of QUILLON_DISCOVERY=ADDR:PORT, or 444.
int DefaultDiscoveryPort() {
    const char* env = std::getenv("QUILLON_DISCOVERY");
    if (env != nullptr) {
        const char* colon = std::strrchr(env, ':');
        uint64_t port = 0;
        if (colon != nullptr && ParseNumber(colon + 1, 65535, port)) {
            return static_cast<int>(port);
        }
    }
    return 444;
}

// True only for std::optional specialisations; SetNumber uses it to parse into the wrapped type.
template <typename T>
constexpr bool kIsOptional = false;
template <typename T>
constexpr bool kIsOptional<std::optional<T>> = true;

// MemberOf yields the class that a pointer to member belongs to, e.g. SimGateway for
// &SimGateway::kind.
template <typename T>
struct MemberOf;
template <typename Owner, typename T>
struct MemberOf<T Owner::*> {
    using Type = Owner;
};

// The field an option sets: of the default gateway or of the options.
template <auto Field>
auto& FieldOf(SimOptions& o, SimGateway& defaultGateway) {
    // Chosen at compile time: a SimGateway member goes to the default gateway and any other member
    // to the options. A member of a third class does not compile, because the else branch needs a
    // SimOptions member.
    if constexpr (std::is_same_v<typename MemberOf<decltype(Field)>::Type, SimGateway>) {
        return defaultGateway.*Field;
    } else {
        return o.*Field;
    }
}

// What an option does with its argument (`option` is its name); false after saying why it cannot.
using ApplyFn = bool (*)(const char* option, const char* arg, SimOptions& o, SimGateway& defaultGateway);

// --OPTION TEXT: the text as it is.
template <auto Field>
bool SetText(const char*, const char* arg, SimOptions& o, SimGateway& defaultGateway) {
    FieldOf<Field>(o, defaultGateway) = arg;
    return true;
}

// --OPTION: sets the field to `Value`.
template <auto Field, bool Value>
bool SetSwitch(const char*, const char*, SimOptions& o, SimGateway& defaultGateway) {
    FieldOf<Field>(o, defaultGateway) = Value;
    return true;
}

// --OPTION N: a number within [0, Max] (an optional field holds it from then on).
template <auto Field, uint64_t Max>
bool SetNumber(const char* option, const char* arg, SimOptions& o, SimGateway& defaultGateway) {
    auto& field = FieldOf<Field>(o, defaultGateway);
    using T = std::remove_reference_t<decltype(field)>;
    // An optional field is parsed through its value type and assigned only on success, so it stays
    // as it was after a refused value. A plain field goes straight to ParseInto, which also writes
    // only on success.
    if constexpr (kIsOptional<T>) {
        typename T::value_type value{};
        if (!ParseInto(option, arg, Max, value)) {
            return false;
        }
        field = value;
        return true;
    } else {
        return ParseInto(option, arg, Max, field);
    }
}

// One of a few words, each naming a value; `refusal` is printed for any other.
template <typename E, size_t N>
bool SetWord(const char* arg, const std::pair<const char*, E> (&words)[N], E& field, const char* refusal) {
    // Exact, case-sensitive comparison in table order; the field is left untouched when no word
    // matches.
    for (const auto& [word, value] : words) {
        if (std::strcmp(arg, word) == 0) {
            field = value;
            return true;
        }
    }
    std::fputs(refusal, stderr);
    return false;
}

// Each --gateway appends one entry in command-line order; a failed parse adds nothing and ends
// parsing.
bool AddGateway(const char*, const char* arg, SimOptions& o, SimGateway&) {
    SimGateway gw;
    if (!ParseGateway(arg, gw)) {
        return false;
    }
    o.gateways.push_back(gw);
    return true;
}

bool SetTrickle(const char*, const char* arg, SimOptions& o, SimGateway&) {
    return ParseTrickle(arg, o);
}

bool SetPieceSize(const char* option, const char* arg, SimOptions& o, SimGateway& defaultGateway) {
    // The number is stored first and tested for zero after, so an out-of-range value and a zero
    // get separate messages.
    if (!SetNumber<&SimOptions::pieceSize, 0x7FFFFFFF>(option, arg, o, defaultGateway)) {
        return false;
    }
    if (o.pieceSize == 0) {
        std::fprintf(stderr, "gateway-sim: --piece-size must be above 0\n");
        return false;
    }
    return true;
}

// --oversized-header[=N]: N defaults to 999992.
bool SetOversized(const char* option, const char* arg, SimOptions& o, SimGateway&) {
    // getopt_long passes an optional argument only in the form --oversized-header=N; a following
    // separate word is not taken, so arg is then null and 999992 is used.
    uint32_t n = 999992;
    if (arg != nullptr && !ParseInto(option, arg, 0xFFFFFFFFu, n)) {
        return false;
    }
    o.oversizedLength = n;
    return true;
}

bool SetFaultOn(const char*, const char* arg, SimOptions& o, SimGateway&) {
    static const std::pair<const char*, FaultTarget> kWords[] = {
        {"all", FaultTarget::kAll}, {"version", FaultTarget::kVersion}, {"download", FaultTarget::kDownload}};
    return SetWord(arg, kWords, o.faultTarget, "gateway-sim: --fault-on takes all, version or download\n");
}

bool SetBreakEvery(const char*, const char* arg, SimOptions& o, SimGateway&) {
    static const std::pair<const char*, BreakWay> kWords[] = {{"close", BreakWay::kClose},
                                                              {"oversized", BreakWay::kOversized}};
    return SetWord(arg, kWords, o.breakEvery, "gateway-sim: --break-every takes close or oversized\n");
}

bool SetBurst(const char* option, const char* arg, SimOptions& o, SimGateway& defaultGateway) {
    if (!SetNumber<&SimOptions::burstBytes, 999992>(option, arg, o, defaultGateway)) {
        return false;
    }
    // 999992 is itself a multiple of 8, so the top of the range can be reached; 20 is refused and
    // 24 accepted.
    if (o.burstBytes < 8 || o.burstBytes % 8 != 0) {
        std::fprintf(stderr, "gateway-sim: --burst takes a multiple of 8 from 8 to 999992\n");
        return false;
    }
    return true;
}

// One command-line option: its long name, getopt's argument mode and the handler that receives the
// argument.
struct OptionRow {
    const char* name;
    int hasArg;
    ApplyFn apply;  // null: --help
};

// Every option, in the order of the help text.
const OptionRow kOptions[] = {
    {"name", required_argument, SetText<&SimGateway::name>},
    {"kind", required_argument, SetNumber<&SimGateway::kind, 255>},
    {"flags", required_argument, SetNumber<&SimGateway::flags, 255>},
    {"gateway", required_argument, AddGateway},
    {"discovery-address", required_argument, SetText<&SimOptions::discoveryAddress>},
    {"discovery-port", required_argument, SetNumber<&SimOptions::discoveryPort, 65535>},
    {"no-discovery", no_argument, SetSwitch<&SimOptions::discoveryEnabled, false>},
    {"any-source", no_argument, SetSwitch<&SimOptions::anySource, true>},
    {"reply-bytes", required_argument, SetNumber<&SimOptions::replyBytes, 4096>},
    {"listen-address", required_argument, SetText<&SimOptions::listenAddress>},
    {"port", required_argument, SetNumber<&SimOptions::listenPort, 65535>},
    {"announce-address", required_argument, SetText<&SimOptions::announceAddress>},
    {"announce-port", required_argument, SetNumber<&SimOptions::announcePort, 65535>},
    {"idle-ms", required_argument, SetNumber<&SimOptions::idleMs, 3600000>},
    {"version", required_argument, SetText<&SimOptions::versionText>},
    {"version-file", required_argument, SetText<&SimOptions::versionFile>},
    {"version-narrow", no_argument, SetSwitch<&SimOptions::versionNarrow, true>},
    {"file", required_argument, SetText<&SimOptions::servedFile>},
    {"file-msg-id", required_argument, SetNumber<&SimOptions::fileMsgId, 65535>},
    {"pieces", no_argument, SetSwitch<&SimOptions::forcePieces, true>},
    {"piece-size", required_argument, SetPieceSize},
    {"close-after", required_argument, SetNumber<&SimOptions::closeAfter, UINT64_MAX>},
    {"stall", no_argument, SetSwitch<&SimOptions::stall, true>},
    {"garbage", required_argument, SetNumber<&SimOptions::garbageBytes, 100000000>},
    {"oversized-header", optional_argument, SetOversized},
    {"wrong-msg-id", required_argument, SetNumber<&SimOptions::wrongMsgId, 65535>},
    {"reply-rid", required_argument, SetNumber<&SimOptions::replyRequestId, 65535>},
    {"trickle", required_argument, SetTrickle},
    {"changing-total", no_argument, SetSwitch<&SimOptions::changingTotal, true>},
    {"declared-size", required_argument, SetNumber<&SimOptions::declaredSize, 0xFFFFFFFFu>},
    {"piece-extra", required_argument, SetNumber<&SimOptions::pieceExtra, 100000000>},
    {"fault-on", required_argument, SetFaultOn},
    {"break-every", required_argument, SetBreakEvery},
    {"break-for", required_argument, SetNumber<&SimOptions::breakForSeconds, 86400>},
    {"burst", required_argument, SetBurst},
    {"burst-whole", no_argument, SetSwitch<&SimOptions::burstWhole, true>},
    {"max-seconds", required_argument, SetNumber<&SimOptions::maxSeconds, 86400>},
    {"verbose", no_argument, SetSwitch<&SimOptions::verbose, true>},
    {"help", no_argument, nullptr},
};
// Ids from 256 up cannot collide with 'h' or '?', the only other values getopt_long returns here.
constexpr int kFirstOptionId = 256;  // getopt's value for kOptions[0]; above every short option
// The help row must stay last: with the 39 rows shown, kHelpId is 294, the id of kOptions[38].
constexpr int kHelpId = kFirstOptionId + static_cast<int>(std::size(kOptions)) - 1;

// getopt_long's view of kOptions.
const option* LongOptions() {
    // Built once, on the first call. A null flag makes getopt_long return each row's val, which is
    // 256 plus its index, and the all-zero entry ends the array as getopt_long requires; the
    // static vector keeps the returned pointer valid for later calls.
    static const std::vector<option> kLong = [] {
        std::vector<option> all;
        for (const OptionRow& row : kOptions) {
            all.push_back(
                option{row.name, row.hasArg, nullptr, kFirstOptionId + static_cast<int>(all.size())});
        }
        all.push_back(option{nullptr, 0, nullptr, 0});
        return all;
    }();
    return kLong.data();
}

bool ApplyOption(int id, const char* arg, SimOptions& o, SimGateway& defaultGateway, bool& helpShown) {
    // Ids outside the table's range are refused.
    if (id < kFirstOptionId || id > kHelpId) {
        return false;
    }
    const OptionRow& row = kOptions[id - kFirstOptionId];
    // Help counts as a refusal: returning false stops parsing, and helpShown tells the caller to
    // leave out the see --help note.
    if (row.apply == nullptr) {
        std::fputs(kHelp, stdout);
        helpShown = true;
        return false;
    }
    return row.apply(row.name, arg, o, defaultGateway);
}

}  // namespace

const char* SimHelpText() {
    return kHelp;
}

std::optional<SimOptions> ParseSimOptions(int argc, char** argv, bool& helpShown) {
    helpShown = false;
    SimOptions o;
    SimGateway defaultGateway;
    defaultGateway.name = "GATEWAY";
    // optind = 1 starts the scan at argv[1]; opterr = 1 lets getopt_long print its own message for
    // an unknown option or a missing argument before returning '?'.
    optind = 1;
    opterr = 1;
    int id = 0;
    while ((id = getopt_long(argc, argv, "h", LongOptions(), nullptr)) != -1) {
        // -h is turned into the help row's id so both spellings take one path.
        if (id == 'h') {
            id = kHelpId;
        }
        if (id == '?' || !ApplyOption(id, optarg, o, defaultGateway, helpShown)) {
            if (!helpShown) {
                std::fprintf(stderr, "gateway-sim: see --help\n");
            }
            return std::nullopt;
        }
    }
    // GNU getopt_long moves operands behind the options, so anything left from optind on is a
    // stray word.
    if (optind < argc) {
        std::fprintf(stderr, "gateway-sim: unexpected argument '%s' (see --help)\n", argv[optind]);
        return std::nullopt;
    }
    // --name, --kind and --flags matter only when no --gateway was given, since the default
    // gateway is added only then.
    if (o.gateways.empty()) {
        o.gateways.push_back(defaultGateway);
    }
    // A negative port marks "not given"; --discovery-port accepts only 0 to 65535, so an explicit
    // value, even 0, is never replaced.
    if (o.discoveryPort < 0) {
        o.discoveryPort = DefaultDiscoveryPort();
    }
    return o;
}
