#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace ostrel {

// One accepted TCP connection on a plain socket watched by socket notifiers.
//
// Unlike QTcpSocket, the end of the peer's sending side (a half-close) only ends reading:
// the connection stays open for writing until this side is done, as HTTP servers need when a
// client shuts down its side right after its request.
class StreamSocket : public QObject {
    Q_OBJECT
public:
    // Takes the connected descriptor; it is closed when this object goes.
    explicit StreamSocket(qintptr descriptor, QObject* parent = nullptr);
    ~StreamSocket() override;

    // Input is read in blocks of at most this size, one block per readable() signal.
    void setReadBlockSize(qsizetype bytes) { readBlock_ = bytes; }
    // Stops or resumes watching for input (input waits in the system's buffer meanwhile).
    void setReading(bool on);
    // What arrived since the last call.
    QByteArray takeInput();
    bool inputEnded() const { return inputEnded_; }

    // Queues bytes; they go out from the event loop as the system takes them.
    void write(const QByteArray& bytes);
    void write(const char* data, qsizetype length);
    qint64 bytesToWrite() const { return output_.size() - outputOffset_; }

    // After everything queued is written: ends this side, drops further input and closes
    // once the peer has closed its side too (or after `lingerMs`).
    void closeWhenWritten(int lingerMs = 5000);
    // Closes at once; unread input makes the system reset the connection.
    void abort();

    bool isOpen() const { return fd_ >= 0; }
    QHostAddress peerAddress() const { return peer_; }

signals:
    void readable();            // takeInput() has new bytes
    void readEnded();           // the peer sends nothing more (its side is closed)
    void bytesWritten(qint64);  // bytes handed to the system
    void failed(QString error); // a read or write failed; the socket is closed
    void closed();              // the descriptor is closed (after any of the above ends)

private:
    void onReadable();
    void onWritable();
    void flush();
    void fail(const QString& error);
    void closeNow();
    void release();
    void maybeFinishClosing();

    qintptr fd_ = -1;
    QHostAddress peer_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer* linger_ = nullptr;
    qsizetype readBlock_ = 64 * 1024;
    QByteArray input_;
    QByteArray output_;
    qsizetype outputOffset_ = 0;
    bool reading_ = true;
    bool inputEnded_ = false;
    bool closing_ = false;   // closeWhenWritten was asked
    bool shutDown_ = false;  // this side is ended
};

// A QTcpServer that hands out the accepted descriptors instead of QTcpSockets.
class DescriptorServer : public QTcpServer {
public:
    using Handler = std::function<void(qintptr descriptor)>;
    explicit DescriptorServer(QObject* parent = nullptr) : QTcpServer(parent) {}
    void setHandler(Handler handler) { handler_ = std::move(handler); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Handler handler_;
};

// The system's text for the last socket error of this thread.
QString lastSocketErrorText();
// Closes a descriptor that no StreamSocket owns.
void closeDescriptor(qintptr descriptor);

} // namespace ostrel
