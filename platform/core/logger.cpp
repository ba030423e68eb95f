#include "platform/core/logger.hpp"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/core/journal.hpp"

namespace platform {

namespace {

class StderrSink final : public LogSink {
public:
    void write(const LogRecord& r) override {
        std::string line = "[" + r.subsystem + ":" + r.category + "] " +
                           (r.level == LogLevel::error ? "<error> " : "") + r.message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

class JournalSink final : public LogSink {
public:
    void write(const LogRecord& r) override {
        const std::string priority = std::to_string(r.level == LogLevel::error ? LOG_ERR : LOG_INFO);
        journal::send(journal::entry({{"MESSAGE", r.message},
                                      {"PRIORITY", priority},
                                      {"SUBSYSTEM", r.subsystem},
                                      {"CATEGORY", r.category}}));
    }
};

struct Sinks {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> list;
    Sinks() {
        // systemd sets JOURNAL_STREAM for the services it starts.
        if (std::getenv("JOURNAL_STREAM")) {
            list.push_back(std::make_shared<JournalSink>());
        } else {
            list.push_back(std::make_shared<StderrSink>());
        }
    }
};

// Process-lifetime state is never destroyed: detached worker threads may
// still log while the program exits.
Sinks& sinks() {
    static Sinks* s = new Sinks;
    return *s;
}

struct Printer {
    std::mutex mutex;
    int captures = 0;
    std::vector<std::string> captured;
};

Printer& printer() {
    static Printer* p = new Printer;
    return *p;
}

std::atomic<bool> privateRevealed{false};

const std::string* intern(std::string name) {
    static std::mutex* mutex = new std::mutex;
    static std::set<std::string>* names = new std::set<std::string>;
    std::lock_guard lock(*mutex);
    return &*names->insert(std::move(name)).first;
}

}  // namespace

std::string LogArg::render(char conversion, bool boolFlag, bool upperBool) const {
    if (boolFlag || kind_ == Kind::boolean) {
        bool v = kind_ == Kind::unsignedInteger ? uint_ != 0 : int_ != 0;
        if (kind_ == Kind::text) v = !text_.empty();
        if (boolFlag || conversion == 's' || conversion == '@') {
            return upperBool ? (v ? "YES" : "NO") : (v ? "true" : "false");
        }
        return v ? "1" : "0";
    }
    char buf[64];
    switch (kind_) {
        case Kind::text:
            return text_;
        case Kind::integer:
            if (conversion == 'x') std::snprintf(buf, sizeof buf, "%" PRIx64, static_cast<uint64_t>(int_));
            else if (conversion == 'f') std::snprintf(buf, sizeof buf, "%f", static_cast<double>(int_));
            else std::snprintf(buf, sizeof buf, "%" PRId64, int_);
            return buf;
        case Kind::unsignedInteger:
            if (conversion == 'x') std::snprintf(buf, sizeof buf, "%" PRIx64, uint_);
            else std::snprintf(buf, sizeof buf, "%" PRIu64, uint_);
            return buf;
        case Kind::real:
            if (conversion == 'd' || conversion == 'i') {
                std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(real_));
            } else if (conversion == 's' || conversion == '@') {
                std::snprintf(buf, sizeof buf, "%g", real_);
            } else {
                std::snprintf(buf, sizeof buf, "%f", real_);
            }
            return buf;
        case Kind::boolean:
            break;
    }
    return {};
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(intern(std::move(subsystem))), category_(intern(std::move(category))) {}

std::string Logger::format(std::string_view fmt, std::span<const LogArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        if (fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool isPublic = false, isPrivate = false, boolFlag = false, upperBool = false;
        if (fmt[j] == '{') {
            size_t close = fmt.find('}', j);
            if (close == std::string_view::npos) {
                out += c;
                continue;
            }
            std::string_view flags = fmt.substr(j + 1, close - j - 1);
            while (!flags.empty()) {
                size_t comma = flags.find(',');
                std::string_view flag = flags.substr(0, comma);
                while (!flag.empty() && flag.front() == ' ') flag.remove_prefix(1);
                if (flag == "public") isPublic = true;
                else if (flag == "private") isPrivate = true;
                else if (flag == "bool") boolFlag = true;
                else if (flag == "BOOL") boolFlag = upperBool = true;
                if (comma == std::string_view::npos) break;
                flags.remove_prefix(comma + 1);
            }
            j = close + 1;
        }
        // Length modifiers and precision are accepted and ignored.
        while (j < fmt.size() && std::string_view("lhqzjt.0123456789").find(fmt[j]) != std::string_view::npos) ++j;
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char conversion = fmt[j];
        if (conversion == 'i') conversion = 'd';
        if (std::string_view("sd@uxf").find(conversion) == std::string_view::npos) {
            out.append(fmt.substr(i, j - i + 1));
            i = j;
            continue;
        }
        if (next >= args.size()) {
            out += "(missing)";
        } else {
            const LogArg& arg = args[next++];
            bool textual = conversion == 's' || conversion == '@';
            bool hidden = (isPrivate || (textual && !isPublic && !boolFlag)) && !privateRevealed.load();
            out += hidden ? "<private>" : arg.render(conversion, boolFlag, upperBool);
        }
        i = j;
    }
    return out;
}

void Logger::setRevealsPrivate(bool reveals) { privateRevealed = reveals; }
bool Logger::revealsPrivate() { return privateRevealed.load(); }

void Logger::write(LogLevel level, std::string_view fmt, std::span<const LogArg> args) const {
    LogRecord record{level, *subsystem_, *category_, format(fmt, args)};
    auto& s = sinks();
    std::vector<std::shared_ptr<LogSink>> list;
    {
        std::lock_guard lock(s.mutex);
        list = s.list;
    }
    for (auto& sink : list) sink->write(record);
}

void Logger::addSink(std::shared_ptr<LogSink> sink) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    s.list.push_back(std::move(sink));
}

void Logger::removeSink(const std::shared_ptr<LogSink>& sink) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    std::erase(s.list, sink);
}

class LogCapture::Sink final : public LogSink {
public:
    void write(const LogRecord& r) override {
        std::lock_guard lock(mutex);
        records.push_back(r);
    }
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { Logger::addSink(sink_); }
LogCapture::~LogCapture() { Logger::removeSink(sink_); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(std::string_view message) const {
    auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
}

void printLine(std::string_view line) {
    auto& p = printer();
    std::lock_guard lock(p.mutex);
    if (p.captures > 0) {
        p.captured.emplace_back(line);
        return;
    }
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

PrintCapture::PrintCapture() {
    auto& p = printer();
    std::lock_guard lock(p.mutex);
    if (p.captures++ == 0) p.captured.clear();
}

PrintCapture::~PrintCapture() {
    auto& p = printer();
    std::lock_guard lock(p.mutex);
    --p.captures;
}

std::vector<std::string> PrintCapture::lines() const {
    auto& p = printer();
    std::lock_guard lock(p.mutex);
    return p.captured;
}

bool PrintCapture::contains(std::string_view line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

void PrintCapture::clear() {
    auto& p = printer();
    std::lock_guard lock(p.mutex);
    p.captured.clear();
}

}  // namespace platform
