#pragma once

#include "app/core_services.h"

#include <QTcpServer>
#include <memory>

namespace ostrel::test {

// The full core as the app builds it, without a window.
inline std::unique_ptr<CoreServices> makeCore() {
    return std::make_unique<CoreServices>(
        [](SecretStore& s) { return std::make_unique<PlatformServices>(s); });
}

// A loopback port where nothing listens: it was free a moment ago.
inline quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline Outcome invokeNow(CommandRegistry& registry, const std::string& name, Json args) {
    return QCoro::waitFor(registry.invoke(name, std::move(args)));
}

} // namespace ostrel::test
