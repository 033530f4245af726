#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

namespace nodeq_sim {

class DeviceModel;
class ModbusRegisters;

struct SerialSettings {
    QString path;
    int unit = 1;
    int baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
};

// Modbus RTU on a serial line (or a pty): frames for this unit are answered, broadcasts
// (unit 0) carried out silently, frames for other units and frames with a bad CRC ignored.
// While the device restarts it answers nothing.
class ModbusRtuServer : public QObject {
    Q_OBJECT
public:
    // A partial frame is dropped after this much silence on the line.
    static constexpr int kFrameGapMs = 50;

    ModbusRtuServer(DeviceModel& model, ModbusRegisters& registers, SerialSettings settings,
                    QObject* parent = nullptr);

    bool open(QString* error);
    const SerialSettings& settings() const { return settings_; }

    // CRC-16 of Modbus RTU (sent low byte first).
    static quint16 crc16(const QByteArray& bytes);

private:
    void onReadyRead();
    // Takes whole frames from the buffer; with `lineQuiet`, the rest as one frame.
    void takeFrames(bool lineQuiet);
    void handleFrame(const QByteArray& frame);

    DeviceModel& model_;
    ModbusRegisters& registers_;
    SerialSettings settings_;
    QSerialPort port_;
    QByteArray buffer_;
    QTimer gap_;
};

} // namespace nodeq_sim
