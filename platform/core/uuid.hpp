#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Uuid {
public:
    using Bytes = std::array<uint8_t, 16>;

    Uuid() = default;  // all zero
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A random (version 4) identifier.
    static Uuid random();
    // Parses the canonical 8-4-4-4-12 form, either case.
    static std::optional<Uuid> parse(std::string_view text);
    // From exactly 16 bytes.
    static std::optional<Uuid> fromBytes(std::string_view bytes);

    // Canonical upper-case text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

}  // namespace platform

template <>
struct std::hash<platform::Uuid> {
    size_t operator()(const platform::Uuid& u) const noexcept {
        size_t h = 0;
        for (auto b : u.bytes()) h = h * 131 + b;
        return h;
    }
};
