// BmSocket::Discover: one discovery attempt over the transport's ping socket.
#include <arpa/inet.h>

#include <cstring>

#include "COMMON/BM_COMM/bmpingsocket.h"
#include "COMMON/BM_COMM/bmsocket.h"
#include "COMMON/BM_COMM/statussink.h"

namespace {

// Caps one Discover call. After 100 replies with no match, whether acceptable or not, it returns
// false and the caller decides whether to try again.
constexpr int kMaxRepliesPerAttempt = 100;

void Say(StatusSink* sink, const Said& said) {
    if (sink != nullptr) {
        sink->Say(said);
    }
}

}  // namespace

bool BmSocket::Discover(sockaddr_in* address, const char* wantedName, StatusSink* sink) {
    if (!pinger_) {
        pinger_ = std::make_unique<BmPingSocket>();
    }
    Say(sink, Fill(says::kWaitingForPing));
    // A null or empty wantedName accepts the first acceptable reply from any system.
    const char* wanted = wantedName != nullptr ? wantedName : "";
    uint8_t reply[BmPingSocket::kReplyBytes];
    for (int count = 1; count <= kMaxRepliesPerAttempt; ++count) {
        if (!pinger_->ReceiveReply(reply)) {
            return false;
        }
        // The address is overwritten from every reply, rejected ones too. After a false return it
        // may therefore hold the last reply seen. Bytes 4 to 7 are copied as they stand, and bytes
        // 8 and 9 form a little-endian port, so 0x50, 0x1F gives 8016.
        std::memset(address, 0, sizeof(*address));
        address->sin_family = AF_INET;
        std::memcpy(&address->sin_addr.s_addr, reply + 4, 4);
        address->sin_port = htons(static_cast<uint16_t>(reply[8] | (reply[9] << 8)));
        if (!BmPingSocket::IsAcceptable(reply)) {
            continue;
        }
        char name[BmPingSocket::kMaxNameChars + 1];
        std::memcpy(name, reply + BmPingSocket::kNameOffset, BmPingSocket::kMaxNameChars);
        // The name field may fill all kMaxNameChars bytes with no terminator, so one is added.
        name[BmPingSocket::kMaxNameChars] = '\0';
        if (sink != nullptr) {
            BmString where = AddressText(*address);
            Say(sink, Fill(says::kPingFrom, {{"address", where.NarrowText()}, {"system", name}}));
        }
        if (wanted[0] == '\0' || std::strcmp(wanted, name) == 0) {
            // The match is remembered on the socket along with its address.
            gatewayName_ = name;
            gatewayAddress_ = *address;
            return true;
        }
        Say(sink, Fill(says::kWrongSystem, {{"wanted", wanted}}));
    }
    return false;
}
