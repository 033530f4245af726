/*
 * Runs a libmosquitto client from the Qt event loop. start() configures the library's object and
 * hands the blocking connect to a pool thread, and connectFinished() brings the result back and
 * begins watching the socket. From then on socket notifiers and a timer call the library, whose
 * callbacks just record what happened in the link's fields; afterLibraryCall() turns those records
 * into signals once the library has returned. stopped_ and dead_ are the two end states and turn
 * later events into no-ops. Apart from the pool job, the code expects to run on the link's own
 * thread.
 */
#include "mosquitto_link.h"

#include <QThread>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace mqtt_link {
namespace {

constexpr int kMiscIntervalMs = 1000;

void initLibraryOnce() {
    // mosquitto_lib_init() is not thread-safe, so links created at the same time on different
    // threads must not both run it.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Sends the ACK for what was just read now rather than up to 40 ms later. A broker that
// leaves Nagle's algorithm on (mosquitto's default) holds its next small packet to us until
// its last one is acknowledged: without this, a PUBLISH that follows a PUBACK closely waits
// for our delayed ACK. Linux turns quick ACKs off again by itself, so this follows every read.
void ackNow(int socket) {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)socket;
#endif
}

// Size of a PUBLISH packet on the wire: fixed header, topic, packet id, payload.
int publishPacketSize(std::size_t topicBytes, std::size_t payloadBytes, int qos) {
    const std::size_t remaining = 2 + topicBytes + (qos > 0 ? 2 : 0) + payloadBytes;
    // The length field holds 7 bits per byte, so 127 fits in one byte and 128 needs two. A 3-byte
    // topic with 200 payload bytes at QoS 1 gives remaining = 207, two length bytes and a total of
    // 210.
    std::size_t lengthBytes = 1;
    for (std::size_t r = remaining; r >= 128; r /= 128)
        ++lengthBytes;
    const std::size_t total = 1 + lengthBytes + remaining;
    // Clamped so that a huge payload compares as over the limit instead of wrapping to a negative
    // int.
    return total > std::size_t(INT32_MAX) ? INT32_MAX : int(total);
}

std::string tooLarge(const char* direction, int size, int limit) {
    return std::string(direction) + " packet too large: " + std::to_string(size) + " bytes > " +
           std::to_string(limit);
}

} // namespace

// Shared by the link and its connect job, so it outlives whichever finishes first. The mutex
// settles who destroys the library's object: exactly one side must.
struct MosquittoLink::PendingConnect {
    std::mutex mutex;
    bool running = true;
    bool abandoned = false; // the link went first: the worker destroys the library's object
};

std::string mosquittoErrorText(int rc) {
    // errno is per thread and easily overwritten, so call this on the thread where the library
    // call failed, before anything else.
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

MosquittoLink::MosquittoLink(QObject* parent) : QObject(parent) {
    initLibraryOnce();
    misc_.setInterval(kMiscIntervalMs);
    connect(&misc_, &QTimer::timeout, this, [this] {
        if (mosq_ && !dead_ && !stopped_)
            afterLibraryCall(mosquitto_loop_misc(mosq_));
    });
}

MosquittoLink::~MosquittoLink() {
    stop();
    // While the job still runs, the library's object is in use there, so ownership passes to the
    // job. If it has finished but connectFinished() was not delivered yet, running is false and
    // the object is destroyed below as usual.
    if (connecting_) {
        std::lock_guard lock(connecting_->mutex);
        if (connecting_->running) {
            connecting_->abandoned = true;
            mosq_ = nullptr;
        }
    }
    if (mosq_)
        mosquitto_destroy(mosq_);
}

void MosquittoLink::start(const Options& options) {
    maxIncomingBytes_ = options.maxIncomingBytes;
    maxOutgoingBytes_ = options.maxOutgoingBytes;
    mosq_ = mosquitto_new(options.clientId.c_str(), /*clean_session=*/true, this);
    if (!mosq_) {
        // Reported through the event loop, so a caller that connects its slots after start() still
        // gets the error.
        failLater(std::strerror(errno));
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Without it a QoS 1 round trip pays Nagle and delayed-ACK waits.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // The callbacks get the link back through the `this` given to mosquitto_new. All setup has to
    // be done before the job below starts, because from then on the object belongs to the worker
    // until connectFinished().
    mosquitto_connect_callback_set(mosq_, &MosquittoLink::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MosquittoLink::onDisconnect);
    mosquitto_subscribe_callback_set(mosq_, &MosquittoLink::onSubscribe);
    mosquitto_message_callback_set(mosq_, &MosquittoLink::onMessage);
    if (options.withCredentials)
        mosquitto_username_pw_set(mosq_, options.username.c_str(), options.password.c_str());
    if (options.tls) {
        // The platform's own trust store, wherever the platform keeps it (OpenSSL's default
        // paths, which also honour SSL_CERT_FILE and SSL_CERT_DIR).
        const int rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            failLater(mosquittoErrorText(rc));
            return;
        }
    }
    // mosquitto_connect_async looks the name up synchronously: never on the event loop.
    auto pending = std::make_shared<PendingConnect>();
    connecting_ = pending;
    // Everything is captured by value: the caller's options may be gone by the time the job runs.
    // The link pointer must not be used before the abandoned check under the lock.
    QThreadPool::globalInstance()->start([pending, link = this, mosq = mosq_, options] {
        if (options.extraLookupMsForTests > 0)
            QThread::msleep(ulong(options.extraLookupMsForTests));
        const int rc = mosquitto_connect_async(mosq, options.host.c_str(), options.port,
                                               options.keepAliveSeconds);
        // The text is made here, not in connectFinished(), because errno would be a different one
        // on the link's thread.
        const std::string error = rc == MOSQ_ERR_SUCCESS ? std::string() : mosquittoErrorText(rc);
        // Locked after the slow call, so a destructor running meanwhile does not wait for the name
        // lookup.
        std::lock_guard lock(pending->mutex);
        pending->running = false;
        if (pending->abandoned) {
            mosquitto_destroy(mosq);
            return;
        }
        // The link is alive while this lock is held; if it goes before the call is
        // delivered, Qt drops the call with it.
        QMetaObject::invokeMethod(
            link, [link, rc, error] { link->connectFinished(rc, error); }, Qt::QueuedConnection);
    });
}

void MosquittoLink::connectFinished(int rc, const std::string& error) {
    // Cleared even on a stopped link: it marks that the worker is done with mosq_, which publish()
    // and the destructor rely on.
    connecting_.reset();
    if (dead_ || stopped_)
        return;
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(error);
        return;
    }
    // The CONNACK has yet to come; watching the socket is what lets it be read.
    watchSocket();
    misc_.start();
}

void MosquittoLink::subscribeOnConnect(const std::string& topic, int qos) {
    subscribeTopic_ = topic;
    subscribeQos_ = qos;
    // Before the CONNACK the topic is just stored, and afterLibraryCall() subscribes when it
    // arrives.
    if (!connectedOnce_ || dead_ || stopped_)
        return;
    subscribeNow();
    watchSocket();
    if (!subscriptionError_.empty()) {
        // Queued so that the signal does not fire inside the caller's own call. The error is
        // checked again on delivery because afterLibraryCall() may have reported it in between.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!dead_ && !stopped_ && !subscriptionError_.empty()) {
                    emit subscriptionFailed(
                        QString::fromStdString(std::exchange(subscriptionError_, {})));
                }
            },
            Qt::QueuedConnection);
    }
}

void MosquittoLink::subscribeNow() {
    if (subscribeTopic_.empty())
        return;
    const int rc = mosquitto_subscribe(mosq_, nullptr, subscribeTopic_.c_str(), subscribeQos_);
    if (rc != MOSQ_ERR_SUCCESS)
        subscriptionError_ = mosquittoErrorText(rc);
}

std::string MosquittoLink::publish(const std::string& topic, const QByteArray& payload, int qos,
                                   bool retain) {
    if (dead_)
        return deadReason_;
    // connecting_ is tested because the worker may be using mosq_ at this moment.
    if (!mosq_ || stopped_ || connecting_)
        return mosquittoErrorText(MOSQ_ERR_NO_CONN);
    const int size = publishPacketSize(topic.size(), std::size_t(payload.size()), qos);
    // A packet of exactly the limit passes.
    if (maxOutgoingBytes_ > 0 && size > maxOutgoingBytes_) {
        // A connection error like any other, but found before anything is handed to the
        // library (which writes at once): the peer never sees a message reported as failed.
        failLater(tooLarge("Outgoing", size, maxOutgoingBytes_));
        return {};
    }
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return mosquittoErrorText(rc);
    // The library may not have written everything, so the write notifier has to be updated.
    watchSocket();
    return {};
}

void MosquittoLink::stop() {
    if (stopped_)
        return;
    // Set before the library calls below, so that whatever their callbacks record is not emitted.
    stopped_ = true;
    misc_.stop();
    // connectedOnce_ also implies that the connect job has finished, so mosq_ is not shared with
    // the worker here.
    if (mosq_ && connectedOnce_ && !dead_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_write(mosq_, 1); // hand the DISCONNECT to the socket, don't wait
    }
    dropNotifiers();
}

void MosquittoLink::onConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MosquittoLink*>(self);
    if (rc == 0)
        link->connackPending_ = true;
    else
        link->callbackError_ = mosquitto_connack_string(rc);
}

void MosquittoLink::onDisconnect(mosquitto*, void* self, int rc) {
    // 0: our own DISCONNECT, after which nothing more is reported.
    auto* link = static_cast<MosquittoLink*>(self);
    // An earlier reason, such as a refused CONNACK or an oversized message, is more precise than
    // the disconnect code and is kept.
    if (rc != 0 && link->callbackError_.empty())
        link->callbackError_ = mosquittoErrorText(rc);
}

void MosquittoLink::onSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
    auto* link = static_cast<MosquittoLink*>(self);
    // Each SUBSCRIBE carries one topic, so the first entry decides. Granted QoS values are 0 to 2;
    // a refusal arrives as 128 (0x80).
    if (count >= 1 && granted[0] >= 0 && granted[0] <= 2)
        link->subackPending_ = true;
    else if (link->subscriptionError_.empty())
        link->subscriptionError_ = "subscription refused by the broker";
}

void MosquittoLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MosquittoLink*>(self);
    const std::size_t topicBytes = std::strlen(message->topic);
    const int size = publishPacketSize(topicBytes, std::size_t(message->payloadlen), message->qos);
    if (link->maxIncomingBytes_ > 0 && size > link->maxIncomingBytes_) {
        if (link->callbackError_.empty())
            link->callbackError_ = tooLarge("Incoming", size, link->maxIncomingBytes_);
        // The message is dropped here, and the recorded error makes afterLibraryCall() fail the
        // link after delivering what came before it.
        return;
    }
    // Copied, because the library frees the message once the callback returns.
    link->inbox_.emplace_back(
        QByteArray(message->topic, qsizetype(topicBytes)),
        QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
}

void MosquittoLink::afterLibraryCall(int rc) {
    if (dead_ || stopped_)
        return;
    // Any slot may delete or stop the link, so both are checked after each emit before members are
    // touched again. Records are cleared before their signal goes out, so a nested event loop does
    // not emit them twice.
    QPointer<MosquittoLink> alive(this);
    if (std::exchange(connackPending_, false) && !connectedOnce_) {
        connectedOnce_ = true;
        // Subscribing comes before the signal, so the SUBSCRIBE goes ahead of anything a
        // connected() slot publishes.
        subscribeNow();
        emit connected();
        if (!alive || stopped_)
            return;
    }
    if (!subscriptionError_.empty()) {
        emit subscriptionFailed(QString::fromStdString(std::exchange(subscriptionError_, {})));
        if (!alive || stopped_)
            return;
    }
    if (std::exchange(subackPending_, false)) {
        emit subscribed();
        if (!alive || stopped_)
            return;
    }
    // Moved to a local, which stays valid if a slot deletes the link during the loop.
    auto inbox = std::exchange(inbox_, {});
    for (auto& [topic, payload] : inbox) {
        emit messageReceived(topic, payload);
        if (!alive || stopped_)
            return;
    }
    // Errors come last, so messages read before a connection broke are still delivered. The
    // recorded text wins over rc because it says more.
    if (!callbackError_.empty()) {
        fail(std::exchange(callbackError_, {}));
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(mosquittoErrorText(rc));
        return;
    }
    watchSocket();
}

void MosquittoLink::fail(const std::string& description) {
    if (dead_ || stopped_)
        return;
    // Set before mosquitto_disconnect(), and the first reason stays. The emit is the last step
    // because a slot may delete the link.
    dead_ = true;
    deadReason_ = description;
    misc_.stop();
    dropNotifiers();
    if (mosq_)
        mosquitto_disconnect(mosq_);
    emit connectionError(QString::fromStdString(description));
}

void MosquittoLink::failLater(const std::string& description) {
    QMetaObject::invokeMethod(
        this, [this, description] { fail(description); }, Qt::QueuedConnection);
}

void MosquittoLink::watchSocket() {
    if (!mosq_ || dead_ || stopped_)
        return;
    const int socket = mosquitto_socket(mosq_);
    if (socket != watchedSocket_) {
        dropNotifiers();
        // Must follow dropNotifiers(), which resets it to -1.
        watchedSocket_ = socket;
        if (socket < 0)
            return;
        readNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
            if (dead_ || stopped_)
                return;
            const int rc = mosquitto_loop_read(mosq_, 1);
            // The read may have closed the socket, and its number could by then belong to another
            // descriptor.
            if (mosquitto_socket(mosq_) == watchedSocket_)
                ackNow(watchedSocket_);
            afterLibraryCall(rc);
        });
        writeNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
            if (!dead_ && !stopped_)
                afterLibraryCall(mosquitto_loop_write(mosq_, 1));
        });
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(mosquitto_want_write(mosq_));
}

void MosquittoLink::dropNotifiers() {
    // Never deleted inside their own slot: deleteLater.
    for (QPointer<QSocketNotifier>* n : {&readNotifier_, &writeNotifier_}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
        }
        *n = nullptr;
    }
    // Makes the next watchSocket() treat an open socket as new, even if it has the same number.
    watchedSocket_ = -1;
}

} // namespace mqtt_link
