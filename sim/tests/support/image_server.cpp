/*
 * Serves one in-memory image over loopback HTTP and can slow down, cut short or refuse the
 * transfer. The constructor opens the listening socket and starts a thread, where run() accepts
 * connections one at a time and serve() answers each with a single response before it is closed.
 * The image and the behaviour are fixed before the thread starts. What both threads touch later is
 * atomic or, for the request lines, guarded by mutex_.
 */
#include "support/image_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nodeq_sim::test {

// The header takes 9 bytes: seven letters, then the version with its low byte first, so 258 is
// stored as 2, 1. A smaller `size` still gives these 9 bytes. The filler depends only on position,
// so equal arguments give equal images; byte 9 is 9 * 37 = 333, cut to 77.
QByteArray ImageServer::imageWithVersion(int version, int size) {
    QByteArray image = "NODEQFW";
    image.append(static_cast<char>(version & 0xFF));
    image.append(static_cast<char>((version >> 8) & 0xFF));
    for (int i = static_cast<int>(image.size()); i < size; ++i)
        image.append(static_cast<char>((i * 37) & 0xFF));
    return image;
}

ImageServer::ImageServer(QByteArray image, Behaviour behaviour)
    : image_(std::move(image)), behaviour_(behaviour) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 8);
    // The port was left at 0, so the system picks a free one, and it has to be read back for
    // url().
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses the listening socket at once.
    thread_ = std::thread([this] { run(); });
}

ImageServer::~ImageServer() {
    // The order matters: the flag lets run() end, the join waits for the connection in hand, and
    // only then is the socket it polls closed.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

QString ImageServer::url(const QString& fileName) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(fileName);
}

QList<QByteArray> ImageServer::requestLines() const {
    // The list is copied under the lock, as the server thread may be appending to it.
    std::lock_guard lock(mutex_);
    return requestLines_;
}

void ImageServer::run() {
    int index = 0;
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit lets the loop see stop_ even when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Counted before serving, so a transfer still under way is included.
        ++connections_;
        serve(fd, index++);
        ::close(fd);
    }
}

bool ImageServer::sendAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        // A send may take only part of the data, hence the loop. A client that has gone away
        // yields false rather than a SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void ImageServer::serve(int fd, int index) {
    QByteArray request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits up to 5 seconds for the blank line that ends the head. After that, or when the client
    // closes, whatever arrived is recorded and answered.
    while (!request.contains("\r\n\r\n") && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, n);
    }
    {
        std::lock_guard lock(mutex_);
        requestLines_.append(request.left(request.indexOf("\r\n")));
    }
    if (behaviour_.notFound) {
        // The length of 9 is that of "not found", so the two must change together.
        const QByteArray answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n"
                                  "Connection: close\r\n\r\nnot found";
        sendAll(fd, answer.constData(), answer.size());
        return;
    }
    // The full size is announced even for a transfer that will be broken off, which is how the
    // client can tell that bytes are missing.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: " +
                            QByteArray::number(image_.size()) + "\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, head.constData(), head.size()))
        return;
    // With breakFirst 2 and an image of 1000 bytes, connections 0 and 1 get 500 bytes each and
    // connection 2 gets all of them.
    const qsizetype end = index < behaviour_.breakFirst ? image_.size() / 2 : image_.size();
    const qsizetype chunk = behaviour_.chunkBytes > 0 ? behaviour_.chunkBytes : end;
    // The last chunk is trimmed: 1000 bytes in chunks of 400 go out as 400, 400 and 200. Checking
    // stop_ between chunks keeps a slow transfer from holding up the destructor until its end.
    for (qsizetype at = 0; at < end && !stop_; at += chunk) {
        if (!sendAll(fd, image_.constData() + at, std::min(chunk, end - at)))
            return;
        if (behaviour_.chunkPauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.chunkPauseMs));
    }
}

} // namespace nodeq_sim::test
