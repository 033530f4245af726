/*
 * Runs device commands through a test core's registry against scripted HTTP servers on the
 * loopback interface, then checks both sides: the request the server recorded and the Outcome the
 * caller received. The first group covers the request table, how the answer envelope is judged,
 * host checking, held requests and the answer size limit. The second covers the login, whose
 * attempts, pause and error texts depend on how the connection fails. The tests read the servers'
 * request lists after each call, so the counts are part of what is proved. The refused and
 * timed-out logins run in real time and are slow.
 */
#include "bridge/json_text.h"
#include "http/http_exchange.h"
#include "scripted_http_server.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ostrel;
using test::invokeNow;
using test::jsonAnswer;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;

namespace {

// A command's result, whether it came as a tree or as the device's text.
Json resultOf(const Outcome& o) {
    // An empty `resultText` means the command filled the `result` tree instead, so a table row
    // need not say which of the two forms its command uses.
    return o.resultText.empty() ? o.result : Json::parse(o.resultText);
}

// One row of the request table: the command and its arguments, then the method, path and body the
// device must receive.
struct EndpointCase {
    const char* command;
    // Merged over `host` and `token`, which the loop supplies; an empty value adds nothing.
    Json extraArgs;
    const char* method;
    const char* path;
    Json body; // null: no body expected
    // False when the command must end with a null result even though the scripted device sends
    // data with each answer.
    bool returnsData;
};

// Every device command becomes exactly the request of the device's endpoint table.
TEST(DeviceHttpCommands, EachCommandSendsItsRequest) {
    // An expected body of `Json::object()` differs from null: the device must receive `{}` with a
    // JSON content type, not an empty body. In the password row `next` has to arrive twice, as
    // `new_psw` and `new_psw_rep`. In the first variable write no `bit` is given, yet the body
    // must carry `"bit": null`, because a missing key and a null one compare as different. The
    // value 1 matches 1.0, since numbers compare by value.
    const std::vector<EndpointCase> cases = {
        {"rtu_get_status", {}, "GET", "/api/v1/status", nullptr, true},
        {"rtu_get_io_status", {}, "GET", "/api/v1/io/status", nullptr, true},
        {"rtu_get_slaves", {}, "GET", "/api/v1/slaves", nullptr, true},
        {"rtu_get_config", {{"module", "wifi"}}, "GET", "/api/v1/config/wifi", nullptr, true},
        {"rtu_set_config",
         {{"module", "io"}, {"data", {{"io", {{"debounce", {1, 2}}}}}}},
         "POST",
         "/api/v1/config/io",
         {{"io", {{"debounce", {1, 2}}}}},
         false},
        {"rtu_set_dout",
         {{"number", 3}, {"state", 2}},
         "POST",
         "/api/v1/io/dout",
         {{"dout", {{"number", 3}, {"state", 2}}}},
         false},
        {"rtu_script_stop", {}, "POST", "/api/v1/script/stop", Json::object(), false},
        {"rtu_script_resume", {}, "POST", "/api/v1/script/resume", Json::object(), false},
        {"rtu_change_password",
         {{"actual", "viejo"}, {"next", "nuevo"}},
         "POST",
         "/api/v1/auth/password",
         {{"actual_psw", "viejo"}, {"new_psw", "nuevo"}, {"new_psw_rep", "nuevo"}},
         false},
        {"rtu_log_status", {}, "GET", "/api/v1/log/status", nullptr, true},
        {"rtu_get_log", {{"from", 0}, {"count", 50}}, "GET", "/api/v1/log/0/50", nullptr, true},
        {"rtu_log_clear", {}, "POST", "/api/v1/log/clear", Json::object(), false},
        {"rtu_log_import",
         {{"reset", true}, {"entries", {{{"v", 1}}}}},
         "POST",
         "/api/v1/log/import",
         {{"reset", true}, {"entries", {{{"v", 1}}}}},
         true},
        {"rtu_resend_log", {{"count", 25}}, "POST", "/api/v1/log/resend", {{"count", 25}}, false},
        {"rtu_get_crash_log_status", {}, "GET", "/api/v1/crashlog/status", nullptr, true},
        {"rtu_get_crash_log",
         {{"from", 5}, {"count", 10}},
         "GET",
         "/api/v1/crashlog/5/10",
         nullptr,
         true},
        {"rtu_sync_time",
         {{"hour", 13}, {"minute", 5}, {"second", 59}, {"day", 14}, {"month", 12}, {"year", 2026}},
         "POST",
         "/api/v1/ntp/sync",
         {{"hour", 13}, {"minute", 5}, {"second", 59}, {"day", 14}, {"month", 12}, {"year", 2026}},
         false},
        {"rtu_get_debug_log",
         {{"from", 4294967295u}},
         "GET",
         "/api/v1/debug/log/4294967295",
         nullptr,
         true},
        {"rtu_debug_command",
         {{"cmd", "+mqtt#"}},
         "POST",
         "/api/v1/debug/command",
         {{"cmd", "+mqtt#"}},
         false},
        {"rtu_debug_variables",
         {{"vars", {{{"address", 0}, {"type", 64}}}}},
         "POST",
         "/api/v1/debug/variables",
         {{"vars", {{{"address", 0}, {"type", 64}}}}},
         true},
        {"rtu_debug_write_variable",
         {{"address", 10}, {"varType", 64}, {"value", 2.5}},
         "POST",
         "/api/v1/debug/variable",
         {{"address", 10}, {"varType", 64}, {"value", 2.5}, {"bit", nullptr}},
         false},
        {"rtu_debug_write_variable",
         {{"address", 10}, {"varType", 0}, {"value", 1}, {"bit", 3}},
         "POST",
         "/api/v1/debug/variable",
         {{"address", 10}, {"varType", 0}, {"value", 1.0}, {"bit", 3}},
         false},
        {"rtu_ota_from_url",
         {{"url", "http://10.0.0.2/rtu.bin"}},
         "POST",
         "/api/v1/ota",
         {{"url", "http://10.0.0.2/rtu.bin"}},
         false},
        {"rtu_get_ota_status", {}, "GET", "/api/v1/ota/status", nullptr, true},
    };
    // The same data goes out for every command, so the rows without `returnsData` show that it is
    // dropped rather than absent.
    ScriptedHttpServer device(
        [](const HttpRequest&) { return jsonAnswer(200, R"({"ok":true,"data":{"answer":42}})"); });
    // One core serves the whole table; the connection count at the end depends on it, as a new
    // core per row could not reuse a connection.
    auto core = test::makeCore();
    for (const EndpointCase& c : cases) {
        Json args = {{"host", device.host()}, {"token", "tok-123"}};
        for (const auto& [k, v] : c.extraArgs.items())
            args[k] = v;
        // Taken before the call so that the check below sees exactly one new request; a command
        // that sent two would fail there.
        const size_t before = device.requests.size();
        Outcome o = invokeNow(core->registry(), c.command, args);
        // Stops the whole test, because the request checks below would otherwise look at an
        // earlier command's request.
        ASSERT_TRUE(o.ok) << c.command << ": " << o.error;
        const Json expected = c.returnsData ? Json{{"answer", 42}} : Json();
        EXPECT_EQ(resultOf(o), expected) << c.command;
        ASSERT_EQ(device.requests.size(), before + 1) << c.command;
        const HttpRequest& r = device.requests.back();
        EXPECT_EQ(r.method, c.method) << c.command;
        EXPECT_EQ(r.path.toStdString(), c.path) << c.command;
        EXPECT_EQ(r.header("x-token"), "tok-123") << c.command;
        // Null stands for "no body at all", so it is tested on the raw bytes; parsing an empty
        // body as JSON would throw.
        if (c.body.is_null()) {
            EXPECT_TRUE(r.body.isEmpty()) << c.command;
        } else {
            EXPECT_EQ(r.header("content-type"), "application/json") << c.command;
            // Compared as parsed trees, so key order and spacing in the sent text do not matter.
            EXPECT_EQ(Json::parse(r.body.toStdString()), c.body) << c.command;
        }
    }
    // One kept-alive connection served them all.
    EXPECT_EQ(device.connections, 1);
}

// One scripted answer and the Outcome it must lead to.
struct EnvelopeCase {
    int status;
    const char* body;
    bool ok;
    Json result;       // when ok
    const char* error; // when not ok
};

// The `ok` field alone settles success: 503 with `"ok":true` succeeds, 200 with `"ok":false`
// fails. A missing or null `error` gives the generic text, while an `error` of another type, an
// `ok` that is missing or not a boolean, or a body that is not an object counts as undecodable.
TEST(DeviceHttpCommands, TheEnvelopeDecidesNeverTheStatus) {
    const std::vector<EnvelopeCase> cases = {
        {500, R"({"ok":false,"error":"x"})", false, nullptr, "x"},
        {400, R"({"ok":false,"error":"El módulo wifi no admite la clave bluetooth"})", false,
         nullptr, "El módulo wifi no admite la clave bluetooth"},
        {405, R"({"ok":false,"error":"método"})", false, nullptr, "método"},
        {409, R"({"ok":false,"error":"conflicto"})", false, nullptr, "conflicto"},
        {503, R"({"ok":true,"data":1})", true, 1, nullptr},
        {200, R"({"ok":true})", true, nullptr, nullptr},
        {200, R"({"ok":true,"data":5,"extra":[1]})", true, 5, nullptr},
        {404, R"({"data":{"a":1},"ok":true})", true, {{"a", 1}}, nullptr},
        {200, R"({"ok":false})", false, nullptr, "Error desconocido"},
        {200, R"({"ok":false,"error":null})", false, nullptr, "Error desconocido"},
        {200, "<html><body>404 Not Found</body></html>", false, nullptr,
         "error decoding response body"},
        {200, R"({"data":1})", false, nullptr, "error decoding response body"},
        {200, R"({"ok":"true"})", false, nullptr, "error decoding response body"},
        {200, R"({"ok":false,"error":7})", false, nullptr, "error decoding response body"},
        {200, "", false, nullptr, "error decoding response body"},
        {200, "[1,2]", false, nullptr, "error decoding response body"},
    };
    auto core = test::makeCore();
    for (const EnvelopeCase& c : cases) {
        // The handler holds `c` by reference; the server is destroyed at the end of each round,
        // before the loop moves to the next row.
        ScriptedHttpServer device(
            [&c](const HttpRequest&) { return jsonAnswer(c.status, c.body); });
        Outcome o = invokeNow(core->registry(), "rtu_get_status",
                              {{"host", device.host()}, {"token", "t"}});
        EXPECT_EQ(o.ok, c.ok) << c.body;
        // Only the field that applies is compared. `error` is a null pointer in the successful
        // rows, and comparing a std::string with a null char pointer is undefined.
        if (c.ok)
            EXPECT_EQ(o.result, c.result) << c.body;
        else
            EXPECT_EQ(o.error, c.error) << c.body;
    }
}

// A log range goes on as the device's own text (its order, no white space); other answers are
// read into a tree.
TEST(DeviceHttpCommands, LogRangesPassOnTheDevicesText) {
    // Has white space both between tokens and inside the string "a; b": the first must disappear
    // and the second must stay.
    const char* body =
        "{\"ok\": true, \"data\": {\"entries\": [{\"index\": 7, \"name\": \"a; b\"}]}}";
    ScriptedHttpServer device([body](const HttpRequest&) { return jsonAnswer(200, body); });
    auto core = test::makeCore();
    const Json args = {{"host", device.host()}, {"token", "t"}, {"from", 7}, {"count", 1}};
    Outcome log = invokeNow(core->registry(), "rtu_get_log", args);
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_EQ(log.resultText, R"({"entries":[{"index":7,"name":"a; b"}]})");
    // The device's text is placed in the envelope as it stands, not quoted as a string.
    EXPECT_EQ(envelopeText(log), R"({"ok":true,"result":{"entries":[{"index":7,"name":"a; b"}]}})");
    Outcome logStatus =
        invokeNow(core->registry(), "rtu_log_status", {{"host", device.host()}, {"token", "t"}});
    ASSERT_TRUE(logStatus.ok) << logStatus.error;
    // The same body through a command that does not pass text on: the text stays empty and the
    // tree holds the data.
    EXPECT_TRUE(logStatus.resultText.empty());
    EXPECT_EQ(logStatus.result, Json::parse(R"({"entries":[{"index":7,"name":"a; b"}]})"));
}

// The device's answer carries `{"saved":true}`, but the caller must see a plain success with a
// null result.
TEST(DeviceHttpCommands, SetConfigDiscardsTheDevicesData) {
    ScriptedHttpServer device(
        [](const HttpRequest&) { return jsonAnswer(200, R"({"ok":true,"data":{"saved":true}})"); });
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_set_config",
                          {{"host", device.host()},
                           {"token", "t"},
                           {"module", "wifi"},
                           {"data", {{"wifi_sta", {{"enabled", true}}}}}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
}

// Three points of failure with three texts: before an answer starts, in the middle of its body,
// and while the request is still being built.
TEST(DeviceHttpCommands, TransportFailuresHaveTheClientTexts) {
    auto core = test::makeCore();
    // Nothing listens on a port we just closed.
    const quint16 closedPort = test::closedPort();
    const std::string closedHost = "127.0.0.1:" + std::to_string(closedPort);
    Outcome o =
        invokeNow(core->registry(), "rtu_get_status", {{"host", closedHost}, {"token", "t"}});
    // The text quotes the full URL, path included, so a changed endpoint path also changes this
    // message.
    EXPECT_EQ(o.error, "error sending request for url (http://" + closedHost + "/api/v1/status)");

    // A connection reset while the body arrives.
    ScriptedHttpServer resets([](const HttpRequest&) {
        // Announces 100 bytes and delivers 14 before the reset. The headers have arrived by then,
        // so the failure belongs to the body and not to sending.
        return ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: 100\r\n\r\n{\"ok\":true,\"da",
                              false, true};
    });
    o = invokeNow(core->registry(), "rtu_get_status", {{"host", resets.host()}, {"token", "t"}});
    EXPECT_EQ(o.error, "request or response body error");

    // A token that is not a header value: nothing is sent.
    ScriptedHttpServer device([](const HttpRequest&) { return jsonAnswer(200, R"({"ok":true})"); });
    // The line break in the token would start a header line of its own, so building the request
    // has to fail and the device must see nothing.
    o = invokeNow(core->registry(), "rtu_get_status",
                  {{"host", device.host()}, {"token", "t\r\nX-Evil: 1"}});
    EXPECT_EQ(o.error, "builder error");
    EXPECT_TRUE(device.requests.empty());
}

// The host goes into the URL only when it is a host: a name, a dotted IPv4 address or an IPv6
// address in brackets, with an optional port, trimmed. Anything else fails before any request
// (or, for the update from a file, before the delivery server opens).
TEST(DeviceHttpCommands, TheHostIsCheckedBeforeAnyRequest) {
    // Runs each bad host through four commands, then shows that the accepted spellings do reach a
    // device.
    auto core = test::makeCore();
    ScriptedHttpServer device(
        [](const HttpRequest&) { return jsonAnswer(200, R"({"ok":true,"data":{"token":"k"}})"); });
    const std::string port = std::to_string(device.port());
    const std::string at = "127.0.0.1:" + port;
    // Many entries begin with the address of a listening device, so a check that cut off the tail
    // and went on would leave a request behind and fail the count below. Others sit just outside a
    // rule: port 65536 is one past the largest, 256 is one past the largest IPv4 part, and `::1`
    // lacks its brackets.
    const std::vector<std::string> bad = {
        at + "/x?y#z",   "127.0.0.9:9/x?y#z",
        at + "/api",     at + "?a=b",
        at + "#",        "user@" + at,
        "http://" + at,  at + ":1",
        "127.0.0.1:0",   "127.0.0.1:65536",
        "127.0.0.1:+80", "127.0.0.1:",
        "127.0.0.256",   "127.0.0",
        "127.0.0.01",    "::1",
        "[::1",          "[::1]x",
        "[127.0.0.1]",   "[fe80::1%25eth0]",
        "my device",     "",
        "   ",           "a..b",
        "-dev.local",    "dev_1",
        "dev\r\nX: 1",   "dispositivo\u00f1",
    };
    // Each command has its other arguments in place, so the host is the only thing left to object
    // to.
    const std::vector<std::pair<const char*, Json>> commands = {
        {"rtu_get_status", {{"token", "t"}}},
        {"rtu_set_config", {{"token", "t"}, {"module", "io"}, {"data", Json::object()}}},
        {"rtu_auth", {{"password", "p"}}},
        {"rtu_ota_from_file", {{"token", "t"}, {"fileBytes", {1, 2}}, {"fileName", "a.bin"}}},
    };
    for (const auto& [command, extra] : commands) {
        for (const std::string& host : bad) {
            // A copy, because `extra` serves every host in the list.
            Json args = extra;
            args["host"] = host;
            Outcome o = invokeNow(core->registry(), command, args);
            // The text quotes the host exactly as given, so the blank entry comes back with its
            // three spaces.
            EXPECT_EQ(o.error, "Dirección de equipo inválida: " + host) << command << " " << host;
        }
    }
    EXPECT_TRUE(device.requests.empty());

    // A second server on the IPv6 loopback, needed for the bracketed hosts below; its port differs
    // from the first one's in general, so each host names its own.
    ScriptedHttpServer device6(
        [](const HttpRequest&) { return jsonAnswer(200, R"({"ok":true,"data":5})"); },
        QHostAddress::LocalHostIPv6);
    // Without an IPv6 loopback address on the machine the test ends here.
    ASSERT_TRUE(device6.listening);
    // The second entry shows that surrounding white space is trimmed, and the last two are the
    // short and long spelling of one IPv6 address.
    const std::vector<std::string> good = {
        at,
        " " + at + "\t\n",
        "localhost:" + port,
        "[::1]:" + std::to_string(device6.port()),
        "[0:0:0:0:0:0:0:1]:" + std::to_string(device6.port()),
    };
    for (const std::string& host : good) {
        Outcome o = invokeNow(core->registry(), "rtu_get_status", {{"host", host}, {"token", "t"}});
        EXPECT_TRUE(o.ok) << host << ": " << o.error;
    }
    // The bad hosts left `device` at zero requests, so the sum over both servers must equal the
    // five good hosts, one request each.
    EXPECT_EQ(device.requests.size() + device6.requests.size(), good.size());
}

// Requests have no time limit of their own, and the core does not limit how many reach one
// device: a device that holds seven of them still gets (and answers) the eighth at once.
TEST(DeviceHttpCommands, ADeviceHoldingRequestsNeverMakesTheNextOneWait) {
    auto core = test::makeCore();
    constexpr size_t kHeld = 7;
    // Declared outside the block so that the tasks outlive the device and can be awaited once it
    // is gone.
    std::vector<QCoro::Task<Outcome>> held;
    {
        // The handler reads `device` itself, which works because it runs only when a request comes
        // in, after construction. It counts on the current request being in the list already:
        // sizes 1 to 7 are held and size 8 is answered.
        ScriptedHttpServer device([&](const HttpRequest&) {
            if (device.requests.size() <= kHeld)
                return ScriptedAnswer{{}, false, false, true}; // never answered
            return jsonAnswer(200, R"({"ok":true,"data":8})");
        });
        // Runs the event loop until the device has seen `count` requests or 5 seconds have passed.
        // It gives up silently, so each call is followed by an ASSERT on the size.
        auto waitForRequests = [&](size_t count) {
            QElapsedTimer clock;
            clock.start();
            while (device.requests.size() < count && clock.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        for (size_t i = 0; i < kHeld; ++i) {
            // The task is stored rather than awaited: a QCoro task starts running when it is
            // called, and waiting for it here would block on an answer that does not come.
            held.push_back(core->registry().invoke("rtu_get_status",
                                                   {{"host", device.host()}, {"token", "t"}}));
        }
        waitForRequests(kHeld);
        ASSERT_EQ(device.requests.size(), kHeld) << "each held request reaches the device";
        auto next =
            core->registry().invoke("rtu_get_status", {{"host", device.host()}, {"token", "t"}});
        waitForRequests(kHeld + 1);
        // Checked before waiting for `next`; if the request were queued behind the held ones,
        // waitFor would hang instead of failing.
        ASSERT_EQ(device.requests.size(), kHeld + 1) << "the next request must not wait";
        Outcome o = QCoro::waitFor(next);
        EXPECT_EQ(o.result, 8);
        // The eighth answer must not have come about by ending one of the held requests.
        for (const auto& task : held)
            EXPECT_FALSE(task.isReady());
    }
    // The device goes away: the held requests end with the client's text.
    for (auto& task : held) {
        // The server was destroyed at the end of the block, and that closing is what lets these
        // waits finish.
        Outcome o = QCoro::waitFor(task);
        EXPECT_FALSE(o.ok);
    }
}

// A device answer longer than the limit is not kept, whether its length is announced or not;
// one just under it is read.
TEST(DeviceHttpCommands, AnswersOverTheLimitAreAbandoned) {
    // Builds a valid envelope of exactly `size` bytes: the head, the filler, and 3 closing bytes.
    // For size 100 the head takes 27, so 70 letters follow and 27 + 70 + 3 = 100.
    auto envelope = [](qint64 size) {
        const QByteArray head = R"({"ok":true,"data":{"cert":")";
        return head + QByteArray(size - head.size() - 3, 'A') + R"("}})";
    };
    struct Case {
        const char* what;
        ScriptedAnswer answer;
        bool ok;
    };
    // A single byte too many, against the last case, which has exactly `kMaxAnswerBytes`; together
    // they fix the limit as inclusive.
    const QByteArray over = envelope(kMaxAnswerBytes + 1);
    // The second case has no Content-Length and ends by closing the connection, so its size can be
    // found out only by counting the bytes as they arrive.
    const std::vector<Case> cases = {
        {"announced over the limit", jsonAnswer(200, over), false},
        {"over the limit without a length",
         {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + over,
          true},
         false},
        {"at the limit", jsonAnswer(200, envelope(kMaxAnswerBytes)), true},
    };
    auto core = test::makeCore();
    for (const Case& c : cases) {
        ScriptedHttpServer device([&c](const HttpRequest&) { return c.answer; });
        Outcome o = invokeNow(core->registry(), "rtu_get_status",
                              {{"host", device.host()}, {"token", "t"}});
        EXPECT_EQ(o.ok, c.ok) << c.what;
        if (!c.ok) {
            // The same text as for a body cut off by a reset; callers cannot tell the two apart by
            // it.
            EXPECT_EQ(o.error, "request or response body error") << c.what;
        }
    }
}

// The result is the bare token string, not the object the device wraps it in.
TEST(DeviceHttpLogin, ReturnsTheTokenAndSendsOnlyThePassword) {
    ScriptedHttpServer device([](const HttpRequest&) {
        return jsonAnswer(200, R"({"ok":true,"data":{"token":"a1b2c3"}})");
    });
    auto core = test::makeCore();
    Outcome o =
        invokeNow(core->registry(), "rtu_auth", {{"host", device.host()}, {"password", "clave"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, "a1b2c3");
    ASSERT_EQ(device.requests.size(), 1u);
    const HttpRequest& r = device.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/auth");
    // There is no token before the login, so the header that the other commands send must be
    // absent.
    EXPECT_TRUE(r.header("x-token").isEmpty());
    // Comparing the whole body shows that the password is its only key. The extra parentheses are
    // needed because the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(Json::parse(r.body.toStdString()), (Json{{"password", "clave"}}));
}

// Any answer, even an unreadable one, is final: only a failure to connect leads to a second
// attempt. A success without a string token, whether it is a number, missing, or `data` is itself
// a string, is reported as having no token.
TEST(DeviceHttpLogin, AnswersEndTheLoginWhateverTheySay) {
    struct Case {
        const char* body;
        const char* error;
    };
    auto core = test::makeCore();
    for (const Case& c :
         {Case{R"({"ok":true,"data":{"token":12}})", "Respuesta sin token"},
          Case{R"({"ok":true,"data":"tok"})", "Respuesta sin token"},
          Case{R"({"ok":true})", "Respuesta sin token"},
          Case{R"({"ok":false,"error":"Contraseña incorrecta"})", "Contraseña incorrecta"},
          Case{"<html>busy</html>", "error decoding response body"}}) {
        // Status 401 throughout, also for the rows with `"ok":true`, so the errors can come only
        // from the body.
        ScriptedHttpServer device([&c](const HttpRequest&) { return jsonAnswer(401, c.body); });
        Outcome o =
            invokeNow(core->registry(), "rtu_auth", {{"host", device.host()}, {"password", "p"}});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(device.requests.size(), 1u) << "no second attempt after an answer: " << c.body;
    }
}

TEST(DeviceHttpLogin, ConnectionDroppedWithoutAnswerFailsAtOnce) {
    // The connection is accepted and the request read, then it is reset without a single byte of
    // answer; this is what sets it apart from a refused connection.
    ScriptedHttpServer device([](const HttpRequest&) { return ScriptedAnswer{{}, false, true}; });
    auto core = test::makeCore();
    QElapsedTimer clock;
    clock.start();
    Outcome o =
        invokeNow(core->registry(), "rtu_auth", {{"host", device.host()}, {"password", "p"}});
    EXPECT_EQ(o.error, "error sending request for url (http://" + device.host() + "/api/v1/auth)");
    // Not one of the retried failures: no second attempt after the 2-second pause. (Qt's
    // transport itself may resend once at once over a fresh connection.)
    EXPECT_LT(clock.elapsed(), 1900);
}

// Runs at the real pause: two attempts 2 seconds apart, then the refusal quoting the host
// as typed, port included.
TEST(DeviceHttpLogin, RefusedConnectionIsTriedTwiceTwoSecondsApart) {
    const quint16 closedPort = test::closedPort();
    const std::string host = "127.0.0.1:" + std::to_string(closedPort);
    auto core = test::makeCore();
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(core->registry(), "rtu_auth", {{"host", host}, {"password", "p"}});
    EXPECT_EQ(o.error, "Conexión rechazada por " + host + ".");
    // A refusal on loopback comes at once, so an elapsed time of 2 seconds can come only from the
    // pause between attempts.
    EXPECT_GE(clock.elapsed(), 2000);
}

// A listener whose accept queue is full: the system drops further connection requests, so
// connecting times out (about a minute here) instead of being refused.
class FullListener {
public:
    // Sets up the listener and fills its queue. On failure it returns early with `port_` still 0,
    // which the test checks before using the object.
    FullListener() {
        // Zeroed, so the port is 0 and bind lets the system choose a free one.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof address;
        // The order matters: the chosen port exists only after bind, and getsockname writes it
        // back into `address`, which the connect below then uses as its target.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        port_ = ntohs(address.sin_port);
        // The one connection the queue holds, never accepted.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Succeeds although nobody calls accept, because the system completes the handshake itself
        // and parks the connection in the queue.
        EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), length), 0);
    }
    // Closing the filler frees the queue, so it has to stay open as long as the test needs
    // connections to time out.
    ~FullListener() {
        ::close(filler_);
        ::close(listener_);
    }
    // In host byte order; 0 means that the setup failed.
    quint16 port() const { return port_; }

private:
    // -1 stands for "no socket"; closing it merely returns an error, so the destructor also works
    // after an early return.
    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};

// Runs at the real limits: both attempts time out, the text says the device is unreachable.
TEST(DeviceHttpLogin, ConnectTimingOutTwiceMeansUnreachable) {
    FullListener device;
    // A constructor cannot stop the test, so the failed setup is caught here.
    ASSERT_NE(device.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(device.port());
    auto core = test::makeCore();
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(core->registry(), "rtu_auth", {{"host", host}, {"password", "p"}});
    EXPECT_EQ(o.error, "No se puede alcanzar el dispositivo en " + host + ".");
    // Only a lower bound, the pause between the attempts; the connect timeouts come on top and
    // depend on the system.
    EXPECT_GE(clock.elapsed(), 2000);
}

} // namespace
