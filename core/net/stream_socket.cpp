/*
 * Runs a connected TCP socket without blocking, on two notifiers driven by the Qt event loop.
 * Input passes from onReadable() into input_ and is fetched with takeInput() after readable();
 * output is queued by write() and sent by flush() when the system has room. An orderly close goes
 * through closeWhenWritten() and maybeFinishClosing(): output sent, own side shut down, peer's end
 * seen, descriptor closed. Both orderly and abrupt ends pass through release(), which sets fd_ to
 * -1 so that later events and calls find nothing to act on.
 */
#include "net/stream_socket.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ostrel {
namespace {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr int kShutdownWrite = SD_SEND;
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
int lastError() { return WSAGetLastError(); }
void setNonBlocking(qintptr fd) {
    u_long on = 1;
    ioctlsocket(SocketHandle(fd), FIONBIO, &on);
}
#else
using SocketHandle = int;
constexpr int kShutdownWrite = SHUT_WR;
// POSIX lets the two codes differ, so both are tested.
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
bool interrupted() { return errno == EINTR; }
int lastError() { return errno; }
void setNonBlocking(qintptr fd) {
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(int(fd), F_GETFL, 0);
    fcntl(int(fd), F_SETFL, flags | O_NONBLOCK);
}
#endif

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL; // a write to a reset connection must not raise SIGPIPE
#else
constexpr int kSendFlags = 0;
#endif

// Gives a null address on failure. The constructor asks once and keeps the result, so
// peerAddress() still answers after the close.
QHostAddress peerOf(qintptr fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(SocketHandle(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

} // namespace

// Call it right after the failing socket call: a later system call may overwrite the error code.
QString lastSocketErrorText() {
    return qt_error_string(lastError());
}

void closeDescriptor(qintptr descriptor) {
#ifdef _WIN32
    closesocket(SocketHandle(descriptor));
#else
    ::close(int(descriptor));
#endif
}

// The handler takes over the descriptor; without one it is closed here, or it would leak.
void DescriptorServer::incomingConnection(qintptr descriptor) {
    if (handler_)
        handler_(descriptor);
    else
        closeDescriptor(descriptor);
}

StreamSocket::StreamSocket(qintptr descriptor, QObject* parent)
    : QObject(parent), fd_(descriptor), peer_(peerOf(descriptor)) {
    setNonBlocking(fd_);
#if defined(SO_NOSIGPIPE)
    int one = 1;
    setsockopt(int(fd_), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier would fire without pause if left
    // on with nothing queued.
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &StreamSocket::onReadable);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &StreamSocket::onWritable);
}

StreamSocket::~StreamSocket() {
    if (fd_ >= 0) {
        // The notifiers are children, deleted only after this body has run, so they are switched
        // off before their descriptor goes.
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        closeDescriptor(fd_);
    }
}

void StreamSocket::setReading(bool on) {
    reading_ = on;
    // After the peer's end a socket stays readable for good; switching the notifier on again would
    // fire it endlessly.
    if (fd_ >= 0 && !inputEnded_)
        readNotifier_->setEnabled(on);
}

QByteArray StreamSocket::takeInput() {
    return std::exchange(input_, {});
}

void StreamSocket::onReadable() {
    if (fd_ < 0 || inputEnded_)
        return;
    QByteArray block(readBlock_, Qt::Uninitialized);
    qint64 got;
    do {
        got = ::recv(SocketHandle(fd_), block.data(), int(block.size()), 0);
    } while (got < 0 && interrupted());
    if (got < 0) {
        if (!wouldBlock())
            fail(lastSocketErrorText());
        return;
    }
    if (got == 0) {
        inputEnded_ = true;
        readNotifier_->setEnabled(false);
        if (closing_) {
            maybeFinishClosing();
            return;
        }
        emit readEnded();
        return;
    }
    if (closing_)
        return; // the answer is out or on its way: later input is dropped
    block.truncate(got);
    input_ += block;
    emit readable();
}

void StreamSocket::write(const QByteArray& bytes) {
    write(bytes.constData(), bytes.size());
}

void StreamSocket::write(const char* data, qsizetype length) {
    if (fd_ < 0 || shutDown_ || length == 0)
        return;
    if (outputOffset_ > 0 && outputOffset_ == output_.size()) {
        output_.clear();
        outputOffset_ = 0;
    }
    output_.append(data, length);
    // Sent from the event loop, never from inside this call: a bytesWritten() handler that
    // writes again must not recurse.
    writeNotifier_->setEnabled(true);
}

void StreamSocket::onWritable() {
    flush();
}

void StreamSocket::flush() {
    qint64 total = 0;
    while (fd_ >= 0 && outputOffset_ < output_.size()) {
        // The system may take only part. With 100 bytes queued and 60 taken, outputOffset_ becomes
        // 60, bytesToWrite() gives 40 and the next send starts at byte 60.
        const qint64 sent = ::send(SocketHandle(fd_), output_.constData() + outputOffset_,
                                   int(output_.size() - outputOffset_), kSendFlags);
        if (sent < 0) {
            if (interrupted())
                continue;
            if (wouldBlock())
                break;
            fail(lastSocketErrorText());
            return;
        }
        outputOffset_ += sent;
        total += sent;
    }
    if (fd_ < 0)
        return;
    if (outputOffset_ == output_.size()) {
        output_.clear();
        outputOffset_ = 0;
    }
    writeNotifier_->setEnabled(outputOffset_ < output_.size());
    if (total > 0) {
        // A handler may delete this object, so no member is touched after the signal before self
        // is checked.
        QPointer<StreamSocket> self(this);
        emit bytesWritten(total);
        if (!self)
            return;
    }
    if (closing_)
        maybeFinishClosing();
}

void StreamSocket::closeWhenWritten(int lingerMs) {
    if (fd_ < 0 || closing_)
        return;
    closing_ = true;
    input_.clear();
    // The time runs from this call, not from the last write, so it also limits the sending: output
    // still queued when it ends is discarded.
    linger_ = new QTimer(this);
    linger_->setSingleShot(true);
    connect(linger_, &QTimer::timeout, this, &StreamSocket::closeNow);
    linger_->start(lingerMs);
    if (!inputEnded_)
        readNotifier_->setEnabled(true); // drain what the peer still sends, so close is clean
    maybeFinishClosing();
}

void StreamSocket::maybeFinishClosing() {
    if (fd_ < 0 || !closing_ || bytesToWrite() > 0)
        return;
    // Shut down once only; from here on write() ignores new bytes. If the peer has not ended yet,
    // onReadable() or the linger timer finishes the close.
    if (!shutDown_) {
        shutDown_ = true;
        ::shutdown(SocketHandle(fd_), kShutdownWrite);
    }
    if (inputEnded_)
        closeNow();
}

void StreamSocket::abort() {
    closeNow();
}

void StreamSocket::release() {
    if (fd_ < 0)
        return;
    // Off before the close: the system may give the same number to a new connection, which stale
    // notifiers would then watch.
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    if (linger_)
        linger_->stop();
    closeDescriptor(fd_);
    fd_ = -1;
    output_.clear();
    outputOffset_ = 0;
}

void StreamSocket::fail(const QString& error) {
    if (fd_ < 0)
        return;
    // Released before signalling, so a handler sees isOpen() false and may call abort() without
    // effect.
    release();
    QPointer<StreamSocket> self(this);
    emit failed(error);
    if (self)
        emit closed();
}

void StreamSocket::closeNow() {
    if (fd_ < 0)
        return;
    release();
    emit closed();
}

} // namespace ostrel
