// How the gateway link ends, and the gate that paces connect attempts after links that fail.
// The transport reports every end; the gateway client asks the gate before each attempt.
#pragma once

#include <cstdint>

#include "COMMON/BM_TEXT/saying.h"

// Why a connection to the gateway ended, or why none was made.
enum class LinkBreak : uint8_t {
    kClosedHere,  // this program let it go (the application starts, a new start, teardown)
    kRefused,     // the gateway found by discovery took no connection
    kPeerClosed,  // the gateway closed it
    kReadFailed,  // a read failed (the gateway reset it)
    kSendFailed,  // a send failed or the link took no output for the whole wait
    kOversized,   // a header declared a message larger than the buffer
    kWontFit,     // a message that could not fit behind the ones before it
    kBadConsume,  // a message taken out past the bytes held
    kSilent,      // nothing arrived for the silence limit
};

// A few words for status lines: "closed by the gateway", "message larger than the buffer".
struct LinkBreakWords {
    LinkBreak cause;
    const Saying* words;
};
inline constexpr LinkBreakWords kLinkBreakWords[] = {
    {LinkBreak::kClosedHere, &says::kLinkClosedHere}, {LinkBreak::kRefused, &says::kLinkRefused},
    {LinkBreak::kPeerClosed, &says::kLinkPeerClosed}, {LinkBreak::kReadFailed, &says::kLinkReset},
    {LinkBreak::kSendFailed, &says::kLinkSendFailed}, {LinkBreak::kOversized, &says::kLinkOversized},
    {LinkBreak::kWontFit, &says::kLinkWontFit},       {LinkBreak::kBadConsume, &says::kLinkBadConsume},
    {LinkBreak::kSilent, &says::kLinkSilent},
};

inline const char* LinkBreakText(LinkBreak cause) {
    for (const LinkBreakWords& entry : kLinkBreakWords) {
        if (entry.cause == cause) {
            return entry.words->text;
        }
    }
    return says::kLinkUnknown.text;
}

// A protocol fault breaks the link however long it held; the other ends depend on how long.
constexpr bool IsProtocolFault(LinkBreak cause) {
    return cause == LinkBreak::kOversized || cause == LinkBreak::kWontFit || cause == LinkBreak::kBadConsume;
}

struct LinkEnd {
    LinkBreak cause = LinkBreak::kClosedHere;
    uint32_t heldMs = 0;  // how long the connection was up (0 when none was made)
};

// Paces the gateway client's discovery-and-connect attempts.
class LinkGate {
public:
    virtual ~LinkGate() = default;
    // Asked by a general poll right before an attempt, after it announced the link's state:
    // true when the attempt may be made at tick `now`.
    virtual bool MayAttempt(uint32_t now) = 0;
    // A connection ended, or an attempt made none, at tick `now`.
    virtual void LinkEnded(const LinkEnd& end, uint32_t now) = 0;
};
