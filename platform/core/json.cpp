#include "platform/core/json.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace platform::json {

namespace {
std::string describe(DecodingError::Kind kind) {
    switch (kind) {
        case DecodingError::Kind::keyNotFound:
        case DecodingError::Kind::valueNotFound:
            return "The data couldn\u2019t be read because it is missing.";
        case DecodingError::Kind::typeMismatch:
        case DecodingError::Kind::dataCorrupted:
            break;
    }
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

int64_t codeOf(DecodingError::Kind kind) {
    return kind == DecodingError::Kind::keyNotFound || kind == DecodingError::Kind::valueNotFound ? 4865 : 4864;
}

[[noreturn]] void mismatch(const Json& value, const std::string& path) {
    throw DecodingError(value.is_null() ? DecodingError::Kind::valueNotFound : DecodingError::Kind::typeMismatch,
                        path);
}

// Integers may be written as whole-valued numbers, as JSON allows.
template <class I>
I integer(const Json& value, const std::string& path) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) mismatch(value, path);
        return static_cast<I>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if (v < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<I>::max()))) {
            mismatch(value, path);
        }
        return static_cast<I>(v);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
            d <= static_cast<double>(std::numeric_limits<I>::max())) {
            return static_cast<I>(d);
        }
    }
    mismatch(value, path);
}
// The length of the well-formed UTF-8 sequence at p, or 0.
size_t utf8Sequence(const char* at, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    const auto left = static_cast<size_t>(end - at);
    auto within = [&](size_t i, unsigned char low, unsigned char high) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    auto tail = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (!within(i, 0x80, 0xBF)) return false;
        }
        return true;
    };
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return tail(1, 2) ? 2 : 0;
    if (c == 0xE0) return within(1, 0xA0, 0xBF) && tail(2, 3) ? 3 : 0;
    if (c == 0xED) return within(1, 0x80, 0x9F) && tail(2, 3) ? 3 : 0;
    if (c >= 0xE1 && c <= 0xEF) return tail(1, 3) ? 3 : 0;
    if (c == 0xF0) return within(1, 0x90, 0xBF) && tail(2, 4) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return tail(1, 4) ? 4 : 0;
    if (c == 0xF4) return within(1, 0x80, 0x8F) && tail(2, 4) ? 4 : 0;
    return 0;
}

// A character that stands for itself inside a JSON string.
bool plain(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

// The end of the run of plain characters from p: eight at a time, so the
// editor's whole text is looked at in words, not byte by byte.
const char* plainRun(const char* p, const char* end) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    auto zeroByte = [](uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // A byte under 0x20, from 0x80 up, a quote or a backslash.
        if (((w - 0x20 * ones) | w | zeroByte(w ^ ('"' * ones)) | zeroByte(w ^ ('\\' * ones))) & highs) break;
        p += 8;
    }
    while (p != end && plain(*p)) ++p;
    return p;
}

// nlohmann reads and writes large strings a character at a time; the
// editor's whole text crosses on every completion request. These read and
// write the common shapes in runs and give up on anything else (\u escapes,
// numbers other than plain integers, bytes that are not UTF-8, deep nesting,
// any fault), which nlohmann then handles as before, error included.
constexpr int kMaxDepth = 64;

class FastReader {
public:
    explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool read(Json& out) {
        space();
        if (!value(out, 0)) return false;
        space();
        return p_ == end_;
    }

private:
    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool word(std::string_view w) {
        if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }

    bool value(Json& out, int depth) {
        if (p_ == end_ || depth > kMaxDepth) return false;
        switch (*p_) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': out = true; return word("true");
            case 'f': out = false; return word("false");
            case 'n': out = nullptr; return word("null");
            default: return integer(out);
        }
    }

    bool object(Json& out, int depth) {
        ++p_;
        out = Json::object();
        space();
        if (p_ != end_ && *p_ == '}') return ++p_, true;
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            space();
            Json member;
            if (!value(member, depth + 1)) return false;
            out[key] = std::move(member);  // a repeated key keeps its place and takes the later value
            space();
            if (p_ == end_) return false;
            if (*p_ == '}') return ++p_, true;
            if (*p_ != ',') return false;
            ++p_;
            space();
        }
    }

    bool array(Json& out, int depth) {
        ++p_;
        out = Json::array();
        space();
        if (p_ != end_ && *p_ == ']') return ++p_, true;
        for (;;) {
            Json element;
            if (!value(element, depth + 1)) return false;
            out.push_back(std::move(element));
            space();
            if (p_ == end_) return false;
            if (*p_ == ']') return ++p_, true;
            if (*p_ != ',') return false;
            ++p_;
            space();
        }
    }

    // Up to 18 digits: no overflow, and no float, which nlohmann reads its own way.
    bool integer(Json& out) {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* digits = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const auto count = static_cast<size_t>(p_ - digits);
        if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        uint64_t v = 0;
        for (const char* d = digits; d != p_; ++d) v = v * 10 + static_cast<uint64_t>(*d - '0');
        if (negative) {
            out = -static_cast<int64_t>(v);
        } else {
            out = v;
        }
        return true;
    }

    bool string(std::string& out) {
        ++p_;
        for (bool first = true;; first = false) {
            const char* run = p_;
            p_ = plainRun(p_, end_);
            if (p_ == end_) return false;
            const char c = *p_;
            // A string that holds more than plain characters takes room for
            // all it can hold at once, so a long one is never copied as it grows.
            if (first && c != '"') out.reserve(static_cast<size_t>(closingQuote(p_) - run));
            out.append(run, p_);
            if (c == '"') return ++p_, true;
            if (c == '\\') {
                if (end_ - p_ < 2) return false;
                switch (p_[1]) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    default: return false;
                }
                p_ += 2;
                continue;
            }
            const size_t n = utf8Sequence(p_, end_);
            if (static_cast<unsigned char>(c) < 0x80 || n == 0) return false;  // a control character, or not UTF-8
            out.append(p_, n);
            p_ += n;
        }
    }

    // The quote that ends the string whose text goes on from `from` (the
    // end of the text if none does): the first not escaped by a backslash.
    const char* closingQuote(const char* from) const {
        for (const char* q = from;; ++q) {
            q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end_ - q)));
            if (!q) return end_;
            size_t backslashes = 0;
            for (const char* b = q; b > from && b[-1] == '\\'; --b) ++backslashes;
            if (backslashes % 2 == 0) return q;
        }
    }

    const char* p_;
    const char* end_;
};

// Room for the text of a value: its strings and keys in full and a little
// for everything else, so the text grows at most once more (by escapes).
size_t roughSize(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            size_t n = 2;
            for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) n += key.size() + 4 + roughSize(member);
            return n;
        }
        case Json::value_t::array: {
            size_t n = 2;
            for (const auto& element : v) n += 1 + roughSize(element);
            return n;
        }
        case Json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
        default: return 24;
    }
}

class FastWriter {
public:
    explicit FastWriter(std::string& out) : out_(out) {}

    bool value(const Json& v) {
        switch (v.type()) {
            case Json::value_t::object: {
                out_.push_back('{');
                bool first = true;
                for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) {
                    if (!first) out_.push_back(',');
                    first = false;
                    if (!string(key)) return false;
                    out_.push_back(':');
                    if (!value(member)) return false;
                }
                out_.push_back('}');
                return true;
            }
            case Json::value_t::array: {
                out_.push_back('[');
                bool first = true;
                for (const auto& element : v) {
                    if (!first) out_.push_back(',');
                    first = false;
                    if (!value(element)) return false;
                }
                out_.push_back(']');
                return true;
            }
            case Json::value_t::string: return string(v.get_ref<const std::string&>());
            case Json::value_t::binary: return false;
            default: out_ += v.dump(); return true;
        }
    }

private:
    bool string(std::string_view s) {
        out_.push_back('"');
        const char* p = s.data();
        const char* end = p + s.size();
        while (p != end) {
            const char* run = p;
            p = plainRun(p, end);
            out_.append(run, p);
            if (p == end) break;
            const auto c = static_cast<unsigned char>(*p);
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) {
                        static constexpr char hex[] = "0123456789abcdef";
                        out_ += "\\u00";
                        out_.push_back(hex[c >> 4]);
                        out_.push_back(hex[c & 0xF]);
                        break;
                    }
                    const size_t n = utf8Sequence(p, end);
                    if (n == 0) return false;
                    out_.append(p, n);
                    p += n;
                    continue;
            }
            ++p;
        }
        out_.push_back('"');
        return true;
    }

    std::string& out_;
};

}  // namespace

DecodingError::DecodingError(Kind kind, std::string path)
    : Error("NSCocoaErrorDomain", codeOf(kind), describe(kind)), kind_(kind), path_(std::move(path)) {}

Json parse(std::string_view text) {
    Json fast;
    if (FastReader(text).read(fast)) return fast;
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "");
    }
}

std::string dump(const Json& value, Json::error_handler_t handler) {
    std::string out;
    out.reserve(roughSize(value));
    if (FastWriter(out).value(value)) return out;
    return value.dump(-1, ' ', false, handler);
}

template <>
std::string as<std::string>(const Json& value, const std::string& path) {
    if (!value.is_string()) mismatch(value, path);
    return value.get<std::string>();
}

template <>
bool as<bool>(const Json& value, const std::string& path) {
    if (!value.is_boolean()) mismatch(value, path);
    return value.get<bool>();
}

template <>
int as<int>(const Json& value, const std::string& path) {
    return integer<int>(value, path);
}

template <>
int64_t as<int64_t>(const Json& value, const std::string& path) {
    return integer<int64_t>(value, path);
}

template <>
uint64_t as<uint64_t>(const Json& value, const std::string& path) {
    return integer<uint64_t>(value, path);
}

template <>
double as<double>(const Json& value, const std::string& path) {
    if (!value.is_number()) mismatch(value, path);
    return value.get<double>();
}

template <>
Json as<Json>(const Json& value, const std::string&) {
    return value;
}

}  // namespace platform::json
