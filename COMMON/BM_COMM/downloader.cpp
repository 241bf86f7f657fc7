/*
 * Fetches one requested file from the gateway into a local file. The constructor registers with
 * the server for replies, and Run adds the connection's receive observer and polls until the state
 * leaves InProgress or a cancel, idle timeout, stop or poll failure ends the wait. OnMessage sends
 * replies carrying this listener's id to HandleWholeFile or HandlePiece. Both check the declared
 * lengths, write straight from the message payload, and reach FinishDestination, which sets
 * Complete only when the file size matches the total. Fail records the cause and deletes the
 * destination. OnReceiveProgress keeps the idle clock fresh while a large whole-file reply
 * arrives.
 */
#include "COMMON/BM_COMM/downloader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "COMMON/BM_COMM/bmmsg.h"
#include "COMMON/BM_COMM/bmserver.h"
#include "COMMON/BM_OS/bmclock.h"
#include "COMMON/BM_OS/bmfile.h"
#include "COMMON/BM_OS/devicepath.h"
#include "COMMON/BM_OS/stopsignal.h"
#include "COMMON/BM_OS/waittick.h"
#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/bmassert.h"

namespace {

// These three ids carry the whole file in one reply. OnMessage and OnReceiveProgress both use this
// test.
bool IsWholeFile(uint32_t msgId) {
    return msgId == MSG_FILE_8131 || msgId == MSG_FILE_8132 || msgId == MSG_FILE_8149;
}

}  // namespace

Downloader::Downloader(BmServer& client, DownloadProgress* progress, const BmString& destination)
    : GatewayListener(client),
      client_(client),
      destination_(destination),
      progress_(progress),
      lastActivity_(GetTickCount()) {
    // The destructor undoes this registration, so a Downloader stays registered for its whole
    // life.
    client_.AddListener(this);
}

Downloader::~Downloader() {
    StopObserving();
    client_.RemoveListener(this);
    // Any destination that was not fully written is removed here. This also covers a cancelled or
    // timed-out Run, which leaves state_ at InProgress.
    if (state_ != Complete) {
        DiscardDestination();
    }
}

void Downloader::StopObserving() {
    BmSocket& link = client_.Connection();
    // The observer is cleared only if it is still this object, so an observer installed by someone
    // else is left alone.
    if (link.GetReceiveObserver() == this) {
        link.SetReceiveObserver(nullptr);
    }
}

bool Downloader::Run(BmMsg* request) {
    if (!client_.Send(request)) {
        error_ = Fill(says::kDownloadNotSent).text;
        return false;
    }
    client_.Connection().SetReceiveObserver(this);
    // The idle clock starts at the send, not at construction.
    lastActivity_ = GetTickCount();
    while (state_ == InProgress) {
        WaitTick();  // a download that is progressing is no hang
        if (progress_ != nullptr && progress_->IsCancelled()) {
            error_ = Fill(says::kDownloadCancelled).text;
            // Breaking out leaves state_ at InProgress, so Run returns false through the Complete
            // check below.
            break;
        }
        if (ElapsedSince(lastActivity_) > kDownloadIdleTimeoutMs || StopRequested()) {
            error_ = Fill(StopRequested() ? says::kDownloadStopped : says::kDownloadIdle).text;
            StopObserving();
            return false;
        }
        // Poll dispatches replies to OnMessage. The 50 ms wait bounds each pass, so cancel, stop
        // and idle are checked about that often.
        if (client_.Poll(nullptr, ListenerId(), kPollWaitMs) == BmServer::kPollFailed) {
            error_ = Fill(says::kDownloadLinkClosed).text;
            client_.RemoveListener(this);
            StopObserving();
            client_.Connection().Disconnect();
            return false;
        }
    }
    StopObserving();
    return state_ == Complete;
}

void Downloader::OnMessage(BmMsg& message) {
    // Replies to other requests, and anything that arrives after the download failed or completed,
    // are ignored.
    if (message.RequestId() != ListenerId() || state_ != InProgress) {
        return;
    }
    if (IsWholeFile(message.MsgId())) {
        HandleWholeFile(message);
    } else if (message.MsgId() == MSG_FILE_PIECE) {
        HandlePiece(message);
    } else {
        Fail(Fill(says::kDownloadUnexpectedReply, {{"id", std::to_string(message.MsgId())}}).text);
    }
}

void Downloader::HandleWholeFile(BmMsg& message) {
    int32_t size = 0;
    // The result is ignored on purpose: with no integer present, size stays 0 and an empty file is
    // written.
    message.ReadInt32(&size);  // an empty payload is an empty file
    // The announced size must be there in full: never write what the payload does not hold.
    if (size < 0 || static_cast<uint32_t>(size) > message.Remaining()) {
        Fail(Fill(says::kDownloadShortWholeFile).text);
        return;
    }
    if (!OpenDestination()) {
        return;
    }
    if (!WritePayload(message, size)) {
        return;
    }
    // Setting total_ to the written size makes FinishDestination's size check compare against it.
    received_ = total_ = size;
    FinishDestination();
}

void Downloader::HandlePiece(BmMsg& message) {
    // Every piece counts as activity for the idle timeout, whether or not it turns out to be
    // valid.
    lastActivity_ = GetTickCount();
    int32_t announced = 0;
    int32_t length = 0;
    if (!message.ReadInt32(&announced) || !message.ReadInt32(&length)) {
        Fail(Fill(says::kDownloadPieceWithoutHeader).text);
        return;
    }
    // Only the first piece opens the file and fixes the total. For example, an announced total of
    // 600 MiB exceeds 536870912 and fails before anything is created.
    if (!started_) {
        // The size is the gateway's word: refuse what no real file could need.
        if (announced < 0 || announced > kMaxDownloadBytes) {
            Fail(Fill(says::kDownloadBadTotal, {{"size", std::to_string(announced)}}).text);
            return;
        }
        if (!OpenDestination()) {
            return;
        }
        started_ = true;
        total_ = announced;
    }
    if (announced != total_) {
        BM_ASSERT_REPORT();  // carry on with the first total
    }
    // This is reported before the piece is written, so it shows the bytes received up to the
    // previous piece.
    if (progress_ != nullptr) {
        progress_->OnProgress(received_, total_);
    }
    // A piece must fit the room left and be wholly present in the payload. It goes to the file
    // straight from the receive buffer.
    if (length < 0 || length > total_ - received_ || static_cast<uint32_t>(length) > message.Remaining()) {
        Fail(Fill(says::kDownloadBadPiece).text);
        return;
    }
    // Example: with total 1000 and received 900, a length of 200 was refused above because 200 >
    // 100. A length of 100 is written, received reaches 1000, and the download finishes.
    if (!WritePayload(message, length)) {
        return;
    }
    received_ += length;
    // A first piece that announces 0 and carries 0 bytes completes at once with an empty file.
    if (received_ >= total_) {
        FinishDestination();
    }
}

bool Downloader::OpenDestination() {
    file_ = std::make_unique<BmFile>(destination_);
    // errno is cleared so that FailOnFile can tell whether Open set it or gave no reason.
    errno = 0;
    if (!file_->Open(ModeCreate, 0)) {
        FailOnFile(says::kDownloadNotFreeToWrite);
        return false;
    }
    created_ = true;
    if (progress_ != nullptr) {
        // The handle is reported before the reset, which matches the order DownloadProgress
        // promises.
        progress_->OnDestinationOpened(file_->Handle());
        progress_->OnDestinationReset();
    }
    return true;
}

bool Downloader::WritePayload(BmMsg& message, int32_t size) {
    // Bytes are taken in place from the payload at the message cursor. Nothing is copied into a
    // buffer of this object.
    const uint8_t* data = message.Payload() + message.Cursor();
    errno = 0;
    // A size of 0 writes nothing but still succeeds.
    if (size > 0 && !file_->WriteBlock(data, size)) {
        FailOnFile(says::kDownloadWriteFailed);
        return false;
    }
    if (progress_ != nullptr && size > 0) {
        progress_->OnBytesWritten(data, static_cast<size_t>(size));
    }
    return true;
}

bool Downloader::FinishDestination() {
    errno = 0;
    const bool flushed = file_->Flush();
    // Close reports no result of its own: a file that does not hold every byte is a failure.
    if (!flushed || file_->Size() != total_) {
        // Example: a total of 1000 with a file size of 998 after the flush fails, and the file is
        // then deleted.
        FailOnFile(says::kDownloadNotInFull);
        return false;
    }
    file_->Close();
    // Once state_ is Complete, neither Fail nor the destructor will unlink the finished file.
    file_.reset();
    state_ = Complete;
    return true;
}

void Downloader::Fail(std::string cause) {
    // Setting Failed ends Run's loop and makes OnMessage ignore any later replies.
    state_ = Failed;
    error_ = std::move(cause);
    DiscardDestination();
}

void Downloader::FailOnFile(const Saying& fallback) {
    // errno is captured first, because building the path and the message may change it.
    const int code = errno;
    const std::string path = DeviceFilePath(BmString(destination_).NarrowText());
    Fail(Fill(says::kDownloadFileProblem,
              {{"path", path}, {"cause", code != 0 ? std::string(std::strerror(code)) : Fill(fallback).text}})
             .text);
}

void Downloader::DiscardDestination() {
    file_.reset();
    // created_ limits the unlink to a file this download created or truncated. Clearing it makes a
    // second call, as from the destructor after a Fail, do nothing.
    if (created_) {
        created_ = false;
        ::unlink(DeviceFilePath(BmString(destination_).NarrowText()).c_str());
    }
}

void Downloader::OnReceiveProgress(uint32_t msgId, uint32_t requestId, uint32_t received, uint32_t declared) {
    (void)requestId;
    // Pieces refresh the idle clock in HandlePiece, so only whole-file replies need this.
    if (!IsWholeFile(msgId)) {
        return;
    }
    if (progress_ != nullptr) {
        progress_->OnProgress(static_cast<int32_t>(received), static_cast<int32_t>(declared));
    }
    // The transport reports on every poll, new bytes or not: only new bytes are progress, or a
    // reply that stalls halfway would hold the download open for ever.
    if (received != lastReceivedBytes_) {
        // The initial 0xFFFFFFFF makes the first report count as activity, even one with 0 bytes
        // received.
        lastReceivedBytes_ = received;
        lastActivity_ = GetTickCount();
    }
}
