#include "platform/ax/reported_edits.hpp"

#include "platform/ax/text_offsets.hpp"

namespace platform::ax {

void ReportedEdits::read(Shown shown, uint64_t covered) {
    known_ = std::move(shown);
    covered_ = covered;
    caretsOwed_ = 0;
    lastEditStart_.reset();
}

bool ReportedEdits::agrees(size_t count, size_t start, std::string_view window) const {
    if (!known_ || text_offsets::unitCount(known_->text, editor_.offsets) != count) return false;
    const size_t from = text_offsets::byteOfOffset(known_->text, start, editor_.offsets);
    return known_->text.compare(from, window.size(), window) == 0;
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
                      (insert ? text_offsets::insertAt : text_offsets::removeAt)(
                          known_->text, static_cast<size_t>(offset), text, editor_.offsets);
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

ReportedEdits::Outcome ReportedEdits::endBurst() {
    const bool edited = std::exchange(burstEdited_, false);
    const bool needsRead = std::exchange(burstNeedsRead_, false);
    if (!known_ || needsRead) return Outcome::read;
    return edited ? Outcome::tell : Outcome::nothing;
}

}  // namespace platform::ax
