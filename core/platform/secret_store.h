#pragma once

#include "bridge/outcome.h"

#include <QCoro/QCoroTask>
#include <string>

namespace ostrel {

// The operating system's credential store (Secret Service, Credential Manager, Keychain).
// Secrets never touch a file or a log of ours; where the platform has no store, every call
// fails with a clear text and the page simply does not remember the secret.
class SecretStore {
public:
    explicit SecretStore(QString service) : service_(std::move(service)) {}

    // result: the secret, or null when none is stored under that key
    QCoro::Task<Outcome> get(std::string key);
    QCoro::Task<Outcome> set(std::string key, std::string secret);
    // Deleting a key that holds nothing succeeds.
    QCoro::Task<Outcome> remove(std::string key);

private:
    QString service_;
};

} // namespace ostrel
