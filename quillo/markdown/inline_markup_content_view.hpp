#pragma once
// Inline content drawn as rows: the content is cut into lines at line and
// soft breaks, each line turned into runs, and every run shown as a row of
// its own (a text, an image, an HTML fragment). The rows are spaced as the
// container that holds the view spaces its children, so they read as items
// of that container. Rows are kept by position: a row whose kind is
// unchanged is updated in place.
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/markup_content.hpp"
#include "quillo/markdown/multi_content.hpp"

class QVBoxLayout;
class QLabel;
class QPushButton;

namespace quillo {

class ImageLoader;

class InlineMarkupContentView : public QWidget {
    Q_OBJECT
public:
    explicit InlineMarkupContentView(QWidget* parent = nullptr);

    void setInlineContents(const std::vector<InlineMarkupContent>& contents, const MarkdownEnvironment& environment);

    // The lines of runs for contents and a base font: no empty line, breaks
    // in no line.
    static std::vector<std::vector<MultiContent>> lines(const std::vector<InlineMarkupContent>& contents,
                                                        const std::optional<Font>& font);

    // The row widgets, in order (for the views that embed this one).
    const std::vector<QWidget*>& rows() const { return rows_; }

private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
    std::vector<size_t> rowKinds_;  // MultiContent case of each row
};

// An inline image: the alternative text, and for an address images may
// load from, the host it would come from and a "Load image" button. Nothing
// is fetched before that press; after it, the image (at most 100 wide in its
// own proportions) shows wherever the address comes back in this run. A
// failed load leaves the alternative text and the button. Inside a link the
// view opens that link on click, alternative text included.
class InlineImageView : public QWidget {
    Q_OBJECT
public:
    explicit InlineImageView(QWidget* parent = nullptr);
    void setImage(const MultiContent::Image& image, const MarkdownEnvironment& environment);

    bool isLoaded() const { return image_ != nullptr; }
    bool isClickable() const;
    // The button, while the image may be asked for; null when it never may.
    QPushButton* loadButton() const { return loadButton_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The alternative text, with the host and the button when `askable`.
    void showPlaceholder(bool askable);
    void load();
    void showImage(std::shared_ptr<const QImage> image);
    bool showsHost() const;
    void placeChildren();

    std::optional<std::string> source_;
    std::optional<std::string> link_;
    std::string title_;
    std::shared_ptr<const QImage> image_;
    class RichTextLabel* placeholder_;
    QLabel* host_ = nullptr;
    QString hostText_;  // whole; the label may show it cut
    QPushButton* loadButton_ = nullptr;
    ImageLoader* loader_ = nullptr;
    uint64_t generation_ = 0;
};

// Code met at block level: the code on a rounded, slightly shaded box,
// padded 2 above and below and 4 at the sides.
class InlineCodeView : public QWidget {
    Q_OBJECT
public:
    explicit InlineCodeView(QWidget* parent = nullptr);
    void setCode(const std::string& code, const MarkdownEnvironment& environment);
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};

}  // namespace quillo
