/*
 * Fills the method table with the device's RPC methods. Each handler unpacks its JSON params,
 * calls the DeviceModel and returns the result, or a default Json() when there is nothing to tell.
 * The local `add` puts a restart check in front of every handler. The handlers keep a plain
 * pointer to the model, so the model must outlive any use of the table.
 */
#include "rpc/device_methods.h"

#include "model/device_model.h"
#include "rpc/params.h"
#include "rpc/rpc_error.h"

namespace nodeq_sim {
namespace {

// Params that travel bare over RPC ("wifi", 25, [...]) may also come wrapped in an object.
const Json& bareOr(const Json& params, std::string_view key) {
    // "wifi" and {"module": "wifi"} both give "wifi". An object without the key comes back whole,
    // which leaves it to the caller's conversion to judge it. The result refers into `params` and
    // must not outlive it.
    if (params.is_object() && params.contains(key))
        return params[std::string(key)];
    return params;
}

QDateTime timeFrom(const Json& p) {
    const auto field = [&p](std::string_view key, std::uint64_t max) {
        return static_cast<int>(unsignedParam(p, key, max));
    };
    const QDate date(field("year", 9999), field("month", 12), field("day", 31));
    const QTime time(field("hour", 23), field("minute", 59), field("second", 59));
    // The field limits look at each number alone: day 31 and month 2 both pass them, and only
    // isValid() sees that there is no such date.
    if (!date.isValid() || !time.isValid())
        throw RpcError("Fecha u hora inválida");
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

void registerDeviceMethods(MethodTable& table, DeviceModel& model) {
    DeviceModel* m = &model;
    // Every method answers only while the device is up.
    const auto add = [&table, m](std::string name, MethodTable::Handler handler) {
        // The check runs at each call, not at registration, and throws before the handler, so a
        // request during a restart changes nothing.
        table.add(std::move(name), [m, handler = std::move(handler)](const Json& params) {
            if (m->restarting())
                throw RpcError("El equipo se está reiniciando");
            return handler(params);
        });
    };

    add("login", [m](const Json& p) {
        const std::string password = asString(bareOr(p, "password"), "password");
        // A wrong password is reported in the `error` member of a normal answer, not by throwing.
        return Json{{"error", m->checkPassword(password) ? "" : kWrongPasswordText}};
    });
    add("changePassword", [m](const Json& p) {
        m->changePassword(stringParam(p, "actual"), stringParam(p, "next"));
        return Json();
    });

    add("getStatus", [m](const Json&) { return m->status(); });
    add("getIoStatus", [m](const Json&) { return m->ioStatus(); });
    add("getSlaves", [m](const Json&) { return m->slavesMap(); });

    // Reading takes the module name bare or wrapped; setConfig below hands its params to the model
    // as they came.
    add("getConfig",
        [m](const Json& p) { return m->readConfig(asString(bareOr(p, "module"), "module")); });
    add("setConfig", [m](const Json& p) {
        m->writeConfig(p);
        return Json();
    });

    add("setDout", [m](const Json& p) {
        m->setOutput(unsignedParam(p, "number"), unsignedParam(p, "state", 255));
        return Json();
    });
    add("scriptStop", [m](const Json&) {
        m->stopScript();
        return Json();
    });
    add("scriptResume", [m](const Json&) {
        m->resumeScript();
        return Json();
    });
    add("syncTime", [m](const Json& p) {
        m->syncTime(timeFrom(p));
        return Json();
    });

    add("getLogStatus", [m](const Json&) { return m->log().status(); });
    add("getLogRange", [m](const Json& p) {
        return m->log().range(unsignedParam(p, "from"), unsignedParam(p, "count"),
                              m->timezoneHours());
    });
    add("clearLog", [m](const Json&) {
        m->clearLog();
        return Json();
    });
    add("importLog", [m](const Json& p) {
        const bool reset = asBool(requireMember(p, "reset"), "reset");
        // The entries are parsed before importLog is entered, so an exception from parsing leaves
        // the log as it was, even with `reset` true. The answer is the log's status after the
        // import.
        m->importLog(reset, EventLog::parseImport(requireMember(p, "entries")));
        return m->log().status();
    });
    add("resend_log", [m](const Json& p) {
        // The count may come bare, as 25, or as {"count": 25}.
        m->resendLog(asUnsigned(bareOr(p, "count"), "count"));
        return Json{{"reply", "OK"}};
    });

    add("getCrashLogStatus", [m](const Json&) { return m->crashLog().status(m->bootCount()); });
    add("getCrashLogRange", [m](const Json& p) {
        return m->crashLog().range(unsignedParam(p, "from"), unsignedParam(p, "count"));
    });

    add("getDebugLog", [m](const Json& p) {
        const DebugConsole::Chunk chunk =
            m->readDebug(static_cast<std::uint32_t>(unsignedParam(p, "from")));
        return Json{{"text", chunk.text}, {"cursor", chunk.cursor}, {"lost", chunk.lost}};
    });
    add("debugCommand", [m](const Json& p) {
        m->debugCommand(stringParam(p, "cmd"));
        return Json();
    });
    // The list of variables may come bare or under "vars".
    add("debugVariables", [m](const Json& p) { return m->readVariables(bareOr(p, "vars")); });
    add("debugWriteVariable", [m](const Json& p) {
        // Without a "bit" member this stays empty and the whole value is written. 31 is the top
        // bit of the 32-bit kinds; the tighter limit of a 16-bit kind depends on varType and is
        // checked in VariableArea::write.
        std::optional<std::uint64_t> bit;
        if (const std::optional<Json> b = optionalMember(p, "bit"))
            bit = asUnsigned(*b, "bit", 31);
        // varType is a single type byte, so with the limit of 255 the cast to int loses nothing.
        m->writeVariable(unsignedParam(p, "address", 0xFFFF),
                         static_cast<int>(unsignedParam(p, "varType", 255)),
                         asNumber(requireMember(p, "value"), "value"), bit);
        return Json();
    });

    add("startOta", [m](const Json& p) {
        m->startOta(QString::fromStdString(stringParam(p, "url")));
        return Json();
    });
    add("getOtaStatus", [m](const Json&) { return m->otaStatus(); });
}

} // namespace nodeq_sim
