#pragma once

namespace ostrel {

class EventHub;
struct RtuHttp;
struct MqttState;
struct SerialState;
struct BtState;

// What a command may use: the four long-lived shared states and the event channel.
struct CommandContext {
    RtuHttp& rtuHttp;
    MqttState& mqtt;
    SerialState& serial;
    BtState& bt;
    EventHub& events;
};

} // namespace ostrel
