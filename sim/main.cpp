// nodeq-sim: a simulated NodeQ for the configurator and its tests.

#include "app/options.h"
#include "app/stop_signals.h"
#include "ble/ble_front_end.h"
#include "http/http_front_end.h"
#include "modbus/modbus_rtu_server.h"
#include "modbus/modbus_tcp_server.h"
#include "modbus/register_map.h"
#include "model/device_model.h"
#include "mqtt/mqtt_front_end.h"
#include "thingsboard/tb_front_end.h"
#include "rpc/device_methods.h"
#include "rpc/method_table.h"

#include <QCoreApplication>
#include <QTextStream>
#include <exception>
#include <memory>

using namespace nodeq_sim;

namespace {

// An IPv6 address goes in brackets, because its own colons would run into the one before the port:
// ::1 with port 502 reads [::1]:502.
QString hostPort(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? '[' + address.toString() + ']'
                             : address.toString();
    return host + ':' + QString::number(port);
}

} // namespace

// Builds the device model first, then the method table over it, then the front ends that hold
// references to both. Locals are destroyed in reverse order, so the front ends go before what they
// refer to; keep new ones below the model and the table. A front end that cannot start ends the
// program with code 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nodeq-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    SimOptions options;
    QString error;
    bool helpShown = false;
    // The error string doubles as the help text: when help was asked for it goes to stdout and the
    // exit code is 0, otherwise it goes to stderr as an error and the code is 2.
    if (!parseOptions(QCoreApplication::arguments(), options, error, helpShown)) {
        (helpShown ? out : err) << (helpShown ? error : "nodeq-sim: " + error + "\n") << Qt::flush;
        return helpShown ? 0 : 2;
    }

    // The model must have started before a front end can take requests, so an exception here ends
    // the program before anything listens.
    DeviceModel model(options.device);
    try {
        model.start();
    } catch (const std::exception& e) {
        err << "nodeq-sim: " << e.what() << Qt::endl;
        return 1;
    }
    MethodTable methods;
    registerDeviceMethods(methods, model);
    // Each front end says where it is, one line each: the listening ones at once (HTTP first),
    // MQTT once it is connected and subscribed.
    HttpFrontEnd http(model, methods, options.faults);
    if (options.http) {
        if (!http.listen(options.httpAddress, options.httpPort, &error)) {
            err << "nodeq-sim: cannot listen on "
                << hostPort(options.httpAddress, options.httpPort) << ": " << error << Qt::endl;
            return 1;
        }
        out << "nodeq-sim: HTTP API on " << hostPort(http.address(), http.port()) << Qt::endl;
    }
    std::unique_ptr<TbFrontEnd> thingsboard;
    if (options.thingsboard) {
        thingsboard = std::make_unique<TbFrontEnd>(model, methods, *options.thingsboard,
                                                   options.tbFaults);
        if (!thingsboard->listen(&error)) {
            err << "nodeq-sim: cannot listen on "
                << hostPort(options.thingsboard->address, options.thingsboard->port) << ": "
                << error << Qt::endl;
            return 1;
        }
        out << "nodeq-sim: ThingsBoard API on "
            << hostPort(thingsboard->address(), thingsboard->port()) << " for device "
            << options.thingsboard->deviceId << (thingsboard->tls() ? " (HTTPS)" : "") << Qt::endl;
    }
    // One register block serves both Modbus servers. What a client writes over TCP, the lifting of
    // the register protection included, is therefore seen over the serial line too, and the Modbus
    // faults apply to both.
    ModbusRegisters registers(model, methods, options.modbusFaults);
    ModbusTcpServer modbusTcp(model, registers);
    if (options.modbus) {
        if (!modbusTcp.listen(options.modbusAddress, options.modbusPort, &error)) {
            err << "nodeq-sim: cannot listen on "
                << hostPort(options.modbusAddress, options.modbusPort) << ": " << error
                << Qt::endl;
            return 1;
        }
        // The address and port come from the server and not from the options: with port 0 the
        // system picks a free port, and this line is where the user learns which.
        out << "nodeq-sim: Modbus TCP on " << hostPort(modbusTcp.address(), modbusTcp.port())
            << " (unit " << ModbusTcpServer::kUnit << ")" << Qt::endl;
    }
    std::unique_ptr<ModbusRtuServer> modbusRtu;
    if (options.serial) {
        modbusRtu = std::make_unique<ModbusRtuServer>(model, registers, *options.serial);
        if (!modbusRtu->open(&error)) {
            err << "nodeq-sim: cannot open " << options.serial->path << ": " << error
                << Qt::endl;
            return 1;
        }
        out << "nodeq-sim: Modbus RTU on " << options.serial->path << " (unit "
            << options.serial->unit << ")" << Qt::endl;
    }
    std::unique_ptr<BleFrontEnd> ble;
    if (options.ble) {
        ble = std::make_unique<BleFrontEnd>(model, methods, *options.ble, options.bleFaults);
        if (!ble->listen(&error)) {
            err << "nodeq-sim: cannot listen on "
                << hostPort(options.ble->address, options.ble->port) << ": " << error
                << Qt::endl;
            return 1;
        }
        const int count = ble->peripheralCount();
        out << "nodeq-sim: Bluetooth LE radio on " << hostPort(ble->address(), ble->port())
            << " (" << count << (count == 1 ? " peripheral)" : " peripherals)") << Qt::endl;
    }
    std::unique_ptr<MqttFrontEnd> mqtt;
    if (options.mqtt) {
        mqtt = std::make_unique<MqttFrontEnd>(model, methods, *options.mqtt, options.mqttFaults);
        // The same bracket rule as in hostPort(), but for a host given as text, which may also be
        // a name: a colon in it marks an IPv6 address.
        const QString where = options.mqtt->host.contains(':')
                                  ? '[' + options.mqtt->host + "]:"
                                  : options.mqtt->host + ':';
        // Both signals are connected before start(), so one emitted during the start is not
        // missed. The string is captured by copy, because it ends with this block while the
        // signals may come later from the event loop; the streams and options live as long as
        // main().
        QObject::connect(mqtt.get(), &MqttFrontEnd::ready, [&out, &options, where] {
            out << "nodeq-sim: MQTT device on topic " << options.mqtt->topic << " via " << where
                << options.mqtt->port << Qt::endl;
        });
        QObject::connect(mqtt.get(), &MqttFrontEnd::startFailed, [&err, where,
                                                                  &options](const QString& e) {
            err << "nodeq-sim: cannot connect to the MQTT broker at " << where
                << options.mqtt->port << ": " << e << Qt::endl;
            QCoreApplication::exit(1);
        });
        mqtt->start();
    }
    StopSignals stop;

    // Runs until something asks the application to quit. A failed MQTT start makes the code 1, and
    // the model is still saved before returning.
    const int code = QCoreApplication::exec();
    model.saveNow();
    return code;
}
