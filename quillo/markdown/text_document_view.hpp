#pragma once
// A widget that shows a QTextDocument wrapped to its width and as tall as
// the text needs (height for width), like a label that never cuts text
// short. Text can be selected with the mouse and copied. The document loads
// no resources: whatever it names (images, style sheets) stays unloaded.
// It is made when first needed: a view that can measure its text without it
// (a label) makes it only once drawn, clicked or read.
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillo {

// Qt's line breaking takes time that grows faster than the length of a run
// it cannot break (a long address, a line of one character): such a run
// gets a zero-width space every kBreakEvery characters. Copying takes them
// out again.
inline constexpr int kBreakEvery = 64;
QString withBreakOpportunities(const QString& text);
QString withoutAddedBreaks(QString text);

// A document that never loads what its text refers to.
class ResourcelessDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

class TextDocumentView : public QWidget {
    Q_OBJECT
public:
    explicit TextDocumentView(QWidget* parent = nullptr);

    QTextDocument& document() { return shownDocument(); }
    // Call after changing the document.
    void documentChanged();
    // For text whose lines never wrap (code): laid out at its natural width
    // only, it is as tall at every width, and no width lays it out again.
    void setUnwrapped();
    // Clicked anchors go here; nothing opens without it.
    void setLinkHandler(std::function<void(const std::string& href)> handler) { linkHandler_ = std::move(handler); }
    // A click that is on no anchor and selects nothing goes here.
    void setClickHandler(std::function<void()> handler) { clickHandler_ = std::move(handler); }
    QString selectedText() const;
    // The baseline of the first line, from the view's top.
    virtual std::optional<int> firstBaseline() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether the document is made yet.
    bool hasDocument() const { return document_ != nullptr; }

protected:
    // Fills the document when it is made.
    virtual void fillDocument(QTextDocument&) const {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTextDocument& shownDocument() const;
    void setTextWidth(qreal width) const;
    int positionAt(const QPoint& point) const;
    QString anchorAt(const QPoint& point) const;

    mutable std::unique_ptr<ResourcelessDocument> document_;
    std::function<void(const std::string&)> linkHandler_;
    std::function<void()> clickHandler_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
    mutable int idealWidth_ = -1;
    bool unwrapped_ = false;
    int selectionStart_ = -1;
    int selectionEnd_ = -1;
    QString pressedAnchor_;
};

}  // namespace quillo
