#include "rtu_client/envelope_text.h"

#include "bridge/json_chars.h"
#include "bridge/plain_json.h"
#include "http/http_exchange.h"

#include <optional>
#include <string_view>

namespace ostrel {
namespace {

// Checks the whole text as the general parser reads it (events only, no tree) and notes the
// kinds of the top object's "ok" and "error" members; a repeated member counts by its last
// occurrence, as in a parsed object.
class EnvelopeCheck {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    enum class Kind { Absent, Null, Boolean, String, Other };

    bool topIsObject = false;
    Kind ok = Kind::Absent;
    bool okValue = false;
    Kind error = Kind::Absent;
    std::string errorText;

    bool null() { return value(Kind::Null); }
    bool boolean(bool v) {
        if (depth_ == 1 && key_ == "ok")
            okValue = v;
        return value(Kind::Boolean);
    }
    bool number_integer(number_integer_t) { return value(Kind::Other); }
    bool number_unsigned(number_unsigned_t) { return value(Kind::Other); }
    bool number_float(number_float_t, const string_t&) { return value(Kind::Other); }
    bool string(string_t& v) {
        if (depth_ == 1 && key_ == "error")
            errorText = std::move(v);
        return value(Kind::String);
    }
    bool binary(binary_t&) { return value(Kind::Other); }

    bool start_object(std::size_t) {
        if (depth_ == 0)
            topIsObject = true;
        return open();
    }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& k) {
        if (depth_ == 1)
            key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    std::size_t depth_ = 0;
    std::string key_;

    bool value(Kind kind) {
        if (depth_ != 1)
            return true;
        if (key_ == "ok")
            ok = kind;
        else if (key_ == "error")
            error = kind;
        return true;
    }
    bool open() {
        if (depth_ >= kMaxJsonDepth)
            return false;
        value(Kind::Other);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
};

// Just past the string token that opens at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// Just past the value that starts at `at`.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    const char first = text[at];
    if (first == '"')
        return stringEnd(text, at);
    if (first != '{' && first != '[') {
        while (at < text.size() && !isJsonSpace(text[at]) && text[at] != ',' && text[at] != '}' &&
               text[at] != ']')
            ++at;
        return at;
    }
    std::size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = stringEnd(text, at);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
        ++at;
    }
    return text.size();
}

// The texts of the top object's members "ok", "error" and "data" in a valid JSON text (the
// last of a repeated one, as in a parsed object).
struct EnvelopeMembers {
    std::optional<std::string_view> ok, error, data;
};

EnvelopeMembers envelopeMembers(std::string_view text) {
    EnvelopeMembers members;
    std::size_t at = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") // a byte order mark, which the parser skips
        at = 3;
    at = skipJsonSpace(text, at) + 1; // past '{'
    for (;;) {
        at = skipJsonSpace(text, at);
        if (at >= text.size() || text[at] == '}')
            return members;
        const std::size_t keyEnd = stringEnd(text, at);
        std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        std::string unescaped;
        if (key.find('\\') != std::string_view::npos) {
            unescaped = Json::parse(text.substr(at, keyEnd - at)).get<std::string>();
            key = unescaped;
        }
        at = skipJsonSpace(text, skipJsonSpace(text, keyEnd) + 1); // past ':'
        const std::size_t end = valueEnd(text, at);
        const std::string_view value = text.substr(at, end - at);
        if (key == "ok")
            members.ok = value;
        else if (key == "error")
            members.error = value;
        else if (key == "data")
            members.data = value;
        at = skipJsonSpace(text, end);
        if (at < text.size() && text[at] == ',')
            ++at;
    }
}

// A valid JSON text without its white space outside strings.
std::string compact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            const std::size_t end = stringEnd(text, at);
            out.append(text.substr(at, end - at));
            at = end;
        } else {
            if (!isJsonSpace(c))
                out.push_back(c);
            ++at;
        }
    }
    return out;
}

} // namespace

Outcome decodeEnvelopeAsText(const QByteArray& body) {
    const std::string_view text(body.constData(), std::size_t(body.size()));
    // The usual answer: plain JSON, ok true, no error text. Anything else is left to the
    // general parser's verdict.
    if (isPlainJson(text) && text[skipJsonSpace(text, 0)] == '{') {
        const EnvelopeMembers members = envelopeMembers(text);
        const bool noError =
            !members.error || members.error->front() == '"' || *members.error == "null";
        if (members.ok == "true" && noError)
            return members.data ? Outcome::successText(compact(*members.data)) : Outcome::success();
    }
    EnvelopeCheck check;
    const bool valid = Json::sax_parse(text.begin(), text.end(), &check, Json::input_format_t::json,
                                       /*strict=*/true);
    if (!valid || !check.topIsObject || check.ok != EnvelopeCheck::Kind::Boolean)
        return Outcome::failure(kDecodeError);
    using Kind = EnvelopeCheck::Kind;
    if (check.error != Kind::Absent && check.error != Kind::String && check.error != Kind::Null)
        return Outcome::failure(kDecodeError);
    if (check.okValue) {
        const std::optional<std::string_view> data = envelopeMembers(text).data;
        return data ? Outcome::successText(compact(*data)) : Outcome::success();
    }
    if (check.error != Kind::String)
        return Outcome::failure("Error desconocido");
    return Outcome::failure(std::move(check.errorText));
}

} // namespace ostrel
