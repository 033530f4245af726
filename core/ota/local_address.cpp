#include "ota/local_address.h"

#include "async/wake_signal.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QUdpSocket>

namespace ostrel {
namespace {

// "{host}:80" must name one address: a bracketed IPv6 literal loses its brackets, and a
// host that already carries a port does not resolve.
std::optional<QString> lookupName(const std::string& host) {
    QString name = QString::fromStdString(host);
    if (name.startsWith('[') && name.endsWith(']'))
        return name.mid(1, name.size() - 2);
    if (name.isEmpty() || name.contains(':'))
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
