/*
 * Ends a session by stopping its client, waking the request still waiting, if any, and leaving the
 * client's deletion to the event loop.
 */
#include "mqtt_client/mqtt_session.h"

#include <QCoreApplication>

namespace ostrel {

MqttSession::MqttSession()
    : client(new mqtt_link::MosquittoLink(), [](mqtt_link::MosquittoLink* c) {
          c->stop();
          c->deleteLater();
      }) {}

void MqttSession::drop() {
    client->stop();
    if (auto waiter = std::exchange(pending, nullptr))
        wakeLater(waiter);
}

void wakeLater(const std::shared_ptr<AnswerWaiter>& waiter) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter->wake.fire(); }, Qt::QueuedConnection);
}

} // namespace ostrel
