#include "bridge/json_text.h"

#include "bridge/json_chars.h"
#include "bridge/json_spans.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ostrel {
namespace {

// Builds the JSON tree from parser events, collecting arrays of small integers as bytes.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    std::string error;
    // Estimated bytes the tree holds; parsing stops once it passes `budget`.
    std::size_t used = 0;
    std::size_t budget = SIZE_MAX;
    int argumentDepth = 1;
    bool overBudget = false;
    // Arrays and strings read ahead by the dedicated scanners: the text parsed holds `[]` and
    // `""` in their place, and they are filled in here by their ordinals.
    JsonSpans* spans = nullptr;

    bool null() { return insert(nullptr); }
    bool boolean(bool v) { return insert(v); }
    bool number_integer(number_integer_t v) { return insert(v); }
    bool number_unsigned(number_unsigned_t v) {
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.bytesOnly && v <= 255) {
                const std::size_t before = top.bytes.capacity();
                top.bytes.push_back(static_cast<std::uint8_t>(v));
                return charge(top.bytes.capacity() - before);
            }
        }
        return insert(v);
    }
    bool number_float(number_float_t v, const string_t&) { return insert(v); }
    bool string(string_t& v) {
        const std::size_t ordinal = strings_++;
        if (spans && nextString_ < spans->strings.size() &&
            spans->strings[nextString_].ordinal == ordinal) {
            v = std::move(spans->strings[nextString_++].value);
        }
        if (!charge(heapBytes(v)))
            return false;
        return insert(std::move(v));
    }
    bool binary(binary_t& v) { return insert(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object(), false); }
    bool key(string_t& k) {
        frames_.back().key = std::move(k);
        // A member of a map: its tree node, its key and its value's slot.
        return charge(kMemberBytes + heapBytes(frames_.back().key));
    }
    bool end_object() {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        const std::size_t ordinal = arrays_++;
        if (!open(Json::array(), true))
            return false;
        if (spans && nextBytes_ < spans->byteLists.size() &&
            spans->byteLists[nextBytes_].ordinal == ordinal) {
            frames_.back().scanned = &spans->byteLists[nextBytes_++].bytes;
        }
        return true;
    }
    bool end_array() {
        Frame& top = frames_.back();
        if (top.scanned) {
            // What the element-by-element path would have reserved, doubling from one.
            std::size_t capacity = 1;
            while (capacity < top.scanned->size())
                capacity *= 2;
            if (!charge(capacity))
                return false;
            *top.node = Json::binary(std::move(*top.scanned));
        } else if (top.bytesOnly && !top.bytes.empty()) {
            *top.node = Json::binary(std::move(top.bytes));
        }
        frames_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = ex.what();
        return false;
    }

private:
    struct Frame {
        Json* node;
        bool bytesOnly; // an array that so far holds only integers 0..255
        std::vector<std::uint8_t> bytes;
        std::string key;
        std::vector<std::uint8_t>* scanned = nullptr; // its bytes, read ahead
    };
    std::vector<Frame> frames_;
    std::size_t arrays_ = 0, strings_ = 0, nextBytes_ = 0, nextString_ = 0;

    static constexpr std::size_t kNodeBytes = sizeof(Json);
    static constexpr std::size_t kContainerBytes = 48;
    static constexpr std::size_t kMemberBytes = 80; // map node: links, key, value

    // Strings of up to 15 bytes count as nothing here; one of 16 counts as 17, with its
    // terminator.
    static std::size_t heapBytes(const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; }

    bool charge(std::size_t bytes) {
        // The total only grows: memory freed by a spill or by a repeated key is not given back.
        used += bytes;
        if (used <= budget)
            return true;
        overBudget = true;
        std::string name;
        // With depth 1 the name is the outermost object's current key; with depth 2, the key one
        // level in. If that container is not open yet or is an array, the name stays empty and the
        // general text is used.
        if (int(frames_.size()) >= argumentDepth)
            name = frames_[std::size_t(argumentDepth) - 1].key;
        error = name.empty()
                    ? "Los argumentos son demasiado grandes: ocuparían en memoria más de " +
                          std::to_string(kArgumentMemoryFactor) + " veces su texto."
                    : "El argumento `" + name +
                          "` es demasiado grande: ocuparía en memoria más de " +
                          std::to_string(kArgumentMemoryFactor) + " veces su texto.";
        return false;
    }

    // The array turned out to hold something else: its bytes become ordinary numbers.
    bool spill(Frame& frame) {
        if (!frame.bytesOnly)
            return true;
        frame.bytesOnly = false;
        // [1,2,"x"] pays for three nodes here: the two bytes already read and the element that
        // place() is about to append, which then needs no further charge.
        if (!charge((frame.bytes.size() + 1) * kNodeBytes))
            return false;
        auto& array = frame.node->get_ref<Json::array_t&>();
        array.reserve(frame.bytes.size() + 1);
        for (std::uint8_t b : frame.bytes)
            array.emplace_back(static_cast<number_unsigned_t>(b));
        frame.bytes = {};
        return true;
    }

    Json* place(Json value) {
        // A container's own allocation (the node itself is paid for by its parent).
        if (value.is_structured() && !charge(kContainerBytes))
            return nullptr;
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& top = frames_.back();
        if (top.node->is_array()) {
            if (!spill(top))
                return nullptr;
            auto& array = top.node->get_ref<Json::array_t&>();
            // Elements live in one block that doubles as it fills: pay for what it reserves.
            if (array.size() == array.capacity() &&
                !charge(std::max<std::size_t>(array.capacity(), 1) * kNodeBytes)) {
                return nullptr;
            }
            array.push_back(std::move(value));
            return &array.back();
        }
        // A repeated key finds the existing slot, so the last value wins.
        Json& slot = (*top.node)[top.key];
        slot = std::move(value);
        return &slot;
    }

    bool insert(Json value) { return place(std::move(value)) != nullptr; }

    bool open(Json container, bool isArray) {
        if (frames_.size() >= kMaxJsonDepth) {
            error =
                "el documento JSON está anidado a más de " + std::to_string(kMaxJsonDepth) + " niveles";
            return false;
        }
        Json* node = place(std::move(container));
        if (!node)
            return false;
        frames_.push_back(Frame{node, isArray, {}, {}, nullptr});
        return true;
    }
};

void writeJson(const Json& value, std::string& out) {
    switch (value.type()) {
    case Json::value_t::binary: {
        out.push_back('[');
        bool first = true;
        for (std::uint8_t b : value.get_binary()) {
            if (!first)
                out.push_back(',');
            first = false;
            out += std::to_string(b);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJson(item, out);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            // A key goes through dump() as a string value to get its quotes, escapes and UTF-8
            // replacement.
            out += Json(k).dump(-1, ' ', false, Json::error_handler_t::replace);
            out.push_back(':');
            writeJson(v, out);
        }
        out.push_back('}');
        return;
    }
    default:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The text with every span replaced by an empty array or string.
std::string withoutSpans(std::string_view text, const JsonSpans& spans) {
    std::string rest;
    std::size_t at = 0;
    auto bytes = spans.byteLists.begin();
    auto strings = spans.strings.begin();
    while (bytes != spans.byteLists.end() || strings != spans.strings.end()) {
        const bool takeBytes = strings == spans.strings.end() ||
                               (bytes != spans.byteLists.end() && bytes->begin < strings->begin);
        const std::size_t begin = takeBytes ? bytes->begin : strings->begin;
        const std::size_t end = takeBytes ? (bytes++)->end : (strings++)->end;
        rest.append(text.substr(at, begin - at));
        rest.append(takeBytes ? "[]" : "\"\"");
        at = end;
    }
    rest.append(text.substr(at));
    return rest;
}

bool saxParse(std::string_view text, TreeBuilder& builder) {
    return Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                           /*strict=*/true);
}

// Parses with the dedicated scanners where the text has long spans; any failure is left to the
// general parser on the original text, so errors read exactly as its own.
bool parseInto(std::string_view text, std::size_t longSpanLength,
               const std::function<void(TreeBuilder&)>& setUp, TreeBuilder& builder) {
    setUp(builder);
    if (text.size() >= longSpanLength) {
        JsonSpans spans = findLongSpans(text, longSpanLength);
        if (!spans.empty()) {
            const std::string rest = withoutSpans(text, spans);
            builder.spans = &spans;
            if (saxParse(rest, builder)) {
                builder.spans = nullptr;
                return true;
            }
            builder = TreeBuilder();
            setUp(builder);
        }
    }
    return saxParse(text, builder);
}

} // namespace

std::optional<Json> parseJsonText(std::string_view text, std::string* error,
                                  std::size_t longSpanLength) {
    TreeBuilder builder;
    if (!parseInto(
            text, longSpanLength, [](TreeBuilder&) {}, builder)) {
        if (error)
            *error = builder.error.empty() ? "JSON no válido" : builder.error;
        return std::nullopt;
    }
    return std::move(builder.root);
}

ArgumentsParse parseArgumentsText(std::string_view text, int argumentDepth,
                                  std::size_t longSpanLength) {
    TreeBuilder builder;
    const auto setUp = [&](TreeBuilder& b) {
        b.budget = kArgumentMemoryFactor * text.size() + kArgumentMemorySlack;
        b.argumentDepth = argumentDepth;
    };
    ArgumentsParse result;
    if (parseInto(text, longSpanLength, setUp, builder)) {
        result.value = std::move(builder.root);
        return result;
    }
    result.tooLarge = builder.overBudget;
    result.error = builder.error.empty() ? "JSON no válido" : builder.error;
    return result;
}

std::string toJsonText(const Json& value) {
    std::string out;
    writeJson(value, out);
    return out;
}

Json toPlainJson(Json value) {
    if (value.is_binary()) {
        Json array = Json::array();
        auto& items = array.get_ref<Json::array_t&>();
        items.reserve(value.get_binary().size());
        for (std::uint8_t b : value.get_binary())
            items.emplace_back(static_cast<unsigned>(b));
        return array;
    }
    if (value.is_array() || value.is_object()) {
        // Each element is moved out, converted and moved back, so the tree is not copied.
        for (auto& item : value)
            item = toPlainJson(std::move(item));
    }
    return value;
}

std::string envelopeText(const Outcome& outcome) {
    std::string out;
    if (outcome.ok) {
        out = R"({"ok":true,"result":)";
        if (outcome.resultText.empty())
            writeJson(outcome.result, out);
        else
            out += outcome.resultText;
    } else {
        out = R"({"ok":false,"error":)";
        writeJson(Json(outcome.error), out);
    }
    out.push_back('}');
    return out;
}

} // namespace ostrel
