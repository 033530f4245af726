#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace nodeq_sim {

using Json = nlohmann::json;

// The device's non-volatile storage as one JSON file. It holds the device password in clear
// (it is the device's own storage), so it is written readable by its owner only, and always
// whole: a temporary file beside it, then a rename.
class StateFile {
public:
    explicit StateFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // The stored state; nullopt when there is no file yet. Throws std::runtime_error when the
    // file exists but cannot be read or is not a JSON object.
    std::optional<Json> load() const;
    // Returns false and fills `error` when the file could not be written.
    bool save(const Json& state, QString* error) const;

private:
    QString path_;
};

} // namespace nodeq_sim
