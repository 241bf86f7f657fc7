/*
 * Delivers the gateway's messages to registered listeners by request id, on top of a BmSocket
 * transport that reports its connects and disconnects back here. Poll is the entry point. It first
 * hands over a set-aside message matching the filter. Otherwise it services the transport, or
 * reconnects it when the poll is general, and announces connection changes. It then reads until a
 * whole message is ready, which HandleReadyMessage dispatches or copies into pending_. Broadcasts
 * walk a copy of the listener list, which starts with the server itself.
 */
#include "COMMON/BM_COMM/bmserver.h"

#include <algorithm>
#include <cstring>

#include "COMMON/BM_COMM/statussink.h"
#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_UTIL/bmassert.h"

namespace {

// Request ids with this bit set are refused by Dispatch.
constexpr uint16_t kTopBit = 0x8000;
int gBroadcastDepth = 0;  // program-wide: nested broadcasts are reported, then carried out

// A general filter lets Poll announce connection changes and try to reconnect.
bool IsGeneral(uint16_t filter) {
    return filter == REQUEST_ID_ALL || filter == REQUEST_ID_NONE;
}

// REQUEST_ID_ALL matches every message; any other filter, REQUEST_ID_NONE included, matches only
// messages carrying exactly that id.
bool Matches(const BmMsg& message, uint16_t filter) {
    return filter == REQUEST_ID_ALL || message.RequestId() == filter;
}

}  // namespace

// The transport gets this object as its ConnectionObserver, so every connect and disconnect
// reaches OnTransportChanged and OnLinkEnded. The server is its own first listener, so broadcasts
// reach its OnMessage too.
BmServer::BmServer() : GatewayListener(static_cast<uint16_t>(0)) {
    transport_ = std::make_unique<BmSocket>(static_cast<ConnectionObserver*>(this));
    listeners_.push_back(this);
}

// The transport goes first: its destructor disconnects and may call back into this object while
// the listeners, queue and gate are still intact.
BmServer::~BmServer() {
    transport_.reset();
    RemoveListener(this);
    pending_.clear();
}

// Zeroing the whole buffer first keeps the copy terminated even when `name` has 31 bytes or more.
void BmServer::SetName(const char* name) {
    std::memset(name_, 0, sizeof(name_));
    if (name != nullptr) {
        std::strncpy(name_, name, kNameBytes - 1);
    }
}

// Each identity setter hands the transport a fresh copy, so the next hello carries the change.
void BmServer::SetMacAddress(const BmString& text) {
    identity_.texts[0].Assign(text);
    transport_->SetIdentity(identity_);
}

void BmServer::SetClientType(int32_t type) {
    identity_.clientType = type;
    transport_->SetIdentity(identity_);
}

BmString BmServer::GetIdentityText(int32_t index) const {
    if (index < 1 || index > kIdentityTexts) {
        return BmString();
    }
    return BmString(identity_.texts[index - 1]);
}

// Leaves connectEnabled_ set even when this attempt fails, so later general polls keep trying.
bool BmServer::Start() {
    connectEnabled_ = true;
    if (transport_->IsConnected()) {
        transport_->Disconnect();
    }
    return transport_->ConnectViaDiscovery(name_, nullptr);
}

bool BmServer::Send(BmMsg* message) {
    if (!transport_) {
        BM_ASSERT_REPORT();
        return false;
    }
    if (message == nullptr) {
        return false;
    }
    const uint8_t* wire = message->WireBytes();
    return transport_->Send(message->WireSize(), wire);
}

// With nextId_ starting at 1, the first id handed out is 2. An increment that reaches
// REQUEST_ID_ALL restarts at 1.
uint16_t BmServer::NextListenerId() {
    uint16_t id = static_cast<uint16_t>(nextId_ + 1);
    if (id >= REQUEST_ID_ALL) {
        id = 1;
    }
    nextId_ = id;
    return id;
}

bool BmServer::IsRegistered(const GatewayListener* listener) const {
    return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

bool BmServer::AddListener(GatewayListener* listener) {
    if (listener == nullptr || IsRegistered(listener)) {
        BM_ASSERT_REPORT();
        return false;
    }
    listeners_.push_back(listener);
    return true;
}

void BmServer::RemoveListener(GatewayListener* listener) {
    auto at = std::find(listeners_.begin(), listeners_.end(), listener);
    if (at != listeners_.end()) {
        listeners_.erase(at);
    }
}

// Linear search; when two listeners share an id, the one registered first gets the message.
GatewayListener* BmServer::FindListener(uint16_t id) const {
    for (GatewayListener* listener : listeners_) {
        if (listener->ListenerId() == id) {
            return listener;
        }
    }
    return nullptr;
}

void BmServer::Dispatch(BmMsg& message) {
    const uint16_t id = message.RequestId();
    if ((id & kTopBit) != 0) {
        BM_ASSERT_REPORT();
        return;
    }
    if (id == REQUEST_ID_ALL) {
        BroadcastMessage(message);
        return;
    }
    if (GatewayListener* listener = FindListener(id)) {
        listener->OnMessage(message);
    }
}

void BmServer::BroadcastMessage(BmMsg& message) {
    if (gBroadcastDepth > 0) {
        BM_ASSERT_REPORT();
    }
    ++gBroadcastDepth;
    // A listener may register or unregister others (or itself) from its handler: walk the
    // list as it was, and skip whoever is gone by the time its turn comes.
    for (GatewayListener* listener : Snapshot()) {
        if (IsRegistered(listener)) {
            // Each listener reads from the start, whatever position the previous handler left the
            // message at.
            message.Rewind();
            listener->OnMessage(message);
        }
    }
    --gBroadcastDepth;
}

void BmServer::BroadcastConnectionChanged(bool connected) {
    for (GatewayListener* listener : Snapshot()) {
        if (IsRegistered(listener)) {
            listener->OnConnectionChanged(connected);
        }
    }
}

// The current tick lets the gate time its pause from the moment the link ended.
void BmServer::OnLinkEnded(const LinkEnd& end) {
    if (gate_ != nullptr) {
        gate_->LinkEnded(end, GetTickCount());
    }
}

// Takes the oldest matching message. It leaves the queue and its byte count before Dispatch, so a
// handler that polls again cannot receive it twice. -1 tells Poll the queue had nothing.
int32_t BmServer::TakePending(uint16_t filter) {
    for (auto at = pending_.begin(); at != pending_.end(); ++at) {
        if (Matches(**at, filter)) {
            std::unique_ptr<BmMsg> message = std::move(*at);
            pending_.erase(at);
            pendingBytes_ -= message->WireSize();
            Dispatch(*message);
            return kPollHandled;
        }
    }
    return -1;
}

int32_t BmServer::Poll(StatusSink* sink, uint16_t filter, int32_t waitMs) {
    const int32_t fromQueue = TakePending(filter);
    if (fromQueue >= 0) {
        return fromQueue;
    }
    const bool general = IsGeneral(filter);
    if (transport_->IsConnected()) {
        transport_->Service();
        // Only a REQUEST_ID_ALL poll runs the keep-alive; a dead link is closed silently and the
        // poll fails.
        if (filter == REQUEST_ID_ALL && transport_->CheckLiveness()) {
            transport_->Disconnect(LinkBreak::kSilent);
            return kPollFailed;
        }
    } else {
        if (connectionChanged_ && general) {
            connectionChanged_ = false;
            BroadcastConnectionChanged(false);
        }
        // A poll for one requester never reconnects; it fails until a general poll has restored
        // the link.
        if (!general) {
            return kPollFailed;
        }
        if (!connectEnabled_) {
            return kPollIdle;
        }
        if (gate_ != nullptr && !gate_->MayAttempt(GetTickCount())) {
            return kPollFailed;  // a link that keeps failing waits its pause, discovery included
        }
        if (!transport_->ConnectViaDiscovery(name_, sink)) {
            return kPollFailed;
        }
    }
    if (connectionChanged_ && general) {
        connectionChanged_ = false;
        BroadcastConnectionChanged(transport_->IsConnected());
    }
    const uint32_t start = GetTickCount();
    // With waitMs 100, reads repeat while each one brings bytes and under 100 ms have passed. With
    // 0 or a negative wait the limit is 0, so there is one read, and a negative wait reads
    // nothing.
    const uint32_t limit = waitMs > 0 ? static_cast<uint32_t>(waitMs) : 0;
    BmSocket::PollResult result;
    do {
        result = transport_->Poll(waitMs);
    } while (result == BmSocket::Received && ElapsedSince(start) < limit);
    if (result == BmSocket::Received) {
        result = transport_->Poll(-1);  // the last read may have completed a message
    }
    if (result != BmSocket::MessageReady) {
        return result == BmSocket::Closed ? kPollFailed : kPollIdle;
    }
    return HandleReadyMessage(filter);
}

// The message is delivered from the receive buffer in place and removed only after its handler
// returns.
int32_t BmServer::HandleReadyMessage(uint16_t filter) {
    BmSocket& link = *transport_;
    uint32_t available = 0;
    uint8_t* bytes = link.NextMessage(&available);
    if (bytes == nullptr) {
        return kPollFailed;
    }
    BmMsg message;
    message.Wrap(bytes, available);
    const uint32_t size = message.WireSize();
    const uint32_t generation = link.Generation();
    // Pinning keeps the bytes alive if a handler disconnects the link while reading the message.
    link.PinBuffer();
    if (Matches(message, filter)) {
        Dispatch(message);
    } else if (pending_.size() < kMaxPendingMessages && pendingBytes_ + size <= kMaxPendingBytes) {
        pending_.push_back(message.Clone());
        pendingBytes_ += size;
    } else {
        BM_ASSERT_REPORT();  // nobody collects them: drop the backlog and this one
        pending_.clear();
        pendingBytes_ = 0;
    }
    // A handler that broke the link took the message's bytes with it: nothing left to remove.
    if (link.Generation() == generation) {
        link.Consume(bytes, size);
    }
    link.UnpinBuffer();
    return kPollHandled;
}
