#include "platform/xpc/value.hpp"

#include <cstring>

namespace platform::xpc {

Kind kindOf(const Value& value) {
    static constexpr Kind kinds[] = {Kind::none, Kind::integer, Kind::data, Kind::uuid, Kind::text, Kind::error};
    return kinds[value.index()];
}

bool matches(const Arguments& values, const std::vector<Kinds>& slots) {
    if (values.size() != slots.size()) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!(kindOf(values[i]) & slots[i])) return false;
    }
    return true;
}

namespace {

// Byte strings from this size on are sent from where they lie.
constexpr size_t kLargeBytes = 16 * 1024;

class Writer {
public:
    explicit Writer(EncodedFrame& out) : out_(out.small), large_(out.large) {}
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void bytes(std::string_view b) {
        u32(static_cast<uint32_t>(b.size()));
        if (b.size() >= kLargeBytes) {
            large_.push_back({out_.size(), b});
        } else {
            out_.append(b);
        }
    }
    void errorObject(const ErrorObject& e) {
        bytes(e.domain);
        u64(static_cast<uint64_t>(e.code));
        // MessagePack keeps bytes as bytes, which JSON text would not.
        const auto packed = nlohmann::json::to_msgpack(e.userInfo);
        append(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
    }
    void value(const Value& v) {
        u8(kindOf(v));
        std::visit(
            [this](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, int64_t>) {
                    u64(static_cast<uint64_t>(x));
                } else if constexpr (std::is_same_v<T, Data>) {
                    bytes(x.bytes);
                } else if constexpr (std::is_same_v<T, Uuid>) {
                    out_.append(reinterpret_cast<const char*>(x.bytes().data()), x.bytes().size());
                } else if constexpr (std::is_same_v<T, std::string>) {
                    bytes(x);
                } else if constexpr (std::is_same_v<T, ErrorObject>) {
                    errorObject(x);
                }
            },
            v);
    }

private:
    // Copied always: the packed bytes are a temporary.
    void append(std::string_view b) {
        u32(static_cast<uint32_t>(b.size()));
        out_.append(b);
    }
    std::string& out_;
    std::vector<EncodedFrame::Insert>& large_;
};

// Walks one MessagePack value without recursion: true when it is whole,
// nests at most kMaxUserInfoDepth containers and holds at most
// kMaxUserInfoItems items.
bool isShallowMessagePack(std::string_view in) {
    size_t pos = 0, items = 0;
    auto big = [&](size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(in[pos + i]);
        pos += n;
        return v;
    };
    std::vector<uint64_t> open;  // children still to come, per open container
    do {
        if (++items > kMaxUserInfoItems || pos >= in.size()) return false;
        const uint8_t b = static_cast<uint8_t>(in[pos++]);
        uint64_t children = 0, skip = 0;
        size_t lengthBytes = 0;  // a length field that follows the marker
        if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
        } else if (b <= 0x8f) {
            children = 2 * uint64_t{b & 0x0fu};
        } else if (b <= 0x9f) {
            children = b & 0x0fu;
        } else if (b <= 0xbf) {
            skip = b & 0x1fu;
        } else if (b == 0xc4 || b == 0xd9) {
            lengthBytes = 1;
        } else if (b == 0xc5 || b == 0xda) {
            lengthBytes = 2;
        } else if (b == 0xc6 || b == 0xdb) {
            lengthBytes = 4;
        } else if (b >= 0xc7 && b <= 0xc9) {
            lengthBytes = size_t{1} << (b - 0xc7);
            skip = 1;  // the extension's type
        } else if (b == 0xca || b == 0xcb) {
            skip = b == 0xca ? 4 : 8;
        } else if (b >= 0xcc && b <= 0xd3) {
            skip = size_t{1} << ((b - 0xcc) & 3);
        } else if (b >= 0xd4 && b <= 0xd8) {
            skip = 1 + (size_t{1} << (b - 0xd4));
        } else if (b >= 0xdc && b <= 0xdf) {
            const size_t width = (b & 1) ? 4 : 2;
            if (in.size() - pos < width) return false;
            children = big(width) * (b >= 0xde ? 2 : 1);
        } else {
            return false;  // 0xc1 is never used
        }
        if (lengthBytes) {
            if (in.size() - pos < lengthBytes) return false;
            skip += big(lengthBytes);
        }
        if (in.size() - pos < skip) return false;
        pos += skip;
        if (!open.empty()) --open.back();
        if (children > 0) {
            if (open.size() >= kMaxUserInfoDepth) return false;
            open.push_back(children);
        }
        while (!open.empty() && open.back() == 0) open.pop_back();
    } while (!open.empty());
    return pos == in.size();
}

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return in_.empty(); }

    uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
    uint32_t u32() {
        auto b = take(4);
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
        return v;
    }
    uint64_t u64() {
        auto b = take(8);
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
        return v;
    }
    std::string_view bytes() { return take(u32()); }

    Value value() {
        switch (u8()) {
            case Kind::none: return std::monostate{};
            case Kind::integer: return static_cast<int64_t>(u64());
            case Kind::data: return Data{std::string(bytes())};
            case Kind::uuid: {
                auto b = take(16);
                if (!ok_) return std::monostate{};
                return *Uuid::fromBytes(b);
            }
            case Kind::text: return std::string(bytes());
            case Kind::error: return errorObject();
            default: ok_ = false; return std::monostate{};
        }
    }
    ErrorObject errorObject() {
        ErrorObject e;
        e.domain = bytes();
        e.code = static_cast<int64_t>(u64());
        auto info = bytes();
        if (!ok_) return e;
        // The parser recurses once per level: refuse deep nesting before it
        // runs, and floods of items before they are built.
        if (!isShallowMessagePack(info)) {
            ok_ = false;
            return e;
        }
        try {
            e.userInfo = nlohmann::json::from_msgpack(info);
        } catch (const nlohmann::json::exception&) {
            ok_ = false;
        }
        if (!e.userInfo.is_object()) ok_ = false;
        return e;
    }

private:
    // A failed read yields zero bytes and marks the reader; every later read
    // fails too, so callers check ok() once at the end.
    std::string_view take(size_t n) {
        static const char zeros[8] = {};
        if (!ok_ || n > in_.size()) {
            ok_ = false;
            return std::string_view(zeros, n <= sizeof zeros ? n : 0);
        }
        auto part = in_.substr(0, n);
        in_.remove_prefix(n);
        return part;
    }

    std::string_view in_;
    bool ok_ = true;
};

}  // namespace

size_t EncodedFrame::size() const {
    size_t total = small.size();
    for (const auto& insert : large) total += insert.bytes.size();
    return total;
}

EncodedFrame encodeInPlace(const Frame& frame) {
    EncodedFrame out;
    out.small.assign(4, '\0');
    out.small.reserve(256 + frame.operation.size());
    Writer w(out);
    w.u8(static_cast<uint8_t>(frame.type));
    w.u64(frame.id);
    if (frame.type == Frame::Type::message || frame.type == Frame::Type::call) w.bytes(frame.operation);
    if (frame.type == Frame::Type::failedReply) {
        w.errorObject(frame.failure);
    } else {
        w.u32(static_cast<uint32_t>(frame.values.size()));
        for (const auto& v : frame.values) w.value(v);
    }
    const size_t length = out.size() - 4;
    for (int i = 0; i < 4; ++i) out.small[i] = static_cast<char>(length >> (8 * i));
    return out;
}

std::string encode(const Frame& frame) {
    const EncodedFrame parts = encodeInPlace(frame);
    std::string out;
    out.reserve(parts.size());
    size_t from = 0;
    for (const auto& insert : parts.large) {
        out.append(parts.small, from, insert.offset - from);
        out.append(insert.bytes);
        from = insert.offset;
    }
    out.append(parts.small, from);
    return out;
}

std::optional<Frame> decode(std::string_view payload, const Admit& admit) {
    Reader r(payload);
    Frame frame;
    uint8_t type = r.u8();
    if (type < 1 || type > 4) return std::nullopt;
    frame.type = static_cast<Frame::Type>(type);
    frame.id = r.u64();
    if (frame.type == Frame::Type::message || frame.type == Frame::Type::call) frame.operation = r.bytes();
    if (frame.type == Frame::Type::failedReply) {
        if (!r.ok() || (admit && !admit(frame, 0))) return std::nullopt;
        frame.failure = r.errorObject();
    } else {
        uint32_t count = r.u32();
        // Every value takes at least one byte, so a count beyond the bytes
        // left is malformed; checking first keeps a forged count from
        // reserving memory.
        if (!r.ok() || count > payload.size()) return std::nullopt;
        if (admit && !admit(frame, count)) return std::nullopt;
        frame.values.reserve(count);
        for (uint32_t i = 0; i < count && r.ok(); ++i) frame.values.push_back(r.value());
    }
    if (!r.ok() || !r.atEnd()) return std::nullopt;
    return frame;
}

}  // namespace platform::xpc
