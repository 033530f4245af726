#pragma once

#include "bridge/outcome.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The configurations kept of each device, one folder per device identity under `root`, one
// file per point. Every path is built here from the identity and the id: an identity is
// escaped into one folder name, an id must be exactly of the form this store gives out.
// Files are written whole (a temporary file, then a rename) and readable by the user only.
class RestorePointStore {
public:
    // Points kept per device: past it the oldest automatic ones go; manual ones stay.
    static constexpr int kKeptPerDevice = 20;

    explicit RestorePointStore(QString root);

    // `AppDataLocation/restore-points` of the running application.
    static QString defaultRoot();

    // [{id, reason, created, size, firmware}], newest first; [] for a device with none.
    Outcome list(const std::string& identity) const;
    // {id, reason, created, firmware, contents}.
    Outcome read(const std::string& identity, const std::string& id) const;
    // Stores `contents` and answers the new point's id.
    Outcome write(const std::string& identity, const std::string& reason, const Json& contents,
                  std::optional<std::uint64_t> firmware);
    Outcome remove(const std::string& identity, const std::string& id);

private:
    std::optional<QString> deviceFolder(const std::string& identity) const;
    void dropOldAutomaticPoints(const QString& folder, const std::string& keep) const;

    QString root_;
};

// The folder name of an identity: letters, digits, '-' and '_' as they are, every other
// byte as "%XX"; a long name keeps its start and ends in a hash of the whole. Nothing else
// for an empty identity or one holding NUL.
std::optional<QString> identityFolderName(std::string_view identity);

// Whether `id` has the exact form of an id this store gives out ("20270103T235005123Z-1a2b3c").
bool isRestorePointId(std::string_view id);

} // namespace ostrel
