/*
 * Renders one StatusSnapshot three ways: a one-line summary, labelled rows for a person, and a
 * single JSON object. The row form builds each value with small helpers (GatewayText,
 * ApplicationText, FloorText) and hands it to Row. Row drops empty values, so facts that are not
 * known vanish, and passes the rest through Printable. The JSON form appends key/value pairs
 * through JsonObject. Its strings go through JsonQuoted, which copies only multibyte sequences
 * that Utf8SequenceAt accepts as valid. All wording comes from says:: sayings filled by Fill, so
 * only layout, choice of saying and field order are decided here.
 */
#include "QUILLON/status/statussnapshot.h"

#include <ctime>
#include <vector>

#include "COMMON/BM_TEXT/saying.h"

namespace {
// Row pads "label:" to this many columns with spaces; a label whose text plus the colon is longer
// is cut to this width by the same resize.
constexpr int kLabelWidth = 19;

// Converts with gmtime_r or localtime_r and formats with strftime. It returns "?" when the
// conversion fails or strftime writes nothing, because the result would not fit.
std::string TimeText(int64_t seconds, bool utc) {
    const auto when = static_cast<time_t>(seconds);
    tm parts{};
    if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) {
        return "?";
    }
    char text[32];
    const size_t n =
        std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts);
    return n == 0 ? "?" : std::string(text, n);
}

// An absent time gives an empty string, which Row skips and Joined drops, so no label or separator
// is left hanging.
std::string LocalTime(const std::optional<int64_t>& seconds) {
    return seconds ? TimeText(*seconds, false) : std::string();
}

// "HH:MM" of a local time.
std::string ClockText(int64_t seconds) {
    // The local form is "YYYY-MM-DD HH:MM:SS", so characters 11 to 15 are "HH:MM". The "?" of a
    // failed conversion is shorter than 16 and is returned as it is.
    const std::string full = TimeText(seconds, false);
    return full.size() >= 16 ? full.substr(11, 5) : full;
}

std::string OnOff(bool on) {
    return on ? says::kStatusOn.text : says::kStatusOff.text;
}

// "a, b, c" of the non-empty parts.
std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string out;
    for (const std::string& part : parts) {
        // Skipping empty parts keeps the separator from doubling or leading: Joined({"", "b",
        // "c"}) gives "b, c".
        if (part.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

// `text` with C0, DEL and C1 control characters (U+0080..U+009F in UTF-8) as '?'.
std::string Printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A C1 control is the two bytes 0xC2 followed by 0x80..0x9F. Both bytes become a single
        // '?' because i also steps over the second one: "a\xC2\x85b" gives "a?b". Every other byte
        // of 0x80 or above is kept, so valid UTF-8 outside that range passes unchanged.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            ++i;
        }
        // Line feed and tab are C0 controls too, so a value from outside can never start a new
        // row.
        out += c < 0x20 || c == 0x7F || c1 ? '?' : static_cast<char>(c);
    }
    return out;
}

// An empty value writes no row at all; otherwise it writes one line: the padded label, the
// printable value, then a line feed.
void Row(std::string& out, const Saying& label, const std::string& value) {
    if (value.empty()) {
        return;
    }
    std::string head = std::string(label.text) + ":";
    head.resize(kLabelWidth, ' ');
    out += head + Printable(value) + "\n";
}

// Without a floor time this returns empty, so no row appears. Otherwise one of four sayings is
// chosen: whether the floor lies ahead of the clock, and whether the version that sets it is
// known.
std::string FloorText(const StatusSnapshot& s) {
    if (!s.versionFloor) {
        return "";
    }
    const Saying& floor =
        s.versionFloorAhead ? (s.versionFloorOf.empty() ? says::kStatusFloorAhead : says::kStatusFloorAheadOf)
                            : (s.versionFloorOf.empty() ? says::kStatusFloor : says::kStatusFloorOf);
    return Fill(floor, {{"time", LocalTime(s.versionFloor)}, {"version", s.versionFloorOf}}).text;
}

// The name falls back to the unnamed saying and gets the address attached when one is known. When
// connected, the connection time is appended if known. Otherwise the not-connected state is chosen
// by whether the application runs or is starting.
std::string GatewayText(const StatusSnapshot& s) {
    std::string who = s.gatewayName.empty() ? std::string(says::kStatusUnnamedGateway.text) : s.gatewayName;
    if (!s.gatewayAddress.empty()) {
        who = Fill(says::kStatusGatewayAt, {{"gateway", who}, {"address", s.gatewayAddress}}).text;
    }
    if (s.connected) {
        return Joined(
            {who, s.connectedSince
                      ? Fill(says::kStatusConnectedSince, {{"time", LocalTime(s.connectedSince)}}).text
                      : ""});
    }
    // This checks the raw fields, not `who`: `who` is never empty, because of the unnamed
    // fallback.
    const bool known = !s.gatewayName.empty() || !s.gatewayAddress.empty();
    // The link is let go on purpose while the application runs.
    const std::string state = s.appRunning || s.appStarting ? says::kStatusNotConnectedWhileRunning.text
                                                            : says::kStatusNotConnected.text;
    return known ? Fill(says::kStatusLastGateway, {{"state", state}, {"gateway", who}}).text : state;
}

// The pid part is empty without a pid, and Joined then drops it. A starting application shows
// "starting" plus pid. A stopped one shows only the not-running text, whatever pid is held.
std::string ApplicationText(const StatusSnapshot& s) {
    const std::string pid = s.appPid ? Fill(says::kStatusPid, {{"pid", std::to_string(*s.appPid)}}).text : "";
    if (!s.appRunning) {
        return s.appStarting ? Joined({says::kStatusStarting.text, pid}) : says::kStatusNotRunning.text;
    }
    return Joined({says::kStatusRunning.text, pid,
                   s.appSince ? Fill(says::kStatusSince, {{"time", LocalTime(s.appSince)}}).text : ""});
}

// Builds one JSON object by appending pairs: the first Raw opens it with "{", each later one adds
// ",". Raw's value must already be JSON text (a number, true/false, null or a quoted string).
class JsonObject {
public:
    void Raw(const char* key, const std::string& value) {
        out_ += out_.empty() ? "{" : ",";
        out_ += JsonQuoted(key) + ":" + value;
    }
    void Bool(const char* key, bool value) { Raw(key, value ? "true" : "false"); }
    // A required text: null when empty.
    void Text(const char* key, const std::string& value) {
        Raw(key, value.empty() ? "null" : JsonQuoted(value));
    }
    // An optional text: left out when empty.
    void MaybeText(const char* key, const std::string& value) {
        if (!value.empty()) {
            Raw(key, JsonQuoted(value));
        }
    }
    void MaybeTime(const char* key, const std::optional<int64_t>& seconds) {
        if (seconds) {
            Raw(key, JsonQuoted(TimeText(*seconds, true)));
        }
    }
    // With no pair added this still yields "{}\n".
    std::string Done() { return (out_.empty() ? "{" : out_) + "}\n"; }

private:
    std::string out_;
};

// The length of the valid UTF-8 sequence at `text[i]`, or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF are not valid).
size_t Utf8SequenceAt(const std::string& text, size_t i) {
    // Lead bytes C2..DF start 2-byte sequences, E0..EF 3-byte ones, F0..F4 4-byte ones. C0, C1,
    // F5..FF and a lone continuation byte give 0 at once. Because the 2-byte lead range starts at
    // C2, the later overlong test needs only the 3- and 4-byte cases.
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected before any continuation byte is
    // read.
    if (i + length > text.size()) {
        return 0;
    }
    // Each continuation byte must be 10xxxxxx and adds its low six bits. For example, F4 90 80 80
    // builds 0x110000, above U+10FFFF; ED A0 80 builds 0xD800, a surrogate; E0 80 80 builds 0,
    // which is overlong. All three give 0.
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}
}  // namespace

// ASCII goes one byte at a time and valid multibyte sequences are copied whole; `continue` skips
// the shared ++i, since i has already moved by the length. A byte that starts no valid sequence
// becomes U+FFFD and only that byte is consumed. So the cut-short "\xE2\x82" yields two
// replacement characters.
std::string JsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = Utf8SequenceAt(text, i); length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
        }
        ++i;
    }
    return out + "\"";
}

// The summary is up to three parts joined by "; ": the gateway, the application or what holds it
// back, and a note only when monitor mode is off. Empty parts drop out, as Joined skips them.
std::string StatusSummary(const StatusSnapshot& s) {
    std::string gateway;
    // Leaving `gateway` empty removes the first part; the gateway then appears inside the
    // application part, through kSummaryAwayFromGateway.
    if ((s.appRunning || s.appStarting) && !s.connected) {
        // The link is let go while the application runs: name the gateway it came from, after it.
    } else if (s.connected) {
        const std::string name = s.gatewayName.empty() ? says::kSummaryUnnamedGateway.text : s.gatewayName;
        gateway =
            s.gatewayAddress.empty()
                ? Fill(says::kSummaryConnected, {{"gateway", name}}).text
                : Fill(says::kSummaryConnectedAt, {{"gateway", name}, {"address", s.gatewayAddress}}).text;
    } else if (!s.linkPause.empty()) {
        gateway = s.linkPause;
    } else {
        gateway = s.gatewayName.empty() ? says::kSummaryLookingForGateway.text
                                        : Fill(says::kSummaryLostGateway, {{"gateway", s.gatewayName}}).text;
    }
    // The product label carries the installed version only when it is known.
    const std::string torvix =
        s.installedVersion.empty()
            ? says::kSummaryTorvix.text
            : Fill(says::kSummaryTorvixVersion, {{"version", s.installedVersion}}).text;
    std::string app;
    // A starting application shows "starting"; a running one shows "running since HH:MM" when the
    // start time is known. A stopped application falls back in order to the current activity, then
    // a pause with its end time, then not running.
    if (s.appRunning || s.appStarting) {
        app = !s.appRunning ? Fill(says::kSummaryStarting, {{"app", torvix}}).text
              : s.appSince
                  ? Fill(says::kSummaryRunningSince, {{"app", torvix}, {"time", ClockText(*s.appSince)}}).text
                  : Fill(says::kSummaryRunning, {{"app", torvix}}).text;
        // Without a known name the gateway is not mentioned at all. Otherwise the name and address
        // are joined with ", ", so an empty address adds nothing.
        if (!s.connected && !s.gatewayName.empty()) {
            app = Fill(says::kSummaryAwayFromGateway,
                       {{"app", app}, {"gateway", Joined({s.gatewayName, s.gatewayAddress})}})
                      .text;
        }
    } else if (!s.activity.empty()) {
        app = s.activity;
    } else if (!s.pause.empty()) {
        app = s.pauseUntil
                  ? Fill(says::kSummaryPausedUntil, {{"pause", s.pause}, {"time", ClockText(*s.pauseUntil)}})
                        .text
                  : Fill(says::kSummaryPaused, {{"pause", s.pause}}).text;
    } else {
        app = Fill(says::kSummaryNotRunning, {{"app", torvix}}).text;
    }
    return Joined({gateway, app, s.monitorMode ? "" : says::kSummaryMonitorModeOff.text}, "; ");
}

std::string StatusText(const StatusSnapshot& s) {
    // Fills a saying's "time" placeholder with the local time of `when`.
    const auto at = [](const Saying& saying, const std::optional<int64_t>& when) {
        return Fill(saying, {{"time", LocalTime(when)}}).text;
    };
    std::string out;
    Row(out, says::kStatusRowGateway, GatewayText(s));
    Row(out, says::kStatusRowGatewayLink, s.linkPause);
    // The device name, both versions and the two mode rows always appear, with fallback text when
    // empty. Most other rows appear only when their value is known.
    Row(out, says::kStatusRowDeviceName,
        s.deviceName.empty() ? says::kStatusNoDeviceName.text : s.deviceName);
    Row(out, says::kStatusRowInstalledVersion,
        s.installedVersion.empty() ? says::kStatusUnknown.text : s.installedVersion);
    Row(out, says::kStatusRowGatewayVersion,
        s.gatewayVersion.empty() ? says::kStatusUnknown.text : s.gatewayVersion);
    Row(out, says::kStatusRowApplication, ApplicationText(s));
    Row(out, says::kStatusRowLastEnd,
        Joined({s.appLastEnd,
                s.appLastEndAt && !s.appLastEnd.empty() ? at(says::kStatusAt, s.appLastEndAt) : ""}));
    Row(out, says::kStatusRowMonitorMode, OnOff(s.monitorMode));
    Row(out, says::kStatusRowDevMode, OnOff(s.devMode));
    Row(out, says::kStatusRowPause,
        Joined({s.pause, s.pauseUntil && !s.pause.empty() ? at(says::kStatusUntil, s.pauseUntil) : ""}));
    Row(out, says::kStatusRowNow, s.activity);
    // The download row appears when either the time or the result is known. Result and cause are
    // joined with ": ", so result "failed" with cause "x" reads "failed: x".
    if (s.lastDownloadAt || !s.lastDownloadResult.empty()) {
        Row(out, says::kStatusRowLastDownload,
            Joined({LocalTime(s.lastDownloadAt), Joined({s.lastDownloadResult, s.lastDownloadCause}, ": ")}));
    }
    if (!s.updatePending.empty()) {
        // The saying with the since time is used only when that time is known.
        Row(out, says::kStatusRowUpdate,
            s.updatePendingSince
                ? Fill(says::kStatusUpdatePendingSince, {{"version", s.updatePending},
                                                         {"time", LocalTime(s.updatePendingSince)},
                                                         {"cause", s.updatePendingCause}})
                      .text
                : Fill(says::kStatusUpdatePending,
                       {{"version", s.updatePending}, {"cause", s.updatePendingCause}})
                      .text);
    }
    Row(out, says::kStatusRowSignaturePolicy, s.signaturePolicy);
    Row(out, says::kStatusRowVersionFloor, FloorText(s));
    Row(out, says::kStatusRowRefusedUpdate, s.refusedUpdate);
    Row(out, says::kStatusRowRollback, s.rollbackState);
    Row(out, says::kStatusRowLauncher,
        s.launcherPid > 0 ? Fill(says::kStatusPid, {{"pid", std::to_string(s.launcherPid)}}).text : "");
    return out;
}

// Exactly the ten fields the header promises are written unconditionally (Raw, Bool or Text, with
// Text giving null for an empty string). Every other key is left out when its value is empty or
// absent, and the two flags are written only when true.
std::string StatusJson(const StatusSnapshot& s) {
    JsonObject json;
    // Written through Raw so that it is a bare JSON number.
    json.Raw("launcher_pid", std::to_string(s.launcherPid));
    json.Bool("connected", s.connected);
    json.Text("gateway_name", s.gatewayName);
    json.Text("gateway_address", s.gatewayAddress);
    json.MaybeTime("connected_since", s.connectedSince);
    json.Text("device_name", s.deviceName);
    json.Text("installed_version", s.installedVersion);
    json.Text("gateway_version", s.gatewayVersion);
    json.Bool("app_running", s.appRunning);
    if (s.appStarting) {
        json.Bool("app_starting", true);
    }
    if (s.appPid) {
        json.Raw("app_pid", std::to_string(*s.appPid));
    }
    json.MaybeTime("app_since", s.appSince);
    json.MaybeText("app_last_end", s.appLastEnd);
    json.MaybeTime("app_last_end_at", s.appLastEndAt);
    json.Bool("monitor_mode", s.monitorMode);
    json.Bool("dev_mode", s.devMode);
    json.MaybeText("pause", s.pause);
    json.MaybeTime("pause_until", s.pauseUntil);
    json.MaybeText("link_pause", s.linkPause);
    json.MaybeTime("link_pause_until", s.linkPauseUntil);
    json.MaybeText("activity", s.activity);
    json.MaybeTime("last_download_at", s.lastDownloadAt);
    json.MaybeText("last_download_result", s.lastDownloadResult);
    json.MaybeText("last_download_cause", s.lastDownloadCause);
    json.MaybeText("update_pending", s.updatePending);
    // Without a pending version, its time and cause are left out even if set, matching the text
    // form.
    json.MaybeTime("update_pending_since", s.updatePending.empty() ? std::nullopt : s.updatePendingSince);
    json.MaybeText("update_pending_cause", s.updatePending.empty() ? std::string() : s.updatePendingCause);
    json.MaybeText("signature_policy", s.signaturePolicy);
    json.MaybeTime("version_floor", s.versionFloor);
    // The ahead flag is meaningful only alongside a floor time.
    if (s.versionFloor && s.versionFloorAhead) {
        json.Bool("version_floor_ahead", true);
    }
    json.MaybeText("refused_update", s.refusedUpdate);
    json.MaybeText("rollback_state", s.rollbackState);
    return json.Done();
}
