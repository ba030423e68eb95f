#pragma once
// A code block of an answer: a box of coloured code with a copy button at
// its top-right corner, topped by a tab naming the file when the language
// reads "name:path". The code wraps to the box's width and is never cut
// short. The colours follow the appearance of the environment.
#include <QAbstractButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/markdown/code_block_model.hpp"
#include "quillo/markdown/markup_content_view.hpp"

class QLabel;

namespace quillo {

class TextDocumentView;

class MarkdownCodeBlockView : public BlockView {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 8.0;
    static constexpr int kPadding = 20;

    explicit MarkdownCodeBlockView(QWidget* parent = nullptr);
    ~MarkdownCodeBlockView() override;

    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;
    // The first call makes the view model; later ones give it new code for
    // the same block, so the copy feedback stays as it is.
    void setCode(std::string_view code, std::optional<std::string> language, bool darkMode);
    MarkdownCodeBlockViewModel& viewModel() { return *viewModel_; }

    // For tests and the widgets around it.
    bool showsHeader() const;
    QString headerText() const;
    QWidget* codeBox() const;
    TextDocumentView* codeText() const { return text_; }
    QAbstractButton* copyButton() const;
    bool isDark() const { return dark_; }

    static QColor boxColor(bool dark);

private:
    class HeaderTab;
    class CodeBox;
    class CopyButton;

    void showCode(const std::shared_ptr<const HighlightedCode>& code);
    void showHeader();

    std::unique_ptr<MarkdownCodeBlockViewModel> viewModel_;
    std::shared_ptr<const HighlightedCode> shownCode_;
    std::vector<int> shownChunkEnds_;  // document position after each shown chunk
    bool dark_ = false;
    HeaderTab* header_ = nullptr;
    CodeBox* box_ = nullptr;
    TextDocumentView* text_ = nullptr;
    CopyButton* copyButton_ = nullptr;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
