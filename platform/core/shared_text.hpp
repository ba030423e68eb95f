#pragma once
// A text held once by everyone who has it: copying one, or taking a part of
// it, copies no bytes, and its bytes never change. A text that grows (an
// answer streaming in) is written by one SharedTextBuilder, and each text it
// hands out is the beginning of the same bytes, so a long answer is neither
// copied at each change nor held once per holder.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text);
    SharedText(const char* text) : SharedText(std::string(text)) {}
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // A copy of the bytes, for a holder that needs a string of its own.
    std::string str() const { return std::string(view()); }

    // Bytes [from, from + count) of this text, clamped to it, sharing it.
    SharedText substr(size_t from, size_t count = std::string_view::npos) const;
    // Whether this text begins with `start`; told without reading the bytes
    // when `start` begins where this text does (an earlier text of the same
    // builder, or the same part of one text).
    bool startsWith(const SharedText& start) const;

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.size_ == b.size_ && (a.data_ == b.data_ || a.view() == b.view());
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

private:
    friend class SharedTextBuilder;
    SharedText(std::shared_ptr<const void> owner, const char* data, size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    // Keeps the bytes alive.
    std::shared_ptr<const void> owner_;
    const char* data_ = "";
    size_t size_ = 0;
};

// Appends to one text and hands out what it holds so far. Bytes once
// handed out are never written again: an append goes after them, or into a
// larger buffer once this one is full, while the texts handed out keep the
// old one. One writer; the texts it hands out may cross threads.
class SharedTextBuilder {
public:
    void append(std::string_view more);
    SharedText text() const { return buffer_ ? SharedText(buffer_, buffer_.get(), size_) : SharedText(); }
    size_t size() const { return size_; }

private:
    std::shared_ptr<char[]> buffer_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace platform
