/*
 * Loads and saves the device state as a single JSON object. A missing file is a normal first run
 * and gives nullopt, while an unreadable one throws; save() reports failure by its return value
 * instead.
 */
#include "model/state_file.h"

#include "rpc/json_text.h"

#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace nodeq_sim {

std::optional<Json> StateFile::load() const {
    QFile file(path_);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no se puede leer " + path_.toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray text = file.readAll();
    Json state = parseJsonText(text);
    if (!state.is_object())
        throw std::runtime_error(path_.toStdString() + " no contiene un estado válido");
    return state;
}

bool StateFile::save(const Json& state, QString* error) const {
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Owner-only before a byte is written: the password is in here.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Invalid UTF-8 in a string is replaced; the default handler would throw and nothing would be
    // saved.
    const std::string text = state.dump(1, ' ', false, Json::error_handler_t::replace);
    file.write(text.data(), static_cast<qint64>(text.size()));
    // A failed write also surfaces here: commit() then returns false and the previous file stays
    // in place.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace nodeq_sim
