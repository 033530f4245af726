/*
 * Holds the two envelope decoders against each other: decodeEnvelope, which builds a tree, and
 * decodeEnvelopeAsText, which hands on the device's own text for the data. The first test feeds
 * both the same bodies and requires equal verdicts, errors and data. The second fixes the exact
 * text, and how envelopeText wraps it for the caller.
 */
#include "bridge/json_text.h"
#include "rtu_client/device_http.h"
#include "rtu_client/envelope_text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Arrays nested `depth` deep around nothing: `nested(3)` is `[[[]]]`.
std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// Every body gets the same verdict from both decoders, and the same data.
TEST(EnvelopeText, SameVerdictAndDataAsTheParsedEnvelope) {
    // No verdict is written down here, as the parsed decoder sets it. The rows aim at places where
    // a text scanner could differ from a parser: repeated keys, an escaped key that spells `data`,
    // braces inside strings, a byte order mark, invalid UTF-8, a lone surrogate and a number too
    // large for a double. The enclosing object adds one level, so `nested(255)` makes a body 256
    // deep.
    const std::vector<std::string> bodies = {
        R"({"ok":true,"data":{"entries":[{"index":0,"name":"a b","value":"1.5"}]}})",
        "{ \"ok\" : true ,\n\t\"data\" : { \"s\" : \"x \\\"}{ ] y\" , \"n\" : [ 1 , -2.5e3 ] } "
        "}\r\n",
        "\xEF\xBB\xBF{\"ok\":true,\"data\":[1]}",
        R"({"ok":true,"data":1,"data":[2]})",
        R"({"ok":true,"d\u0061ta":[3],"extra":{"data":4}})",
        R"({"data":"first","ok":true})",
        R"({"ok":true,"data":12})",
        R"({"ok":true,"data":null})",
        R"({"ok":true})",
        R"({"ok":false,"error":"x"})",
        R"({"ok":false})",
        R"({"ok":false,"error":null})",
        R"({"ok":false,"error":"a","error":null})",
        R"({"ok":"x","ok":false,"error":"b"})",
        R"({"ok":false,"error":7})",
        R"({"ok":true,"error":[]})",
        R"({"ok":"true"})",
        R"({"data":1})",
        R"({"ok":true} x)",
        "[1,2]",
        "",
        "<html><body>404 Not Found</body></html>",
        "{\"ok\":true,\"data\":\"\xC3\x28\"}",
        R"({"ok":true,"data":"\ud800"})",
        R"({"ok":true,"data":1e400})",
        R"({"ok":true,"data":)" + nested(255) + "}",
        R"({"ok":true,"data":)" + nested(256) + "}",
        // Plain answers with the spellings a device uses.
        "{\"ok\":true,\"data\":{\"name\":\"presi\xC3\xB3n\",\"t\":\"a\\nb \\u00e9 \\\" \\\\\"}}",
        R"({"ok":true,"error":"","data":[0,-1,2.5,true,null,{}]})",
        R"({"ok":true,"error":null,"data":{"entries":[]}})",
        R"({"ok":false,"error":"Token inv\u00e1lido"})",
        R"({"ok":true,"data":{"v":1E2,"w":"\ud83d\ude00"}})",
        R"({"ok":true,"data":)" + nested(254) + "}",
    };
    for (const std::string& body : bodies) {
        const QByteArray bytes = QByteArray::fromStdString(body);
        const Outcome parsed = decodeEnvelope(bytes);
        const Outcome text = decodeEnvelopeAsText(bytes);
        EXPECT_EQ(text.ok, parsed.ok) << body;
        EXPECT_EQ(text.error, parsed.error) << body;
        // When the verdicts differ the checks above have already reported it, and there is no pair
        // of data to compare.
        if (parsed.ok && text.ok) {
            EXPECT_TRUE(text.result.is_null()) << body;
            // Missing data leaves the text empty, which corresponds to the null tree of the other
            // decoder; parsing an empty string would throw.
            const Json data = text.resultText.empty() ? Json() : Json::parse(text.resultText);
            EXPECT_EQ(data, parsed.result) << body;
        }
    }
}

// The data goes on as the device wrote it, in its own order and spelling, white space left out.
TEST(EnvelopeText, KeepsTheDevicesTextWithoutWhiteSpace) {
    const struct {
        const char* body;
        const char* text;
    } cases[] = {
        {R"({"ok":true,"data":{"z":1,"a":"\u00e9","b":1.50}})", R"({"z":1,"a":"\u00e9","b":1.50})"},
        {"{ \"ok\" : true ,\n\t\"data\" : { \"s\" : \"x \\\"}{ ] y\" , \"n\" : [ 1 , -2.5e3 ] } "
         "}\n",
         R"({"s":"x \"}{ ] y","n":[1,-2.5e3]})"},
        {R"({"data": "a b" ,"ok":true})", R"("a b")"},
        {R"({"ok":true,"data":12 })", "12"},
    };
    for (const auto& c : cases) {
        const Outcome o = decodeEnvelopeAsText(QByteArray(c.body));
        // Stops at the first failure, since a failed Outcome has no text to compare.
        ASSERT_TRUE(o.ok) << c.body << ": " << o.error;
        EXPECT_EQ(o.resultText, c.text) << c.body;
        // The text is inserted unchanged, so the last row gives `{"ok":true,"result":12}`.
        EXPECT_EQ(envelopeText(o), std::string(R"({"ok":true,"result":)") + c.text + "}");
    }
}

} // namespace
