/*
 * Downloads a firmware image over plain HTTP, keeping only its first bytes and a byte count.
 * start() checks the URL and launches attempt(); data then goes through take(), called from
 * readyRead when there is no rate limit and from paceTick() when there is. onFinished() takes what
 * is left in the buffer, then schedules another attempt, fails, or emits completed(). reply_ is
 * set only while a request runs, whereas active_ also spans the pauses between attempts, so the
 * two together tell a waiting download from an idle one.
 */
#include "model/ota_updater.h"

#include "rpc/rpc_error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>

namespace nodeq_sim {

// The magic is 7 characters (sizeof less the terminator), so the version sits in bytes 7 and 8.
// Bytes 0x88 0x13 give 0x88 | 0x1300 = 5000; without the unsigned casts 0x88 would turn negative
// where char is signed.
std::optional<int> OtaUpdater::headerVersion(const QByteArray& imageStart) {
    const qsizetype magicBytes = sizeof kMagic - 1;
    if (imageStart.size() < kHeaderBytes || !imageStart.startsWith(kMagic))
        return std::nullopt;
    const auto lo = static_cast<unsigned char>(imageStart[magicBytes]);
    const auto hi = static_cast<unsigned char>(imageStart[magicBytes + 1]);
    return lo | (hi << 8);
}

namespace {
constexpr int kPaceMs = 20;
// The reply's read buffer while the pace holds the download back.
constexpr qint64 kPacedBufferBytes = 16 * 1024;
} // namespace

OtaUpdater::OtaUpdater(int retryPauseMs, int rateKibps, QObject* parent)
    : QObject(parent), retryPauseMs_(retryPauseMs), rateKibps_(rateKibps), pace_(new QTimer(this)) {
    pace_->setInterval(kPaceMs);
    connect(pace_, &QTimer::timeout, this, &OtaUpdater::paceTick);
}

QString OtaUpdater::withoutCredentials(QString text) const {
    // Error texts may quote the URL; its user name and password stay off the console.
    if (!url_.password().isEmpty())
        text.replace(url_.password(), QLatin1String("***"));
    if (!url_.userName().isEmpty())
        text.replace(url_.userName(), QLatin1String("***"));
    return text;
}

OtaUpdater::~OtaUpdater() {
    reset();
}

void OtaUpdater::start(const QString& text) {
    if (active_)
        throw RpcError("Ya hay una actualización de firmware en curso");
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        throw RpcError("URL de firmware inválida (se espera http://host/archivo.bin): " +
                       text.toStdString());
    // Reset comes after the checks, so a refused URL leaves the last download's status as it was.
    reset();
    url_ = url;
    active_ = true;
    network_ = new QNetworkAccessManager(this); // a fresh client: no connection carried over
    emit note(QStringLiteral("Descargando firmware de %1").arg(url_.toString(QUrl::RemoveUserInfo)),
              false);
    attempt();
}

void OtaUpdater::reset() {
    pace_->stop();
    if (reply_) {
        // Disconnecting must come first: abort() emits finished at once, and onFinished() would
        // schedule a retry of the download being abandoned.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    if (network_) {
        network_->deleteLater();
        network_ = nullptr;
    }
    active_ = false;
    attempts_ = 0;
    written_ = total_ = 0;
    start_.clear();
    error_.clear();
}

Json OtaUpdater::status() const {
    Json s = {{"active", active_}, {"written", written_}, {"total", total_}};
    if (!error_.isEmpty())
        s["error"] = error_.toStdString();
    return s;
}

void OtaUpdater::attempt() {
    ++attempts_;
    written_ = 0;
    start_.clear();
    QNetworkRequest request(url_);
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A stalled transfer ends with an error through finished, and so is retried like any other
    // failure.
    request.setTransferTimeout(kStallTimeoutMs);
    reply_ = network_->get(request);
    budget_ = 0;
    if (rateKibps_ > 0) {
        reply_->setReadBufferSize(kPacedBufferBytes);
        pace_->start();
    }
    // What an HTTP error answer carries is not the image: it is neither sized nor counted.
    const auto errorAnswer = [this] {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status != 0 && status / 100 != 2;
    };
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this, errorAnswer] {
        if (errorAnswer())
            return;
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            total_ = length.toLongLong();
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this, errorAnswer] {
        if (errorAnswer()) {
            reply_->readAll();
            return;
        }
        if (rateKibps_ <= 0)
            take(reply_->readAll());
        // else the pace takes it
    });
    connect(reply_, &QNetworkReply::finished, this, &OtaUpdater::onFinished);
}

void OtaUpdater::take(const QByteArray& data) {
    // The header may arrive split: after a first chunk of 4 bytes, the next one adds at most 5,
    // and later ones only count.
    if (start_.size() < kHeaderBytes)
        start_ += data.left(kHeaderBytes - start_.size());
    written_ += data.size();
}

void OtaUpdater::paceTick() {
    if (!reply_)
        return;
    // At 100 KiB/s a 20 ms tick is worth 100 * 1024 * 20 / 1000 = 2048 bytes, so the budget never
    // exceeds 4096. Widening first keeps the product out of int range trouble.
    const qint64 perTick = qint64(rateKibps_) * 1024 * kPaceMs / 1000;
    // What a tick could not use carries over, but never more than one tick's worth.
    budget_ = std::min(budget_ + perTick, 2 * perTick);
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status / 100 != 2)
        return;
    const QByteArray data = reply_->read(std::min(budget_, reply_->bytesAvailable()));
    budget_ -= data.size();
    take(data);
}

void OtaUpdater::onFinished() {
    pace_->stop();
    QNetworkReply* reply = reply_;
    // From here on null means no request is running, which the retry timer below relies on.
    reply_ = nullptr;
    reply->deleteLater();
    const QByteArray rest = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool httpError = status != 0 && status / 100 != 2;
    if (!httpError)
        take(rest); // at most the read buffer's worth while paced
    // With no length to compare (total_ is 0), an error-free finish is enough; otherwise 900 of
    // 1000 bytes counts as broken off.
    const bool complete = !httpError && reply->error() == QNetworkReply::NoError &&
                          (total_ <= 0 || written_ == total_);
    if (!complete) {
        const QString why =
            httpError ? QStringLiteral("el servidor respondió HTTP %1").arg(status)
            : reply->error() != QNetworkReply::NoError
                ? withoutCredentials(reply->errorString())
                : QStringLiteral("descarga incompleta (%1 de %2 bytes)").arg(written_).arg(total_);
        if (attempts_ >= kMaxAttempts) {
            fail(QStringLiteral("Descarga fallida tras %1 intentos: %2").arg(attempts_).arg(why));
            return;
        }
        emit note(QStringLiteral("Descarga interrumpida (%1), reintentando").arg(why), true);
        QTimer::singleShot(retryPauseMs_, this, [this] {
            // A reset() during the pause clears active_, and a new start() sets reply_; in both
            // cases this late timer must not open a second request.
            if (active_ && !reply_)
                attempt();
        });
        return;
    }
    // An empty body is final: it fails at once, without using the remaining attempts.
    if (written_ == 0) {
        fail(QStringLiteral("La imagen de firmware está vacía"));
        return;
    }
    total_ = written_;
    active_ = false;
    // Only the last path segment counts, in any letter case: /fw/ETH.BIN?v=2 is a bridge image
    // too.
    const bool bridge = url_.fileName().compare(QLatin1String("eth.bin"), Qt::CaseInsensitive) == 0;
    emit note(QStringLiteral("Descarga completa: %1 bytes").arg(written_), false);
    emit completed(start_, written_, bridge);
}

void OtaUpdater::fail(const QString& reason) {
    active_ = false;
    written_ = total_ = 0;
    error_ = reason;
    emit note(reason, true);
}

} // namespace nodeq_sim
