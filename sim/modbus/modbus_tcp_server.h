#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace nodeq_sim {

class DeviceModel;
class ModbusRegisters;

// Modbus TCP (MBAP framing) on one address, port 502 by default. Unit 255 is the device;
// requests for any other unit get exception 11 (no such device behind this one). While the
// device restarts it does not listen.
class ModbusTcpServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 502;
    static constexpr int kUnit = 255;

    ModbusTcpServer(DeviceModel& model, ModbusRegisters& registers, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QHostAddress address() const { return address_; }
    quint16 port() const { return port_; }

private:
    void accept();
    void serve(QTcpSocket* socket);
    void goSilent();
    void comeBack();

    DeviceModel& model_;
    ModbusRegisters& registers_;
    QTcpServer server_;
    QHostAddress address_;
    quint16 port_ = 0;
    QList<QPointer<QTcpSocket>> sockets_;
};

} // namespace nodeq_sim
