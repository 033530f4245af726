/*
 * Turns each event into Qt strings, its payload as compact JSON, and emits it.
 */
#include "bridge/event_hub.h"

#include "bridge/json_text.h"

namespace ostrel {

void EventHub::emitEvent(const std::string& name, const Json& payload) {
    emit eventEmitted(QString::fromStdString(name), QString::fromStdString(toJsonText(payload)));
}

} // namespace ostrel
