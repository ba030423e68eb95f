#pragma once
// Raw HTML from an answer (an HTML block, or inline HTML) shown as formatted
// text: whitelisted by the sanitizer, then imported by Qt's rich-text reader
// into a document that loads nothing, struck through when the content
// around it is. Links open through the link policy.
#include <optional>
#include <string>

#include "quillo/markdown/block_view.hpp"

namespace quillo {

class TextDocumentView;

class HTMLView : public BlockView {
    Q_OBJECT
public:
    explicit HTMLView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;
    // Inside a link, a click off the HTML's own anchors opens that link.
    void setHTML(const std::string& html, const MarkdownEnvironment& environment,
                 const std::optional<std::string>& link = std::nullopt);

    TextDocumentView* text() const { return text_; }
    const std::optional<std::string>& link() const { return link_; }

private:
    TextDocumentView* text_;
    std::optional<std::string> link_;
};

}  // namespace quillo
