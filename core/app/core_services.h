#pragma once

#include "bridge/command_registry.h"
#include "bridge/event_hub.h"
#include "bt_client/bt_state.h"
#include "http/http_client.h"
#include "mqtt_client/mqtt_state.h"
#include "platform/platform_services.h"
#include "rtu_client/rtu_http.h"
#include "serial_client/serial_state.h"

#include <functional>
#include <memory>

namespace ostrel {

// Everything the process shares for its whole life, built in start-up order: platform
// services, the shared HTTP client, the four shared states, then the command registry.
class CoreServices {
public:
    using PlatformFactory = std::function<std::unique_ptr<PlatformServices>(SecretStore&)>;

    explicit CoreServices(const PlatformFactory& makePlatform);

    CommandRegistry& registry() { return registry_; }
    EventHub& events() { return events_; }
    PlatformServices& platform() { return *platform_; }
    // The shared states, for tests that shorten a time limit or trust a test CA.
    RtuHttp& rtuHttp() { return rtuHttp_; }
    MqttState& mqtt() { return mqtt_; }
    SerialState& serial() { return serial_; }
    BtState& bt() { return bt_; }

private:
    SecretStore secrets_;
    std::unique_ptr<PlatformServices> platform_;
    HttpClient httpClient_;
    RtuHttp rtuHttp_;
    MqttState mqtt_;
    SerialState serial_;
    BtState bt_;
    EventHub events_;
    CommandRegistry registry_;
};

} // namespace ostrel
