#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace nodeq_sim {

using Json = nlohmann::json;

// Firmware download: fetches the image named by the OTA command with an HTTP GET, counting
// the bytes as they arrive. Whatever fails (no connection, an HTTP error answer, a download
// that breaks off) is tried again from the first byte on a new connection, up to kMaxAttempts
// times, a pause apart; the download stays active until the last attempt has failed. The image
// is taken in at most the given rate, as a unit writing its flash over Wi-Fi does (the reply's
// small read buffer makes the sender wait too); 0 takes it as fast as it comes.
class OtaUpdater : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxAttempts = 5;
    static constexpr int kDefaultRetryPauseMs = 3000;
    static constexpr int kStallTimeoutMs = 30000;
    static constexpr int kDefaultRateKibps = 100;

    // Image header: the magic text, then the firmware version as a little-endian u16.
    static constexpr char kMagic[] = "NODEQFW";
    static constexpr int kHeaderBytes = 9;
    // The version an image's header carries, or nullopt when it has no header.
    static std::optional<int> headerVersion(const QByteArray& imageStart);

    explicit OtaUpdater(int retryPauseMs = kDefaultRetryPauseMs, int rateKibps = kDefaultRateKibps,
                        QObject* parent = nullptr);
    ~OtaUpdater() override;

    // Starts downloading `url`. Throws RpcError when a download runs already or the URL is
    // not a plain HTTP URL.
    void start(const QString& url);
    // Abandons any download and forgets the last one (a restart).
    void reset();

    bool active() const { return active_; }
    // {active, written, total} (plus `error` after a failed download).
    Json status() const;

signals:
    // Something worth a line on the debug console.
    void note(const QString& text, bool problem);
    // The whole image arrived: its first bytes, its size, and whether it is for the
    // Ethernet bridge module (file name eth.bin) rather than for the device itself.
    void completed(const QByteArray& imageStart, qint64 size, bool bridgeImage);

private:
    void attempt();
    void take(const QByteArray& data);
    void paceTick();
    void onFinished();
    void fail(const QString& reason);
    QString withoutCredentials(QString text) const;

    int retryPauseMs_;
    int rateKibps_;
    QTimer* pace_ = nullptr;
    qint64 budget_ = 0; // bytes the pace allows to be taken now
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QUrl url_;
    int attempts_ = 0;
    bool active_ = false;
    qint64 written_ = 0;
    qint64 total_ = 0;
    QByteArray start_;
    QString error_;
};

} // namespace nodeq_sim
