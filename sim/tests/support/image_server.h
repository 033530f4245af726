#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

namespace nodeq_sim::test {

// A one-file HTTP server on loopback, on its own thread, that hands out a firmware image the
// way a download source might: whole, slowly, broken off half-way, or not at all.
class ImageServer {
public:
    struct Behaviour {
        int breakFirst = 0;    // the first N connections get half the body, then a close
        int chunkBytes = 0;    // 0: the whole body at once
        int chunkPauseMs = 0;  // pause after each chunk
        bool notFound = false; // answer 404
    };

    ImageServer(QByteArray image, Behaviour behaviour);
    ~ImageServer();

    quint16 port() const { return port_; }
    QString url(const QString& fileName = "firmware.bin") const;
    int connections() const { return connections_; }
    QList<QByteArray> requestLines() const;

    // An image carrying the version header, padded with `size` bytes in all.
    static QByteArray imageWithVersion(int version, int size);

private:
    void run();
    void serve(int fd, int index);
    bool sendAll(int fd, const char* data, qsizetype size);

    QByteArray image_;
    Behaviour behaviour_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic_int connections_ = 0;
    std::atomic_bool stop_ = false;
    mutable std::mutex mutex_;
    QList<QByteArray> requestLines_;
    std::thread thread_;
};

} // namespace nodeq_sim::test
