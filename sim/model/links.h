#pragma once

#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nodeq_sim {

class ConfigStore;
class Random;

using Json = nlohmann::json;

// The kind of WAN module fitted: a cellular modem, a LoRa radio, or none.
enum class WanKind { None, Cellular, Lora };

// The device's network links as they come up after boot and after configuration changes:
// LAN (Wi-Fi station or Ethernet), the WAN module (cellular modem or LoRa) and MQTT. Each
// moves one step per tick toward what its configuration asks for.
class Links {
public:
    // `wanModule` is a MODEM_DEVICE_ code (MODEM_DEVICE_EMPTY for none); after each boot its
    // type reads "being detected" for `detectTicks` ticks.
    explicit Links(int wanModule, int detectTicks = kDefaultDetectTicks);
    static constexpr int kDefaultDetectTicks = 2;

    void boot();
    // While held (the network module restarts) the LAN is down; released, it comes up again
    // from the start as after boot.
    void holdLan(bool held);
    // A SIM problem (MODEM_STATUS_NO_SIM, _PIN, _WRONG_PIN) the modem meets once switched on;
    // 0 for a SIM that works.
    void setSimCardStatus(int status) { simCardStatus_ = status; }
    void tick(const ConfigStore& config, Random& random);

    int wanModule() const { return wanModule_; }
    WanKind wanKind() const;

    int wifiStatus() const { return wifiStatus_; }
    bool lanUp() const;
    int wifiSignal() const { return wifiSignal_; }
    quint32 lanIp() const { return lanIp_; } // lowest byte = first octet
    static std::string mac();

    int modemStatus() const { return modemStatus_; }
    bool modemUp() const;
    int modemSignal() const { return modemSignal_; }
    int loraStatus() const { return loraStatus_; }
    bool loraJoined() const;
    int loraSnr() const { return loraSnr_; }
    int loraRssi() const { return loraRssi_; }

    int mqttStatus() const { return mqttStatus_; }
    bool mqttConnected() const;

    // Whether the interface named by an `iface` setting (1 LAN, 2 modem, 8 as MQTT) is up.
    bool interfaceUp(int iface, const ConfigStore& config) const;

    Json infoSta() const;
    Json infoModem() const;

private:
    void tickLan(const ConfigStore& config, Random& random);
    void tickCellular(const ConfigStore& config, Random& random);
    void tickLora(const ConfigStore& config, Random& random);
    void tickMqtt(const ConfigStore& config);

    int wanModule_;
    int detectTicksAfterBoot_;
    int detectTicks_ = 0;

    std::string lanWanted_; // what the LAN settings asked for when it last changed
    int lanTicks_ = 0;
    bool lanHeld_ = false;
    int wifiStatus_ = 0;
    int wifiSignal_ = 0;
    quint32 lanIp_ = 0;

    int simCardStatus_ = 0;
    std::string modemWanted_;
    int modemStatus_ = 0;
    int modemTicks_ = 0;
    int modemSignal_ = 0;

    std::string loraWanted_;
    int loraStatus_ = 0;
    int loraTicks_ = 0;
    int loraSnr_ = 0;
    int loraRssi_ = 0;
    std::string loraDevAddr_;
    bool loraSeen_ = false; // the module has answered since boot: its DevEUI is known

    std::string mqttWanted_;
    int mqttStatus_ = 0;
    int mqttTicks_ = 0;
};

} // namespace nodeq_sim
