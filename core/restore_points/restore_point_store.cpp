/*
 * Keeps saved device configurations as JSON files, one per point in a folder per device, and
 * answers each request with an Outcome holding either data or a Spanish error text. Identity and
 * id are validated and turned into a path before the disk is touched. A write makes the folders,
 * picks an id later than the newest stored one, puts the file in place by a rename and then prunes
 * the surplus. There is no separate index: ids have a fixed width and begin with the time, so name
 * order is time order, and listing, id choice and pruning all rest on that.
 */
#include "restore_points/restore_point_store.h"

#include "bridge/json_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel {
namespace {

constexpr std::string_view kFileSuffix = ".json";
// Long identities (an MQTT topic, a server URL) keep this much of their escaped form.
constexpr qsizetype kNameKept = 80;
// Measured on the escaped name. A longer one becomes 80 characters, a '~' and 32 hex digits, 113
// in all, so the result is within the limit again.
constexpr qsizetype kNameLimit = 120;
// The reasons a write accepts. "manual" shields a point from pruning; the other two count as
// automatic.
constexpr std::array kReasons = {std::string_view("import"), std::string_view("firmware"),
                                 std::string_view("manual")};

const char* const kBadIdentity = "Identidad de equipo no válida.";
const char* const kBadId = "Identificador de punto de restauración no válido.";
const char* const kMissing = "El punto de restauración no existe.";

constexpr auto kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A Unix folder needs the execute bit to be entered, so the owner gets it here but not on files.
constexpr auto kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;

// '.' and '/' are not plain, so an identity such as ".." becomes "%2E%2E" and cannot lead to
// another folder.
bool isPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A folder readable by the user only, made with every folder above it that is missing.
bool makePrivateFolder(const QString& path, std::string* error) {
    if (!QDir().mkpath(path)) {
        *error = "No se pudo crear la carpeta " + path.toStdString() + ".";
        return false;
    }
    // Also applied to a folder that already exists, so each write restores the narrow permissions.
    // Parents that mkpath had to create are not changed here.
    if (!QFile::setPermissions(path, kOwnerFolder)) {
        *error = "No se pudieron ajustar los permisos de " + path.toStdString() + ".";
        return false;
    }
    return true;
}

// A readable point found on disk. `id` comes from the file name, not from the record, and `size`
// is the whole file in bytes.
struct StoredPoint {
    std::string id;
    Json record; // the whole file: id, identity, reason, created, firmware, contents
    qint64 size = 0;
};

// Nothing for a file that cannot be opened, is not a JSON object or lacks "contents". storedPoints
// passes over such a file, while read reports it as damaged. The other members may be absent even
// in an accepted record.
std::optional<Json> readRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    std::optional<Json> record = parseJsonText(std::string_view(text.constData(), text.size()));
    if (!record || !record->is_object() || !record->contains("contents"))
        return std::nullopt;
    return record;
}

// The device's points, oldest first; files that are not points of this store are skipped.
std::vector<StoredPoint> storedPoints(const QString& folder) {
    std::vector<StoredPoint> points;
    // Sorting by name gives the oldest first. The temporary files of writeWhole end in ".tmp" and
    // do not match, and a missing folder gives an empty list.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        const std::string id = info.completeBaseName().toStdString();
        if (!isRestorePointId(id))
            continue;
        std::optional<Json> record = readRecord(info.filePath());
        if (!record)
            continue;
        points.push_back({id, std::move(*record), info.size()});
    }
    return points;
}

// Null for an absent member, so an incomplete record can still be listed. `record` must be an
// object, which readRecord has checked.
Json member(const Json& record, const char* name) {
    auto it = record.find(name);
    return it == record.end() ? Json(nullptr) : *it;
}

// The time part of an id, as milliseconds since the epoch.
qint64 idTime(const std::string& id) {
    const QString stamp = QString::fromStdString(id.substr(0, 18));
    QDateTime time = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    // The text was parsed as local time; this relabels the same clock reading as UTC without
    // shifting it. Ids are written in UTC, so the comparison in write would otherwise be off by
    // the local offset.
    time.setTimeSpec(Qt::UTC);
    return time.toMSecsSinceEpoch();
}

// Writes `text` to `path` whole: a private temporary file beside it, then a rename over it.
bool writeWhole(const QString& path, const std::string& text, std::string* error) {
    // Being in the same folder keeps both names on one file system, which the rename needs to
    // replace the target in one step. Until auto-removal is switched off below, a failed return
    // also deletes the temporary file.
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX.tmp"));
    if (!temp.open()) {
        *error = temp.errorString().toStdString();
        return false;
    }
    temp.setPermissions(kOwnerFile);
    // flush hands Qt's buffer to the system, and it has to come before fsync, which covers only
    // what the system already holds.
    if (temp.write(text.data(), qint64(text.size())) != qint64(text.size()) || !temp.flush()) {
        *error = temp.errorString().toStdString();
        return false;
    }
#ifdef Q_OS_UNIX
    // On disk before the name points at it, so a crash leaves the old file or the new one.
    ::fsync(temp.handle());
#endif
    temp.close();
    std::error_code failure;
    std::filesystem::rename(temp.fileName().toStdString(), path.toStdString(), failure);
    if (failure) {
        *error = failure.message();
        return false;
    }
    // After the rename the temporary name is gone, so nothing is left to clean up.
    temp.setAutoRemove(false);
    return true;
}

} // namespace

std::optional<QString> identityFolderName(std::string_view identity) {
    if (identity.empty() || identity.find('\0') != std::string_view::npos)
        return std::nullopt;
    QString name;
    for (char c : identity) {
        if (isPlain(c)) {
            name += QLatin1Char(c);
        } else {
            name += QStringLiteral("%%1")
                        .arg(uint(static_cast<unsigned char>(c)), 2, 16, QLatin1Char('0'))
                        .toUpper();
        }
    }
    if (name.size() > kNameLimit) {
        const QByteArray hash = QCryptographicHash::hash(
            QByteArray(identity.data(), qsizetype(identity.size())), QCryptographicHash::Sha256);
        // The cut may fall inside a "%XX", which does no harm because the name is not decoded
        // again. The hash covers the raw identity, so long ones with the same first 80 characters
        // still differ. A literal '~' is escaped as "%7E", so a shortened name cannot equal an
        // unshortened one.
        name = name.left(kNameKept) + QLatin1Char('~') + QString::fromLatin1(hash.toHex().left(32));
    }
    return name;
}

bool isRestorePointId(std::string_view id) {
    // yyyyMMddTHHmmsszzzZ-hhhhhh
    static constexpr std::string_view kShape = "ddddddddTdddddddddZ-xxxxxx";
    if (id.size() != kShape.size())
        return false;
    // In the shape, 'd' stands for a digit and 'x' for a lower-case hex digit; other characters
    // must match as they stand. Neither '/' nor '.' can pass, which is what lets read and remove
    // put the id straight into a path.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        switch (kShape[i]) {
        case 'd':
            if (c < '0' || c > '9')
                return false;
            break;
        case 'x':
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
            break;
        default:
            if (c != kShape[i])
                return false;
        }
    }
    return true;
}

RestorePointStore::RestorePointStore(QString root) : root_(std::move(root)) {}

QString RestorePointStore::defaultRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/restore-points");
}

std::optional<QString> RestorePointStore::deviceFolder(const std::string& identity) const {
    std::optional<QString> name = identityFolderName(identity);
    if (!name)
        return std::nullopt;
    return root_ + QLatin1Char('/') + *name;
}

Outcome RestorePointStore::list(const std::string& identity) const {
    const std::optional<QString> folder = deviceFolder(identity);
    if (!folder)
        return Outcome::failure(kBadIdentity);
    Json out = Json::array();
    std::vector<StoredPoint> points = storedPoints(*folder);
    // storedPoints gives the oldest first, so walking backwards puts the newest at the top.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        out.push_back({{"id", it->id},
                       {"reason", member(it->record, "reason")},
                       {"created", member(it->record, "created")},
                       {"firmware", member(it->record, "firmware")},
                       {"size", it->size}});
    }
    return Outcome::success(std::move(out));
}

Outcome RestorePointStore::read(const std::string& identity, const std::string& id) const {
    const std::optional<QString> folder = deviceFolder(identity);
    if (!folder)
        return Outcome::failure(kBadIdentity);
    if (!isRestorePointId(id))
        return Outcome::failure(kBadId);
    const QString path =
        *folder + QLatin1Char('/') + QString::fromStdString(id) + QString::fromLatin1(kFileSuffix);
    // Tested apart from the reading, because readRecord returns nothing both for an absent file
    // and for a damaged one, and the two get different messages.
    if (!QFileInfo::exists(path))
        return Outcome::failure(kMissing);
    std::optional<Json> record = readRecord(path);
    if (!record)
        return Outcome::failure("El punto de restauración está dañado y no se puede leer.");
    return Outcome::success({{"id", id},
                             {"reason", member(*record, "reason")},
                             {"created", member(*record, "created")},
                             {"firmware", member(*record, "firmware")},
                             {"contents", std::move((*record)["contents"])}});
}

Outcome RestorePointStore::write(const std::string& identity, const std::string& reason,
                                 const Json& contents, std::optional<std::uint64_t> firmware) {
    const std::optional<QString> folder = deviceFolder(identity);
    if (!folder)
        return Outcome::failure(kBadIdentity);
    // Checked before any folder is made, so a refused write leaves nothing on disk.
    if (std::find(kReasons.begin(), kReasons.end(), reason) == kReasons.end())
        return Outcome::failure("Motivo de punto de restauración no válido: " + reason + ".");
    std::string error;
    // The root gets its own call: mkpath on the device folder would create it too, but without
    // narrowing its permissions.
    if (!makePrivateFolder(root_, &error) || !makePrivateFolder(*folder, &error))
        return Outcome::failure("No se pudo guardar el punto de restauración: " + error);

    // Ids sort by time; a point made within the same millisecond as the newest one (or with
    // the clock set back) takes the next millisecond, so the order is the order of writing.
    const std::vector<StoredPoint> before = storedPoints(*folder);
    QDateTime now = QDateTime::currentDateTimeUtc();
    if (!before.empty()) {
        // If the newest id ends in 123 ms and the clock reads 123 or 090 of that second, the new
        // id gets 124.
        const qint64 newest = idTime(before.back().id);
        if (now.toMSecsSinceEpoch() <= newest)
            now = QDateTime::fromMSecsSinceEpoch(newest + 1, Qt::UTC);
    }
    // The upper bound is exclusive, so the random part runs from 0x100000 to 0xffffff: six hex
    // digits without padding, as isRestorePointId demands.
    const std::string id =
        now.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")).toStdString() + "-" +
        QString::number(QRandomGenerator::global()->bounded(0x100000, 0x1000000), 16).toStdString();

    // "created" comes from the same adjusted `now` as the id, so the two agree even when the clock
    // was behind.
    Json record = {{"id", id},
                   {"identity", identity},
                   {"reason", reason},
                   {"created", now.toString(Qt::ISODateWithMs).toStdString()},
                   {"firmware", firmware ? Json(*firmware) : Json(nullptr)},
                   {"contents", contents}};
    const QString path =
        *folder + QLatin1Char('/') + QString::fromStdString(id) + QString::fromLatin1(kFileSuffix);
    if (!writeWhole(path, toJsonText(record), &error))
        return Outcome::failure("No se pudo guardar el punto de restauración: " + error);
    // Runs once the new file is in place, so a failed write costs no older point. A failure to
    // prune does not change the answer.
    dropOldAutomaticPoints(*folder, id);
    return Outcome::success(id);
}

// Goes from the oldest on and stops as soon as the count is down to the limit. Manual points count
// towards it but are passed over, as is `keep`: with 20 manual points and one new import, 21 stay.
void RestorePointStore::dropOldAutomaticPoints(const QString& folder,
                                               const std::string& keep) const {
    std::vector<StoredPoint> points = storedPoints(folder);
    std::size_t count = points.size();
    for (const StoredPoint& point : points) {
        if (count <= std::size_t(kKeptPerDevice))
            break;
        if (point.id == keep || member(point.record, "reason") == "manual")
            continue;
        // The count drops only on a real deletion, so when one fails the next oldest automatic
        // point is tried instead.
        if (QFile::remove(folder + QLatin1Char('/') + QString::fromStdString(point.id) +
                          QString::fromLatin1(kFileSuffix)))
            --count;
    }
}

// Deletes by name without parsing the record, so a damaged point can be removed too, and so can a
// manual one.
Outcome RestorePointStore::remove(const std::string& identity, const std::string& id) {
    const std::optional<QString> folder = deviceFolder(identity);
    if (!folder)
        return Outcome::failure(kBadIdentity);
    if (!isRestorePointId(id))
        return Outcome::failure(kBadId);
    QFile file(*folder + QLatin1Char('/') + QString::fromStdString(id) +
               QString::fromLatin1(kFileSuffix));
    if (!file.exists())
        return Outcome::failure(kMissing);
    if (!file.remove())
        return Outcome::failure("No se pudo eliminar el punto de restauración: " +
                                file.errorString().toStdString());
    return Outcome::success();
}

} // namespace ostrel
