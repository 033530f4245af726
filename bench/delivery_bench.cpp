// Delivers an 8 MiB firmware image to curl through the core's one-file server, and the same
// file to curl from busybox httpd, in the same run; prints the median times and their ratio.
#include "ota/image_delivery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 7;
constexpr qsizetype kImageBytes = 8 << 20;

// Runs curl to fetch `url` into /dev/null; the time it took, or -1 on failure.
qint64 curlMs(const QString& url) {
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"), url});
    // Our server lives on this thread: its loop turns while curl downloads.
    loop.exec();
    return curl.exitCode() == 0 ? clock.elapsed() : -1;
}

qint64 median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QByteArray image(kImageBytes, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 131 % 251);

    std::vector<qint64> core;
    for (int round = 0; round < kRounds; ++round) {
        ostrel::ImageDelivery delivery(image, QStringLiteral("rtu.bin"), [](qint64, qint64) {});
        delivery.listen(QHostAddress::LocalHost);
        const qint64 ms = curlMs(delivery.downloadUrl());
        if (ms < 0)
            return std::fprintf(stderr, "curl failed against the core\n"), 1;
        core.push_back(ms);
    }

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("rtu.bin")));
    file.open(QIODevice::WriteOnly);
    file.write(image);
    file.close();
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess httpd;
    httpd.start(QStringLiteral("busybox"),
                {QStringLiteral("httpd"), QStringLiteral("-f"), QStringLiteral("-p"),
                 QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-h"), dir.path()});
    QThread::msleep(300);
    std::vector<qint64> peer;
    const QString url = QStringLiteral("http://127.0.0.1:%1/rtu.bin").arg(port);
    for (int round = 0; round < kRounds; ++round) {
        const qint64 ms = curlMs(url);
        if (ms < 0)
            return std::fprintf(stderr, "curl failed against busybox httpd\n"), 1;
        peer.push_back(ms);
    }
    httpd.kill();
    httpd.waitForFinished();

    const qint64 c = median(core);
    const qint64 p = median(peer);
    std::printf("8 MiB delivery to curl (median of %d): core %lld ms, busybox httpd %lld ms, "
                "ratio core/busybox %.2f\n",
                kRounds, static_cast<long long>(c), static_cast<long long>(p),
                p > 0 ? double(c) / double(p) : 0.0);
    return 0;
}
