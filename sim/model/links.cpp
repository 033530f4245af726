/*
 * Simulates the LAN, the WAN module and the MQTT connection as small state machines that advance
 * with tick(). For each link, the settings that matter are joined into a text key; when the key
 * differs from the stored one, a tick counter starts over, and the reported status is derived from
 * that counter. MQTT also depends on the link that carries it, so it advances after the others.
 * boot() puts everything back to the start, and holdLan() freezes the LAN part alone. The info
 * functions render the fields left by the last step, so a changed setting shows after the next
 * tick.
 */
#include "model/links.h"

#include "model/config_store.h"
#include "model/random.h"

#include <QHostAddress>
#include <algorithm>
#include <device/device_constants.h>

namespace nodeq_sim {
namespace {

// Identity of the simulated radios.
constexpr const char* kMac = "24:6F:28:5A:C3:11";
constexpr const char* kImei = "866349045123457";
constexpr const char* kImsi = "748010123456789";
constexpr const char* kCellularIp = "10.64.12.34";
constexpr const char* kLoraDevEui = "AC1F09FFFE0A1B2C";
constexpr const char* kOtaaDevAddr = "26011F3A";
constexpr const char* kDhcpLanIp = "192.168.1.57";

quint32 ipNumber(const std::string& dotted) {
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(dotted)) ||
        address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    const quint32 hostOrder = address.toIPv4Address();
    // The status record gives the first octet in the lowest byte.
    return ((hostOrder >> 24) & 0xFF) | ((hostOrder >> 8) & 0xFF00) |
           ((hostOrder << 8) & 0xFF0000) | ((hostOrder << 24) & 0xFF000000);
}

// Climbs one status code every ticksPerStep ticks and stops at last, so it needs the codes from
// first to last to be consecutive. With 2 ticks per step, tick 1 gives first, ticks 2 and 3 give
// first + 1.
int step(int ticks, int ticksPerStep, int first, int last) {
    return std::min(last, first + ticks / ticksPerStep);
}

} // namespace

Links::Links(int wanModule, int detectTicks)
    : wanModule_(wanModule), detectTicksAfterBoot_(detectTicks) {}

WanKind Links::wanKind() const {
    switch (wanModule_) {
    case device::MODEM_DEVICE_BG96:
    case device::MODEM_DEVICE_BG95_M3:
    case device::MODEM_DEVICE_EG91:
    case device::MODEM_DEVICE_EG915U:
        return WanKind::Cellular;
    case device::MODEM_DEVICE_RAK:
        return WanKind::Lora;
    default:
        return WanKind::None;
    }
}

void Links::boot() {
    // The SIM status is not a constructor argument, so the assignment below would lose it; it is
    // carried over by hand.
    const int simCard = simCardStatus_;
    *this = Links(wanModule_, detectTicksAfterBoot_);
    simCardStatus_ = simCard;
    detectTicks_ = wanKind() == WanKind::None ? 0 : detectTicksAfterBoot_;
    // No tick builds the key "boot", so the first tick after power-on sees a change on every link
    // and starts its counter from zero.
    lanWanted_ = modemWanted_ = loraWanted_ = mqttWanted_ = "boot";
}

void Links::holdLan(bool held) {
    lanHeld_ = held;
    // Matches no key that tickLan() builds, so the first tick after the release connects from the
    // beginning instead of resuming the old count.
    lanWanted_ = "restart";
    if (held) {
        // Takes the link down at once, without waiting for a tick: off stays off, and a wired link
        // stays recognisable as wired. The comparison relies on the Ethernet codes being numbered
        // above the Wi-Fi ones.
        wifiStatus_ = wifiStatus_ == device::WIFI_STATUS_OFF ? device::WIFI_STATUS_OFF
                      : wifiStatus_ >= device::WIFI_STATUS_ETH_DISCONNECTED
                          ? device::WIFI_STATUS_ETH_DISCONNECTED
                          : device::WIFI_STATUS_DISCONNECTED;
        lanIp_ = 0;
        wifiSignal_ = 0;
    }
}

void Links::tick(const ConfigStore& config, Random& random) {
    // Counts down before the links advance: with 2 detection ticks the module type is still
    // unknown after the first tick and known after the second. The module's own status keeps
    // advancing meanwhile.
    if (detectTicks_ > 0)
        --detectTicks_;
    tickLan(config, random);
    if (wanKind() == WanKind::Cellular)
        tickCellular(config, random);
    if (wanKind() == WanKind::Lora)
        tickLora(config, random);
    // Must come last, because it reads the LAN and modem status set in this same tick.
    tickMqtt(config);
}

void Links::tickLan(const ConfigStore& config, Random& random) {
    if (lanHeld_)
        return; // down as holdLan() left it
    const bool ethernet = config.flag("wifi_sta", "ethernet");
    const bool wifi = config.flag("wifi_sta", "enabled");
    const std::string ssid = config.text("wifi_sta", "ssid");
    const bool staticIp = config.flag("wifi_sta", "use_static_ip");
    const std::string ip = staticIp ? config.text("wifi_sta", "ip") : std::string(kDhcpLanIp);
    // Ethernet wins over Wi-Fi. The address in the key is the one in use, so editing a stored
    // static IP while DHCP is on does not drop the link.
    const std::string wanted = ethernet                ? "eth|" + ip
                               : wifi && !ssid.empty() ? "wifi|" + ssid + "|" + ip
                               : wifi                  ? "wifi-no-ssid"
                                                       : "off";
    if (wanted != lanWanted_) {
        lanWanted_ = wanted;
        lanTicks_ = 0;
    }
    // Counted before use, so the first tick after a change is 1. Wi-Fi is then disconnected on
    // tick 1, connecting on 2 and 3, and connected from 4; Ethernet is connected from tick 2.
    ++lanTicks_;
    if (wanted == "off")
        wifiStatus_ = device::WIFI_STATUS_OFF;
    else if (wanted == "wifi-no-ssid")
        wifiStatus_ = device::WIFI_STATUS_DISCONNECTED;
    else if (ethernet)
        wifiStatus_ = lanTicks_ < 2 ? device::WIFI_STATUS_ETH_DISCONNECTED
                                    : device::WIFI_STATUS_ETH_CONNECTED;
    else
        wifiStatus_ = lanTicks_ < 2   ? device::WIFI_STATUS_DISCONNECTED
                      : lanTicks_ < 4 ? device::WIFI_STATUS_CONNECTING
                                      : device::WIFI_STATUS_CONNECTED;
    lanIp_ = lanUp() ? ipNumber(ip) : 0;
    wifiSignal_ = wifiStatus_ == device::WIFI_STATUS_CONNECTED ? -57 + random.between(-8, 5) : 0;
}

void Links::tickCellular(const ConfigStore& config, Random& random) {
    const bool data = config.flag("modem", "use_data");
    const bool on = config.flag("modem", "on_at_startup") || data ||
                    config.flag("modem", "use_sms") || config.flag("modem", "use_gps");
    // SMS and GPS are left out of the key: switching them while the modem stays on for another
    // reason does not restart registration.
    const std::string wanted = !on ? "off"
                                   : (data ? "data|" : "on|") + config.text("modem", "apn") + "|" +
                                         std::to_string(config.number("modem", "network"));
    if (wanted != modemWanted_) {
        modemWanted_ = wanted;
        modemTicks_ = 0;
    }
    ++modemTicks_;
    // Without data the climb ends at registered, so modemUp() stays false and MQTT over the modem
    // keeps trying.
    if (!on)
        modemStatus_ = device::MODEM_STATUS_OFF;
    else if (simCardStatus_ != 0 && modemTicks_ > 2)
        modemStatus_ = simCardStatus_; // switched on, then stuck at the SIM
    else
        modemStatus_ =
            step(modemTicks_, 2, device::MODEM_STATUS_TURNING_ON,
                 data ? device::MODEM_STATUS_CONNECTED : device::MODEM_STATUS_REGISTERED);
    modemSignal_ =
        modemStatus_ >= device::MODEM_STATUS_REGISTERING ? -73 + random.between(-6, 6) : 0;
}

void Links::tickLora(const ConfigStore& config, Random& random) {
    const bool on = config.flag("lora", "on_at_startup");
    const bool otaa = config.number("lora", "activation") == device::LORA_MODE_OTAA;
    const bool keysComplete =
        otaa ? !config.text("lora", "appeui").empty() && !config.text("lora", "appkey").empty()
             : !config.text("lora", "devaddr").empty() && !config.text("lora", "nwkskey").empty() &&
                   !config.text("lora", "appskey").empty();
    // Holds whether the keys are complete, not their values: filling in a missing key starts a new
    // join, replacing one key with another does not.
    const std::string wanted = !on ? "off"
                                   : std::string(otaa ? "otaa|" : "abp|") +
                                         config.text("lora", "devaddr") +
                                         (keysComplete ? "|keys" : "|no-keys");
    if (wanted != loraWanted_) {
        loraWanted_ = wanted;
        loraTicks_ = 0;
    }
    ++loraTicks_;
    // Ticks 1 to 5 climb towards joining; from tick 6 the outcome depends on the keys alone and
    // stays until the key text above changes.
    if (!on) {
        loraStatus_ = device::LORA_STATUS_OFF;
    } else if (loraTicks_ < 6) {
        loraStatus_ =
            step(loraTicks_, 2, device::LORA_STATUS_TURNING_ON, device::LORA_STATUS_JOINING);
    } else {
        loraStatus_ = keysComplete ? device::LORA_STATUS_JOINED : device::LORA_STATUS_JOIN_TIMEOUT;
    }
    loraSeen_ = loraSeen_ || loraStatus_ >= device::LORA_STATUS_ON;
    // Needs the status set above. An ABP address comes from the settings and shows even while the
    // radio is off; an OTAA address exists only while joined.
    loraDevAddr_ = !otaa          ? config.text("lora", "devaddr")
                   : loraJoined() ? std::string(kOtaaDevAddr)
                                  : std::string();
    loraSnr_ = loraJoined() ? 7 + random.between(-3, 3) : 0;
    loraRssi_ = loraJoined() ? -96 + random.between(-9, 9) : 0;
}

void Links::tickMqtt(const ConfigStore& config) {
    const int iface = static_cast<int>(config.number("mqtt", "iface"));
    const std::string uri = config.text("mqtt", "uri");
    const std::string wanted = std::to_string(iface) + "|" + uri;
    if (wanted != mqttWanted_) {
        mqttWanted_ = wanted;
        mqttTicks_ = 0;
    }
    if (iface == device::IFACE_NONE || uri.empty()) {
        mqttStatus_ = device::MQTT_STATUS_DISCONNECTED;
        return;
    }
    if (!interfaceUp(iface, config)) {
        mqttStatus_ = device::MQTT_STATUS_CONNECTING; // keeps trying until the network is up
        // Clearing the count makes a returning network go through one connecting tick again before
        // MQTT is connected on the second.
        mqttTicks_ = 0;
        return;
    }
    ++mqttTicks_;
    mqttStatus_ = mqttTicks_ < 2 ? device::MQTT_STATUS_CONNECTING : device::MQTT_STATUS_CONNECTED;
}

bool Links::lanUp() const {
    return wifiStatus_ == device::WIFI_STATUS_CONNECTED ||
           wifiStatus_ == device::WIFI_STATUS_ETH_CONNECTED;
}

bool Links::modemUp() const {
    return modemStatus_ == device::MODEM_STATUS_CONNECTED;
}
bool Links::loraJoined() const {
    return loraStatus_ == device::LORA_STATUS_JOINED;
}
bool Links::mqttConnected() const {
    return mqttStatus_ == device::MQTT_STATUS_CONNECTED;
}
std::string Links::mac() {
    return kMac;
}

// For the MQTT interface the answer is whether the link carrying MQTT is up, not whether MQTT
// itself is connected. The check against MQTT being set to run over itself prevents endless
// recursion. Any interface not handled here counts as down.
bool Links::interfaceUp(int iface, const ConfigStore& config) const {
    if (iface == device::IFACE_WIFI)
        return lanUp();
    if (iface == device::IFACE_MODEM)
        return modemUp();
    if (iface == device::IFACE_MQTT) {
        const int mqttIface = static_cast<int>(config.number("mqtt", "iface"));
        return mqttIface != device::IFACE_MQTT && interfaceUp(mqttIface, config);
    }
    return false;
}

Json Links::infoSta() const {
    return {{"status", wifiStatus_}, {"ip", lanIp_}, {"mac", kMac}, {"signal", wifiSignal_}};
}

// Fields that are not known yet are left out rather than sent empty: during detection there is
// just a placeholder type, and signal, address and join data appear as the status reaches them.
Json Links::infoModem() const {
    switch (wanKind()) {
    case WanKind::None:
        return {{"module_type", device::MODEM_DEVICE_EMPTY}};
    case WanKind::Cellular: {
        if (detectTicks_ > 0)
            return {{"module_type", device::MODEM_DEVICE_CELULAR_UNKNOWN}};
        Json info = {{"module_type", wanModule_},
                     {"status", modemStatus_},
                     {"imei", kImei},
                     {"imsi", kImsi}};
        if (modemStatus_ >= device::MODEM_STATUS_REGISTERING)
            info["signal"] = modemSignal_;
        if (modemUp())
            info["ip"] = kCellularIp;
        return info;
    }
    case WanKind::Lora: {
        if (detectTicks_ > 0)
            return {{"module_type", device::MODEM_DEVICE_LORA_UNKNOWN}};
        Json info = {{"module_type", wanModule_}, {"status", loraStatus_}};
        if (loraSeen_) // read from the module once it is on; kept until the next boot
            info["deveui"] = kLoraDevEui;
        if (!loraDevAddr_.empty())
            info["devaddr"] = loraDevAddr_;
        if (loraJoined()) {
            info["snr"] = loraSnr_;
            info["rssi"] = loraRssi_;
        }
        return info;
    }
    }
    // Not reached, since wanKind() returns one of the three kinds handled above and each case
    // returns.
    return nullptr;
}

} // namespace nodeq_sim
