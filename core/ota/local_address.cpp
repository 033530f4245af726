#include "ota/local_address.h"

#include "async/wake_signal.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QUdpSocket>

namespace ostrel {
namespace {

// The name to resolve: the host part of `host`, as every other device command reads it. A
// bracketed IPv6 literal loses its brackets, a port after the host ("192.168.1.50:8080",
// "[fe80::1]:8080") is dropped (only the route matters here), and a bare IPv6 literal is
// taken whole.
std::optional<QString> lookupName(const std::string& host) {
    QString name = QString::fromStdString(host);
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0)
            return std::nullopt;
        const QString rest = name.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return std::nullopt;
        return name.mid(1, close - 1);
    }
    if (name.count(':') == 1)
        name = name.left(name.indexOf(':'));
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace

QCoro::Task<std::variant<QHostAddress, std::string>> localAddressFacing(std::string host) {
    const std::string unreachable = "No se puede alcanzar " + host + ": ";
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0))
        co_return probe.errorString().toStdString();

    auto name = lookupName(host);
    if (!name)
        co_return unreachable + "invalid socket address";
    QHostInfo info;
    WakeSignal resolved;
    QHostInfo::lookupHost(*name, QCoreApplication::instance(), [&](const QHostInfo& result) {
        info = result;
        resolved.fire();
    });
    co_await resolved.wait();
    if (info.error() != QHostInfo::NoError)
        co_return unreachable + info.errorString().toStdString();

    std::string lastError = "no address";
    for (const QHostAddress& address : info.addresses()) {
        QUdpSocket route;
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        if (!route.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
            lastError = route.errorString().toStdString();
            continue;
        }
        route.connectToHost(address, 80);
        if (route.state() == QAbstractSocket::ConnectedState || route.waitForConnected(1000)) {
            co_return route.localAddress();
        }
        lastError = route.errorString().toStdString();
    }
    co_return unreachable + lastError;
}

} // namespace ostrel
