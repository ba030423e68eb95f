#include "platform/ax/reported_edits.hpp"

#include "platform/ax/text_offsets.hpp"

namespace platform::ax {

void ReportedEdits::read(Shown shown, uint64_t covered) {
    plain_ = text_offsets::isPlain(shown.text);
    known_ = std::move(shown);
    covered_ = covered;
    caretsOwed_ = 0;
    lastEditStart_.reset();
}

bool ReportedEdits::agrees(size_t count, size_t start, std::string_view window) const {
    if (!known_) return false;
    const std::string& text = known_->text;
    if ((plain_ ? text.size() : text_offsets::unitCount(text, editor_.offsets)) != count) return false;
    const size_t from = plain_ ? std::min(start, text.size()) : text_offsets::byteOfOffset(text, start, editor_.offsets);
    return text.compare(from, window.size(), window) == 0;
}

void ReportedEdits::confirm(std::pair<int, int> selection, uint64_t covered) {
    if (!known_) return;
    known_->selection = selection;
    covered_ = covered;
    caretsOwed_ = 0;
    lastEditStart_.reset();
}

void ReportedEdits::inserted(uint64_t number, int offset, const char* text) {
    if (editor_.insertionReportedBeforeItself && text) {
        offset += static_cast<int>(text_offsets::unitCount(text, editor_.offsets));
    }
    edited(number, offset, text, true);
}

void ReportedEdits::removed(uint64_t number, int offset, const char* text) { edited(number, offset, text, false); }

// The caret goes after the edit, as the edit's own caret event says later.
void ReportedEdits::edited(uint64_t number, int offset, const char* text, bool insert) {
    burstEdited_ = true;
    const bool fits = known_ && number > covered_ && text && offset >= 0 &&
                      (insert ? insertAt(static_cast<size_t>(offset), text) : removeAt(static_cast<size_t>(offset), text));
    if (!fits) {
        burstNeedsRead_ = true;
        return;
    }
    const int caret = offset + (insert ? static_cast<int>(text_offsets::unitCount(text, editor_.offsets)) : 0);
    known_->selection = {caret, caret};
    if (editor_.caretLagsEdits) {
        lastEditStart_ = offset;
    } else {
        ++caretsOwed_;
    }
}

void ReportedEdits::caretMoved(uint64_t number, int offset) {
    if (!known_ || number <= covered_) return;
    if (editor_.caretLagsEdits) {
        const bool ofAnEdit = burstEdited_ || std::exchange(lastEditStart_, std::nullopt) == offset;
        if (ofAnEdit) return;
    }
    const bool ofAnEdit = caretsOwed_ > 0;
    if (ofAnEdit) --caretsOwed_;
    if (ofAnEdit && known_->selection == std::pair{offset, offset}) return;
    known_->selection = {offset, offset};
    if (!burstEdited_) burstNeedsRead_ = true;
}

bool ReportedEdits::insertAt(size_t offset, std::string_view text) {
    std::string& known = known_->text;
    if (!plain_) return text_offsets::insertAt(known, offset, text, editor_.offsets);
    if (offset > known.size()) return false;
    known.insert(offset, text);
    plain_ = text_offsets::isPlain(text);
    return true;
}

bool ReportedEdits::removeAt(size_t offset, std::string_view text) {
    std::string& known = known_->text;
    if (!plain_) return text_offsets::removeAt(known, offset, text, editor_.offsets);
    if (offset > known.size() || std::string_view(known).substr(offset, text.size()) != text) return false;
    known.erase(offset, text.size());
    return true;
}

ReportedEdits::Outcome ReportedEdits::endBurst() {
    const bool edited = std::exchange(burstEdited_, false);
    const bool needsRead = std::exchange(burstNeedsRead_, false);
    if (!known_ || needsRead) return Outcome::read;
    return edited ? Outcome::tell : Outcome::nothing;
}

}  // namespace platform::ax
