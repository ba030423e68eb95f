#pragma once
// The system log: a subsystem and a category per logger, levels info and
// error, and format strings in the platform's style:
//   %{public}s  %{public}@  %s  %@  %d  %ld  %u  %f  %{bool}d  %{BOOL}d  %%
// Text and object arguments are private unless marked {public}; numbers are
// public unless marked {private}. A private argument prints as "<private>".
// Sinks: standard error, the journal (when systemd started the program) and
// an in-memory capture for tests.
//
// Plain diagnostic lines that components print on standard output go through
// printLine(), so tests can capture them too; given arguments, it follows the
// same format and privacy rules.
//
// Logs carry ids, sizes, statuses and timings. What a user wrote or read
// (messages, file contents, predictions, typed text, keys) goes in private
// arguments only; setRevealsPrivate(true) prints them, for a developer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { info, error };

struct LogRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

// One argument of a log line.
class LogArg {
public:
    enum class Kind { text, integer, unsignedInteger, real, boolean };
    LogArg(std::string_view v) : kind_(Kind::text), text_(v) {}
    LogArg(const std::string& v) : kind_(Kind::text), text_(v) {}
    LogArg(const char* v) : kind_(Kind::text), text_(v ? v : "(null)") {}
    LogArg(bool v) : kind_(Kind::boolean), int_(v) {}
    LogArg(int v) : kind_(Kind::integer), int_(v) {}
    LogArg(long v) : kind_(Kind::integer), int_(v) {}
    LogArg(long long v) : kind_(Kind::integer), int_(v) {}
    LogArg(unsigned v) : kind_(Kind::unsignedInteger), uint_(v) {}
    LogArg(unsigned long v) : kind_(Kind::unsignedInteger), uint_(v) {}
    LogArg(unsigned long long v) : kind_(Kind::unsignedInteger), uint_(v) {}
    LogArg(double v) : kind_(Kind::real), real_(v) {}

    Kind kind() const { return kind_; }
    // The value as the conversion character wants it ('s', '@', 'd', 'u', 'x', 'f').
    std::string render(char conversion, bool boolFlag, bool upperBool) const;

private:
    Kind kind_;
    std::string text_;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    double real_ = 0;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

class Logger {
public:
    Logger(std::string subsystem, std::string category);

    template <class... A>
    void info(std::string_view format, const A&... args) const {
        const LogArg list[] = {LogArg(args)..., LogArg("")};
        write(LogLevel::info, format, std::span(list, sizeof...(A)));
    }
    template <class... A>
    void error(std::string_view format, const A&... args) const {
        const LogArg list[] = {LogArg(args)..., LogArg("")};
        write(LogLevel::error, format, std::span(list, sizeof...(A)));
    }

    const std::string& subsystem() const { return *subsystem_; }
    const std::string& category() const { return *category_; }

    // Expands a format string with the privacy rules above.
    static std::string format(std::string_view format, std::span<const LogArg> args);
    // Private arguments print their value from now on (false: "<private>").
    static void setRevealsPrivate(bool reveals);
    static bool revealsPrivate();

    // Sinks of the whole process. The default is the journal when systemd
    // started the program, else standard error.
    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);

private:
    void write(LogLevel level, std::string_view format, std::span<const LogArg> args) const;
    // Interned names that live as long as the process, so a logger stays
    // usable by threads that still run while static objects are destroyed.
    const std::string* subsystem_;
    const std::string* category_;
};

// Keeps every record logged while it exists (tests).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

// Writes one line on standard output (or to the capture in force).
void printLine(std::string_view line);

// Writes one line made from a format and its arguments, as a logger would.
template <class... A>
    requires(sizeof...(A) > 0)
void printLine(std::string_view format, const A&... args) {
    const LogArg list[] = {LogArg(args)...};
    printLine(Logger::format(format, list));
}

// Keeps the printed lines while it exists instead of writing them (tests).
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    void clear();
};

}  // namespace platform
