#pragma once

#include "bridge/outcome.h"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

namespace ostrel {

struct RtuHttp;

// A POST's outcome, and whether the device itself refused it (an envelope with `ok` false)
// rather than leaving it without an answer (no connection, a time-out, a cut-off or
// unreadable body).
struct Submitted {
    Outcome outcome;
    bool refusedByDevice = false;
};

// One request to the device's HTTP API: "http://" + host + path, X-Token on every request
// but the login, and the answer's ApiResponse envelope deciding the outcome (never the
// HTTP status). No time limit of our own: the operating system's connect time-out applies.
class DeviceHttp {
public:
    explicit DeviceHttp(RtuHttp& shared) : shared_(shared) {}

    // GET: the envelope's data (null when absent), or an error text. With `asText` the data
    // stays the device's JSON text (decodeEnvelopeAsText).
    QCoro::Task<Outcome> fetch(std::string host, std::string token, std::string path,
                               bool asText = false);
    // POST with a JSON body: the envelope's data (null when absent), or an error text.
    QCoro::Task<Outcome> submit(std::string host, std::string token, std::string path, Json body);
    // As submit, telling a refusal from no answer.
    QCoro::Task<Submitted> submitTelling(std::string host, std::string token, std::string path,
                                         Json body);
    // POST /api/v1/auth with the password, at most twice: the session token, or an error text.
    QCoro::Task<Outcome> login(std::string host, std::string password);

private:
    RtuHttp& shared_;
};

// The envelope's verdict on a response body: data on ok, the device's error text (or
// "Error desconocido") when not ok, "error decoding response body" when the body is not an
// envelope.
Outcome decodeEnvelope(const QByteArray& body);

} // namespace ostrel
