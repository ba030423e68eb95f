#pragma once
// A block quote read as an aside: a coloured bar beside the quoted blocks,
// which are drawn in the secondary colour, and for the labelled kinds
// ("Tip", "Warning", ...) a caption with its symbol in the kind's colour
// above them.
#include <optional>
#include <string>

#include "quillo/markdown/markup_content_view.hpp"
#include "quillo/shell/view_colors.hpp"

class QHBoxLayout;
class QLabel;

namespace quillo {

class BlockStack;

struct AsideStyle {
    std::string caption;
    std::string symbolName;
    ViewColor color;  // one of the aside colours
};

class BlockQuoteView : public BlockView {
    Q_OBJECT
public:
    static constexpr int kSpacing = 10;
    static constexpr int kBarWidth = 2;
    // Quotes deeper than this take a narrower bar and less room beside it,
    // so that text quoted as deep as an answer can nest keeps at least half
    // of the width.
    static constexpr uint64_t kFullWidthLevels = 3;
    static constexpr int kDeepSpacing = 3;
    static constexpr int kDeepBarWidth = 1;

    explicit BlockQuoteView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    // The style of a labelled kind; nothing for "Note" and unknown kinds.
    static std::optional<AsideStyle> asideStyle(const AsideKind& kind);

    QWidget* bar() const { return bar_; }
    QWidget* label() const { return label_; }
    QLabel* caption() const { return caption_; }
    BlockStack* blocks() const { return blocks_; }

private:
    QColor kindColor(bool dark) const;
    void drawSymbol();

    std::optional<AsideStyle> style_;
    QWidget* bar_;
    QWidget* label_;
    QLabel* icon_;
    QLabel* caption_;
    BlockStack* blocks_;
    QHBoxLayout* row_;
};

}  // namespace quillo
