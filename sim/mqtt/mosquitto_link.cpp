/*
 * Drives a libmosquitto client from the Qt event loop: socket notifiers and a one-second timer
 * call the library's loop functions and pass the result to afterLibraryCall. The library's
 * callbacks only note what happened in members; afterLibraryCall then subscribes, emits signals or
 * fails, once the library has returned. watchSocket keeps the notifiers in step with the library's
 * socket and its pending output. dead_ (an error) and stopped_ (the owner's stop()) are both
 * final, and either one ends the driving.
 */
#include "mqtt/mosquitto_link.h"

#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace nodeq_sim {
namespace {

constexpr int kMiscIntervalMs = 1000;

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

// The library's global setup has to come before any other call to it and is shared by all links,
// hence the process-wide flag.
void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

// For MOSQ_ERR_ERRNO the cause is in errno, so call this before anything else can overwrite it.
std::string mosquittoErrorText(int rc) {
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
    if (mosq_)
        mosquitto_destroy(mosq_);
}

void MosquittoLink::start(const Options& options, const std::string& topic, int qos) {
    topic_ = topic;
    qos_ = qos;
    // `this` comes back as the `self` argument of the static callbacks. With a clean session the
    // broker remembers no subscription, so each new link has to subscribe again after its CONNACK.
    mosq_ = mosquitto_new(options.clientId.c_str(), /*clean_session=*/true, this);
    if (!mosq_) {
        const std::string text = std::strerror(errno);
        // Queued, so that the owner gets connectionError after start() has returned. If stop()
        // comes first, fail() finds stopped_ set and stays silent.
        QMetaObject::invokeMethod(this, [this, text] { fail(text); }, Qt::QueuedConnection);
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // An answer must not wait for Nagle and delayed ACKs.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // Set before connecting, so that no event of the connection can be missed.
    mosquitto_connect_callback_set(mosq_, &MosquittoLink::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MosquittoLink::onDisconnect);
    mosquitto_subscribe_callback_set(mosq_, &MosquittoLink::onSubscribe);
    mosquitto_message_callback_set(mosq_, &MosquittoLink::onMessage);
    if (options.withCredentials)
        mosquitto_username_pw_set(mosq_, options.username.c_str(), options.password.c_str());
    const int rc = mosquitto_connect_async(mosq_, options.host.c_str(), options.port,
                                           options.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Reported from the event loop, like every other connection error.
        const std::string text = mosquittoErrorText(rc);
        QMetaObject::invokeMethod(this, [this, text] { fail(text); }, Qt::QueuedConnection);
        return;
    }
    watchSocket();
    misc_.start();
}

std::string MosquittoLink::publish(const std::string& topic, const QByteArray& payload, int qos) {
    if (!mosq_ || dead_ || stopped_)
        return mosquittoErrorText(MOSQ_ERR_NO_CONN);
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()),
                                     payload.constData(), qos, false);
    if (rc != MOSQ_ERR_SUCCESS)
        return mosquittoErrorText(rc);
    // What the library could not send at once needs the write notifier, which may be disabled at
    // this point.
    watchSocket();
    return {};
}

void MosquittoLink::stop() {
    if (stopped_)
        return;
    // Set before the library is called: whatever its callbacks note from here on is never emitted,
    // because afterLibraryCall and fail return at once.
    stopped_ = true;
    misc_.stop();
    if (mosq_ && !dead_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_write(mosq_, 1); // hand the DISCONNECT to the socket, don't wait
    }
    dropNotifiers();
}

void MosquittoLink::onConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MosquittoLink*>(self);
    // Subscribing waits for afterLibraryCall, as the library is still handling the CONNACK here.
    if (rc == 0)
        link->connackPending_ = true;
    else
        link->callbackError_ = mosquitto_connack_string(rc);
}

void MosquittoLink::onDisconnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MosquittoLink*>(self);
    // The first cause is kept: after a refused CONNACK the reason given there says more than the
    // disconnect that follows it.
    if (link->callbackError_.empty())
        link->callbackError_ = rc != 0 ? mosquittoErrorText(rc) : "disconnected";
}

void MosquittoLink::onSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
    auto* link = static_cast<MosquittoLink*>(self);
    // One topic is subscribed, so only the first entry counts. 0 to 2 is a granted QoS; the
    // failure code 128 falls outside and becomes an error.
    if (count >= 1 && granted[0] >= 0 && granted[0] <= 2)
        link->subackPending_ = true;
    else if (link->callbackError_.empty())
        link->callbackError_ = "subscription refused by the broker";
}

void MosquittoLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MosquittoLink*>(self);
    // Topic and payload are copied because the library frees the message after the callback. The
    // length is passed along, so a payload may contain zero bytes.
    link->inbox_.emplace_back(
        QByteArray(message->topic),
        QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
}

// Carries out what the callbacks noted, in a fixed order: subscribe, announce the subscription,
// deliver messages, and report an error last. Messages that were read just before the connection
// broke therefore still reach the owner.
void MosquittoLink::afterLibraryCall(int rc) {
    if (dead_ || stopped_)
        return;
    // A slot may delete this link or call stop(), so both are looked at after each signal before a
    // member is used again.
    QPointer<MosquittoLink> alive(this);
    if (std::exchange(connackPending_, false)) {
        const int subscribeRc = mosquitto_subscribe(mosq_, nullptr, topic_.c_str(), qos_);
        if (subscribeRc != MOSQ_ERR_SUCCESS && callbackError_.empty())
            callbackError_ = mosquittoErrorText(subscribeRc);
    }
    if (std::exchange(subackPending_, false)) {
        emit subscribed();
        if (!alive || stopped_)
            return;
    }
    // The inbox is moved out first, so the loop runs over a list that nothing called from a slot
    // can change. If a slot stops the link, the remaining messages are discarded.
    auto inbox = std::exchange(inbox_, {});
    for (auto& [topic, payload] : inbox) {
        emit messageReceived(topic, payload);
        if (!alive || stopped_)
            return;
    }
    // A callback's text comes before rc, since it names the cause more closely, such as a refused
    // login.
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
    // Set before the disconnect and the signal, so that neither can lead to a second report. The
    // signal comes last because its receiver may let go of the link.
    dead_ = true;
    misc_.stop();
    dropNotifiers();
    if (mosq_)
        mosquitto_disconnect(mosq_);
    emit connectionError(QString::fromStdString(description));
}

void MosquittoLink::watchSocket() {
    if (!mosq_ || dead_ || stopped_)
        return;
    const int socket = mosquitto_socket(mosq_);
    // The library may open or close its socket during a call, and a notifier is bound to one
    // descriptor, so a change means new notifiers. Without a socket there are none.
    if (socket != watchedSocket_) {
        dropNotifiers();
        watchedSocket_ = socket;
        if (socket < 0)
            return;
        readNotifier_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
            if (dead_ || stopped_)
                return;
            const int rc = mosquitto_loop_read(mosq_, 1);
            // A failed read can close the socket. The option is then not set on a descriptor that
            // is no longer the library's.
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
    // A connected socket is writable nearly all the time, so the notifier is on only while output
    // waits; otherwise it would fire without pause.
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
    // -1 matches what the library returns without a socket, so the next real descriptor counts as
    // a change.
    watchedSocket_ = -1;
}

} // namespace nodeq_sim
