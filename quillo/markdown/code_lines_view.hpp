#pragma once
// Long code drawn a line at a time: as tall as its lines and as wide as the
// longest, each line laid out only when it comes into view, so the cost of
// showing or changing the code does not grow with its length past a scan of
// its text. Lines never wrap; one longer than `maxShownLength` characters
// shows its start and "…". Text can be selected with the mouse and copied,
// as it is shown.
#include <QFont>
#include <QTextLayout>
#include <QWidget>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillo/markdown/syntax_highlighter.hpp"


namespace quillo {

class CodeLinesView : public QWidget {
    Q_OBJECT
public:
    CodeLinesView(int maxShownLength, QWidget* parent = nullptr);
    ~CodeLinesView() override;

    // Coloured code, or uncoloured text in one colour.
    void setCode(const std::shared_ptr<const HighlightedCode>& code);
    void setPlainText(const std::string& text, QColor color);

    int lineCount() const { return static_cast<int>(lineStarts_.size()); }
    int lineHeight() const { return lineHeight_; }
    // The line as shown (for tests).
    QString shownLine(int line) const;
    QString selectedText() const;
    // Every line as shown.
    QString shownText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return lineCount() * lineHeight_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A place between characters of the shown text.
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };
    struct Run {
        uint32_t start;  // byte offset into text_
        uint32_t length;
        CodeStyle style;
    };

    void indexLines();
    // The line as shown, and with the formats of its runs when asked.
    QString shownText(int line, QVector<QTextLayout::FormatRange>* formats = nullptr) const;
    QTextLayout& layoutOf(int line) const;
    Position positionAt(const QPoint& point) const;
    // The selection in order, within the lines there are; nothing when empty.
    std::optional<std::pair<Position, Position>> selection() const;

    std::string text_;
    std::vector<Run> runs_;             // cover text_ in order
    std::vector<uint32_t> lineStarts_;  // byte offset of each line
    int maxShownLength_;
    int longestLine_ = 0;  // in characters, at most maxShownLength_ + 1
    QFont font_;
    int lineHeight_ = 0;
    int advance_ = 0;
    std::optional<Position> anchor_;
    Position caret_;
    // Lines laid out lately, most recent first.
    mutable std::list<std::pair<int, std::unique_ptr<QTextLayout>>> laidOut_;
    mutable std::unordered_map<int, decltype(laidOut_)::iterator> laidOutIndex_;
};

}  // namespace quillo
