#include "quillo/markdown/html_view.hpp"

#include <QApplication>
#include <QTextCursor>
#include <QVBoxLayout>

#include "quillo/markdown/html_sanitizer.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/text_document_view.hpp"

namespace quillo {

HTMLView::HTMLView(QWidget* parent) : BlockView(parent), text_(new TextDocumentView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    // Offscreen and on X alike, code reads in the code font.
    text_->document().setDefaultStyleSheet("code, kbd, pre, tt { font-family: 'DejaVu Sans Mono', monospace; }");
    text_->setLinkHandler([](const std::string& href) { openLink(href); });
    text_->setClickHandler([this] {
        if (link_) openLink(*link_);
    });
}

void HTMLView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    setHTML(content.as<MarkupContent::HTMLBlock>()->text, environment);
}

void HTMLView::setHTML(const std::string& html, const MarkdownEnvironment& environment,
                       const std::optional<std::string>& link) {
    link_ = link;
    QTextDocument& document = text_->document();
    // Imported anew each time, so a change of font or appearance shows.
    // Text the HTML gives no font of its own reads in the import's default,
    // the application's font, not the answer's.
    document.setDefaultFont(QApplication::font());
    document.setHtml(QString::fromStdString(sanitizeHtml(html)));
    if (environment.strikethrough) {
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        QTextCharFormat struck;
        struck.setFontStrikeOut(true);
        all.mergeCharFormat(struck);
    }
    text_->documentChanged();
}

}  // namespace quillo
