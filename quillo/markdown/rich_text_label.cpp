#include "quillo/markdown/rich_text_label.hpp"

#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

RichTextLabel::RichTextLabel(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    setCursorWidth(0);  // selectable, but no caret as in an editor
    document()->setDocumentMargin(0);
    // No resources from answers: an image or file reference loads nothing.
    setSearchPaths({});
    // Only the background is ours; text colours follow the application
    // palette and its appearance.
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this,
            [](const QUrl& url) { openLink(url.toString(QUrl::FullyEncoded).toStdString()); });
}

void RichTextLabel::setAttributedText(const AttributedString& text, bool darkMode) {
    if (built_ && text == text_ && darkMode == darkMode_) return;
    text_ = text;
    darkMode_ = darkMode;
    rebuild();
}

void RichTextLabel::rebuild() {
    built_ = true;
    QTextDocument* doc = document();
    doc->clear();
    doc->setDefaultFont(font());
    QTextCursor cursor(doc);
    for (const auto& run : text_.runs()) {
        cursor.insertText(QString::fromStdString(run.text), toTextCharFormat(run.attributes, darkMode_));
    }
    cachedWidth_ = -1;
    updateGeometry();
}

int RichTextLabel::heightForWidth(int width) const {
    if (width == cachedWidth_) return cachedHeight_;
    QTextDocument* doc = document();
    const qreal before = doc->textWidth();
    doc->setTextWidth(width);
    cachedHeight_ = int(std::ceil(doc->size().height()));
    cachedWidth_ = width;
    if (before != width) doc->setTextWidth(before);
    return cachedHeight_;
}

QSize RichTextLabel::sizeHint() const {
    const int ideal = int(std::ceil(document()->idealWidth()));
    const int width = std::max(1, std::min(ideal, 600));
    return {width, heightForWidth(width)};
}

QSize RichTextLabel::minimumSizeHint() const {
    // The height follows the width (heightForWidth); no minimum of its own.
    return {0, 0};
}

void RichTextLabel::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
}

}  // namespace quillo
