#pragma once
// A code block of an answer: a box of coloured code with a copy button at
// its top-right corner, topped by a tab naming the file when the language
// reads "name:path". Lines never wrap: the code scrolls sideways beside the
// copy button, which stays put and never covers it. A line longer than kMaxShownLineLength shows
// its start and "…" (copying takes the whole code). The colours follow the
// appearance of the environment.
#include <QAbstractButton>
#include <QWidget>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/code_block_model.hpp"
#include "quillo/markdown/markup_content_view.hpp"

class QLabel;
class QScrollArea;

namespace quillo {

class CodeLinesView;
class TextDocumentView;

class MarkdownCodeBlockView : public BlockView {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 8.0;
    static constexpr int kPadding = 20;
    // Between the code and the copy button beside it.
    static constexpr int kButtonGap = 8;
    // Characters of one line that are shown, so that no line can hold up
    // the layout.
    static constexpr int kMaxShownLineLength = 2000;
    // Longer code is drawn a line at a time as it comes into view.
    static constexpr size_t kLongCodeBytes = 32 * 1024;
    // Shorter code is laid out whole, a few of its chunks of lines per turn:
    // as many as this many bytes (one at least) and a slice of time
    // (BlockStack::kChunkSlice).
    static constexpr size_t kCodeBytesPerSlice = 8 * 1024;

    explicit MarkdownCodeBlockView(QWidget* parent = nullptr);
    ~MarkdownCodeBlockView() override;

    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;
    // Whether the document shows the whole code: long short code (near the
    // long-code bound) is laid out a slice per turn, the lines still to
    // come keeping their room meanwhile.
    bool isBuilt() const override;
    // The first call makes the view model; later ones give it new code for
    // the same block, so the copy feedback stays as it is.
    void setCode(std::string_view code, std::optional<std::string> language, bool darkMode);
    MarkdownCodeBlockViewModel& viewModel() { return *viewModel_; }

    // For tests and the widgets around it.
    bool showsHeader() const;
    QString headerText() const;
    QWidget* headerTab() const;
    QWidget* codeBox() const;
    // The text of short code; nothing once the code is long.
    TextDocumentView* codeText() const { return text_; }
    // The lines of long code; nothing while the code is short.
    CodeLinesView* codeLines() const { return lines_; }
    QScrollArea* codeScroller() const;
    QAbstractButton* copyButton() const;
    bool isDark() const { return dark_; }

    static QColor boxColor(bool dark);

private:
    class HeaderTab;
    class CodeBox;
    class CopyButton;
    class CodeScroller;

    void showCode(const std::shared_ptr<const HighlightedCode>& code);
    // Brings the document's chunks to those wanted until the deadline has
    // passed (one at least); true once it shows them all.
    bool showChunks(std::chrono::steady_clock::time_point deadline);
    // After a slice of showing: the next one, and the answer's stack told
    // when building starts and ends.
    void builtSlice(bool built);
    void showHeader();
    // The box and the copy button in the appearance's colours.
    void showAppearance(bool dark);

    std::unique_ptr<MarkdownCodeBlockViewModel> viewModel_;
    // Short code: the code to show, uncoloured code as one style; and the
    // chunks the document shows, each with its code and the document
    // position after it.
    std::shared_ptr<const HighlightedCode> wanted_;
    struct ShownChunk {
        std::shared_ptr<const HighlightedCode> code;
        std::shared_ptr<const HighlightedCode::Chunk> chunk;
        int end = 0;
    };
    std::vector<ShownChunk> shown_;
    SliceByTurn slices_{*this};
    bool dark_ = false;
    HeaderTab* header_ = nullptr;
    CodeBox* box_ = nullptr;
    CodeScroller* scroller_ = nullptr;
    TextDocumentView* text_ = nullptr;
    CodeLinesView* lines_ = nullptr;
    CopyButton* copyButton_ = nullptr;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
