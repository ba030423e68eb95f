#include "quillo/chat_store/database_value.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace quillo::db {

namespace {

// Reads a fixed number of digits; false when any is not a digit.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string formatDatabaseDate(platform::Date date) {
    using namespace std::chrono;
    const int64_t milliseconds = floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    int64_t secondsPart = milliseconds / 1000;
    int64_t millisecondPart = milliseconds % 1000;
    if (millisecondPart < 0) {
        millisecondPart += 1000;
        secondsPart -= 1;
    }
    const std::time_t time = static_cast<std::time_t>(secondsPart);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millisecondPart));
    return text;
}

std::optional<platform::Date> parseDatabaseDate(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss[.fraction], with " " or "T" between date and time.
    std::tm parts{};
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != ' ' && text[10] != 'T') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    int64_t nanoseconds = 0;
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int64_t scale = 100'000'000;
        size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            nanoseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t seconds = timegm(&parts);
    return platform::Date(std::chrono::seconds(seconds) + platform::Duration(nanoseconds));
}

DatabaseValue::DatabaseValue(platform::Date value) : storage_(formatDatabaseDate(value)) {}

}  // namespace quillo::db
