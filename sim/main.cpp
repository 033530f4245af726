// nodeq-sim: a simulated NodeQ for the configurator and its tests.

#include "app/options.h"
#include "app/stop_signals.h"
#include "http/http_front_end.h"
#include "model/device_model.h"
#include "rpc/device_methods.h"
#include "rpc/method_table.h"

#include <QCoreApplication>
#include <QTextStream>
#include <exception>

using namespace nodeq_sim;

namespace {

QString hostPort(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? '[' + address.toString() + ']'
                             : address.toString();
    return host + ':' + QString::number(port);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nodeq-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    SimOptions options;
    QString error;
    bool helpShown = false;
    if (!parseOptions(QCoreApplication::arguments(), options, error, helpShown)) {
        (helpShown ? out : err) << (helpShown ? error : "nodeq-sim: " + error + "\n") << Qt::flush;
        return helpShown ? 0 : 2;
    }

    DeviceModel model(options.device);
    try {
        model.start();
    } catch (const std::exception& e) {
        err << "nodeq-sim: " << e.what() << Qt::endl;
        return 1;
    }
    MethodTable methods;
    registerDeviceMethods(methods, model);
    HttpFrontEnd http(model, methods, options.faults);
    if (!http.listen(options.httpAddress, options.httpPort, &error)) {
        err << "nodeq-sim: cannot listen on " << hostPort(options.httpAddress, options.httpPort)
            << ": " << error << Qt::endl;
        return 1;
    }
    StopSignals stop;
    out << "nodeq-sim: HTTP API on " << hostPort(http.address(), http.port()) << Qt::endl;

    const int code = QCoreApplication::exec();
    model.saveNow();
    return code;
}
