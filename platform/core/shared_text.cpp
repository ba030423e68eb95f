#include "platform/core/shared_text.hpp"

#include <algorithm>
#include <cstring>

namespace platform {

SharedText::SharedText(std::string text) {
    if (text.empty()) return;
    auto owner = std::make_shared<const std::string>(std::move(text));
    data_ = owner->data();
    size_ = owner->size();
    owner_ = std::move(owner);
}

SharedText SharedText::substr(size_t from, size_t count) const {
    from = std::min(from, size_);
    return SharedText(owner_, data_ + from, std::min(count, size_ - from));
}

bool SharedText::startsWith(const SharedText& start) const {
    if (start.size_ > size_) return false;
    return start.data_ == data_ || view().substr(0, start.size_) == start.view();
}

void SharedTextBuilder::append(std::string_view more) {
    if (more.empty()) return;
    if (more.size() > capacity_ - size_) {
        // Doubling keeps the bytes copied in all to about twice the text;
        // pages of the buffer not written yet cost no memory.
        const size_t capacity = std::max({size_ + more.size(), 2 * capacity_, size_t(4096)});
        std::shared_ptr<char[]> larger(new char[capacity]);
        if (size_ > 0) std::memcpy(larger.get(), buffer_.get(), size_);
        buffer_ = std::move(larger);
        capacity_ = capacity;
    }
    std::memcpy(buffer_.get() + size_, more.data(), more.size());
    size_ += more.size();
}

}  // namespace platform
