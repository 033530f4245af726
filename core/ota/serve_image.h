#pragma once

#include "bridge/command_context.h"
#include "bridge/outcome.h"
#include "ota/image_delivery.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace ostrel {

// An opened delivery server and the watch on its outcome, from the moment it listens.
struct OpenDelivery {
    std::unique_ptr<ImageDelivery> server;
    struct Result {
        bool done = false;
        bool delivered = false;
        QString failure;
    };
    std::shared_ptr<Result> result = std::make_shared<Result>();
};

// Finds the address facing `host` and opens the delivery server for `image`. On failure
// returns the error text.
QCoro::Task<std::variant<OpenDelivery, std::string>>
openDelivery(CommandContext& context, std::string host, QByteArray image, QString fileName);

// Waits for the delivery to end, at most `limitMs`; then closes everything.
QCoro::Task<Outcome> awaitDelivery(OpenDelivery delivery, int limitMs, std::string timeoutText);

} // namespace ostrel
