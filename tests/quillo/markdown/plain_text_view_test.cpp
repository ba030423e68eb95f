#include "quillo/markdown/plain_text_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "quillo/markdown/text_document_view.hpp"

using namespace quillo;

namespace {

platform::SharedText shared(std::string text) { return platform::SharedText(std::move(text)); }

struct VisualLine {
    QString text;
    qreal width;
};

// The visual lines of a text laid out whole at a width, as the view lays
// out a piece.
std::vector<VisualLine> linesLaidOutWhole(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
    }
    layout.endLayout();
    std::vector<VisualLine> lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines.push_back({text.mid(line.textStart(), line.textLength()), line.naturalTextWidth()});
    }
    return lines;
}

// The visual lines the view draws for pieces [first, last).
std::vector<VisualLine> linesDrawn(const PlainTextView& view, size_t first, size_t last) {
    std::vector<VisualLine> lines;
    for (size_t piece = first; piece < last; ++piece) {
        const QTextLayout& layout = view.pieceLayout(piece);
        for (int i = 0; i < view.shownLineCount(piece); ++i) {
            const QTextLine line = layout.lineAt(i);
            lines.push_back({layout.text().mid(line.textStart(), line.textLength()), line.naturalTextWidth()});
        }
    }
    return lines;
}

// The first line where the drawn lines differ from the expected ones, or
// -1; the expected are the last ones when fewer are drawn.
int firstDifference(const std::vector<VisualLine>& drawn, const std::vector<VisualLine>& expected) {
    if (drawn.size() > expected.size()) return int(expected.size());
    const size_t skipped = expected.size() - drawn.size();
    for (size_t i = 0; i < drawn.size(); ++i)
        if (drawn[i].text != expected[skipped + i].text) return int(i);
    return -1;
}

}  // namespace

// Runs without white space get a break opportunity every 64 characters,
// never inside a character or before a mark; taking them out gives the text
// back.
TEST(BreakOpportunities, LongRunsGetThemAndCopiesLoseThem) {
    const QChar added(0x200B);
    const QString run64(kBreakEvery, 'x');
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    const QString accent = QString::fromUtf8("e\xCC\x81");        // e and a combining mark
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"short words stay as they are", "short words stay as they are"},
        {run64, run64},
        {run64 + "y", run64 + added + "y"},
        {run64 + " " + run64, run64 + " " + run64},
        {run64 + run64 + "z", run64 + added + run64 + added + "z"},
        // Not inside a pair of UTF-16 units, nor before a combining mark.
        {QString(kBreakEvery - 1, 'x') + emoji + "y", QString(kBreakEvery - 1, 'x') + emoji + added + "y"},
        {QString(kBreakEvery - 1, 'x') + accent + "y", QString(kBreakEvery - 1, 'x') + accent + added + "y"},
    };
    for (const auto& c : cases) {
        const QString shown = withBreakOpportunities(c.text);
        EXPECT_EQ(shown, c.expected) << c.text.size();
        EXPECT_EQ(withoutAddedBreaks(shown), c.text);
    }
}

// A long text as written: lines over the piece length are held as pieces
// cut at a character's start, a growing text gives the pieces the whole
// text gives, and copying everything gives the text back.
TEST(PlainTextView, LongLinesArePiecesThatCopyWhole) {
    std::string longLine;
    while (longLine.size() < 2 * PlainTextView::kPieceBytes + 500) longLine += "\xE2\x82\xAC";  // three bytes each
    const std::string text = "first line\n" + longLine + "\n\nlast *line* as written";
    MarkdownEnvironment environment;
    PlainTextView whole;
    whole.setText(shared(text), environment);
    ASSERT_EQ(whole.pieceCount(), 1u + 3 + 1 + 1);
    QString joined;
    for (size_t i = 0; i < whole.pieceCount(); ++i) {
        const auto [from, to] = whole.pieceBytes(i);
        const QString piece = QString::fromUtf8(text.data() + from, int(to - from));
        EXPECT_LE(size_t(piece.toUtf8().size()), PlainTextView::kPieceBytes);
        EXPECT_FALSE(piece.contains(QChar::ReplacementCharacter)) << i;
        joined += piece;
    }
    EXPECT_EQ(joined, QString::fromStdString(text).remove('\n'));
    EXPECT_LE(whole.heightForWidth(400), PlainTextView::kMaxHeight);

    PlainTextView streamed;
    for (size_t end = 0; end < text.size(); end += 777) streamed.setText(shared(text.substr(0, end)), environment);
    streamed.setText(shared(text), environment);
    ASSERT_EQ(streamed.pieceCount(), whole.pieceCount());
    for (size_t i = 0; i < whole.pieceCount(); ++i)
        EXPECT_EQ(streamed.pieceLayout(i).text(), whole.pieceLayout(i).text()) << i;

    whole.selectAll();
    whole.copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
}

// A line longer than a piece is cut between words: with a word across every
// place a piece would end by its length alone, each word is laid out in one
// piece and drawn on one line, whether the text came whole or streamed.
TEST(PlainTextView, NoWordIsCutInTwoByTheEndOfAPiece) {
    // Words of eight characters and a space: a multiple of kPieceBytes
    // (4096 = 455 * 9 + 1) falls inside a word, up to the eighth.
    std::string line;
    for (int i = 0; line.size() < 6 * PlainTextView::kPieceBytes; ++i) {
        const std::string number = std::to_string(i);
        line += "w" + std::string(7 - number.size(), '0') + number + " ";
    }
    for (size_t cut = PlainTextView::kPieceBytes; cut < line.size(); cut += PlainTextView::kPieceBytes) {
        ASSERT_NE(line[cut - 1], ' ');
        ASSERT_NE(line[cut], ' ');
    }
    const std::string text = "A long answer:\n" + line + "\nThe end.";
    MarkdownEnvironment environment;
    PlainTextView whole;
    PlainTextView streamed;
    for (size_t end = 0; end < text.size(); end += 777) {
        streamed.setText(shared(text.substr(0, end)), environment);
        QCoreApplication::processEvents();
    }
    streamed.setText(shared(text), environment);
    whole.setText(shared(text), environment);
    for (PlainTextView* view : {&whole, &streamed}) {
        view->resize(333, PlainTextView::kMaxHeight);
        view->show();
        view->grab();
        ASSERT_GT(view->pieceCount(), 6u);
        QString joined;
        for (size_t i = 0; i < view->pieceCount(); ++i) {
            const auto [from, to] = view->pieceBytes(i);
            joined += QString::fromUtf8(text.data() + from, int(to - from));
            if (i == 0 || i + 1 == view->pieceCount()) continue;
            // A piece's layout starts with the line carried from the piece
            // before: its words are whole too.
            const QTextLayout& layout = view->pieceLayout(i);
            const QString piece = layout.text();
            int start = 0;
            for (const QString& word : piece.split(' ', Qt::SkipEmptyParts)) {
                start = piece.indexOf(word, start);
                EXPECT_EQ(word.size(), 8) << "piece " << i << ": " << word.toStdString();
                EXPECT_EQ(layout.lineForTextPosition(start).lineNumber(),
                          layout.lineForTextPosition(start + int(word.size()) - 1).lineNumber())
                    << "piece " << i << ": " << word.toStdString();
                start += int(word.size());
            }
        }
        EXPECT_EQ(joined, QString::fromStdString(text).remove('\n'));
    }
    ASSERT_EQ(streamed.pieceCount(), whole.pieceCount());
    for (size_t i = 0; i < whole.pieceCount(); ++i)
        EXPECT_EQ(streamed.pieceLayout(i).text(), whole.pieceLayout(i).text()) << i;
}

// A line longer than a piece wraps as if it were laid out whole: its pieces
// meet where it wraps at the view's width, so no visual line ends short at
// a piece's end, with spaces or none, one byte a character or more, at two
// widths, whether the text came whole or streamed. A drag along the first
// line a piece draws selects that line.
TEST(PlainTextView, ALongLineWrapsAsIfLaidOutWhole) {
    auto repeated = [](const std::string& unit) {
        std::string line;
        while (line.size() < 3 * PlainTextView::kPieceBytes + 1000) line += unit;
        return line;
    };
    std::string digits, words;
    for (int i = 0; digits.size() < 3 * PlainTextView::kPieceBytes + 1000; ++i) digits += std::to_string(i);
    for (int i = 0; words.size() < 3 * PlainTextView::kPieceBytes + 1000; ++i) words += "word" + std::to_string(i) + " ";
    struct Case {
        const char* name;
        std::string line;
        bool spaceless;
    };
    const Case cases[] = {
        {"digits without a space", digits, true},
        {"euro signs, three bytes each", repeated("\xE2\x82\xAC"), true},
        {"letters and emoji, one byte and four", repeated("ab\xF0\x9F\x98\x80"), true},
        {"words", words, false},
    };
    MarkdownEnvironment environment;
    for (const Case& c : cases) {
        const std::string text = "A long answer:\n" + c.line + "\nThe end.";
        for (int width : {333, 517}) {
            PlainTextView whole, streamed;
            whole.setText(shared(text), environment);
            // Streamed as the application streams: a turn of the event
            // loop between updates.
            for (size_t end = 0; end < text.size(); end += 777) {
                streamed.setText(shared(text.substr(0, end)), environment);
                QCoreApplication::processEvents();
            }
            streamed.setText(shared(text), environment);
            for (PlainTextView* view : {&whole, &streamed}) {
                const std::string where = std::string(c.name) + " at " + std::to_string(width) +
                                          (view == &whole ? ", whole" : ", streamed");
                view->resize(width, PlainTextView::kMaxHeight);
                view->show();
                view->grab();
                const size_t pieces = view->pieceCount();
                ASSERT_GT(pieces, 5u) << where;
                const int shownWidth = view->viewport()->width();
                const auto drawn = linesDrawn(*view, 1, pieces - 1);
                const auto expected = linesLaidOutWhole(QString::fromStdString(c.line), view->font(), shownWidth);
                ASSERT_EQ(drawn.size(), expected.size()) << where;
                const int differs = firstDifference(drawn, expected);
                EXPECT_EQ(differs, -1) << where << ": drawn \"" << drawn[differs].text.toStdString()
                                       << "\", laid out whole \"" << expected[differs].text.toStdString() << '"';
                if (c.spaceless) {
                    // Full: the next line's first character would not fit.
                    for (size_t i = 0; i + 1 < drawn.size(); ++i) {
                        const qreal next = view->fontMetrics().horizontalAdvance(drawn[i + 1].text.left(2));
                        EXPECT_GT(drawn[i].width + next, shownWidth) << where << ", line " << i;
                    }
                }

                // The third piece at the top: a drag from the start of its
                // first line to the start of the next selects that line.
                view->verticalScrollBar()->setValue(2);
                view->grab();
                ASSERT_EQ(view->drawnPieces().first, 2u) << where;
                const int middle = view->fontMetrics().lineSpacing() / 2;
                QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, middle), Qt::LeftButton, Qt::LeftButton,
                                  Qt::NoModifier);
                QMouseEvent move(QEvent::MouseMove, QPoint(0, middle + view->fontMetrics().lineSpacing()),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QMouseEvent release(QEvent::MouseButtonRelease, move.pos(), Qt::LeftButton, Qt::NoButton,
                                    Qt::NoModifier);
                QApplication::sendEvent(view->viewport(), &press);
                QApplication::sendEvent(view->viewport(), &move);
                QApplication::sendEvent(view->viewport(), &release);
                const auto third = linesDrawn(*view, 2, 3);
                ASSERT_FALSE(third.empty()) << where;
                EXPECT_EQ(view->selectedText().toStdString(), third.front().text.toStdString()) << where;
            }
        }
    }
}

// Far into a line of a megabyte, where a piece's first line starts is found
// a slice per turn: the end shows at once, drawn from its pieces' own
// starts, and a few turns later wraps as the line laid out whole does.
TEST(PlainTextView, FindsLinesFarIntoALongLineASlicePerTurn) {
    // Words: the whole line's layout, to compare with, takes minutes without
    // a break opportunity.
    std::string line;
    for (int i = 0; line.size() < 4 * PlainTextView::kCarrySliceBytes; ++i) line += "word" + std::to_string(i) + " ";
    PlainTextView view;
    view.setText(shared(line), MarkdownEnvironment());
    for (int turn = 0; turn < 10 && !view.isIndexed(); ++turn) QCoreApplication::processEvents();
    view.resize(333, PlainTextView::kMaxHeight);
    view.show();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(&view, &end);
    view.grab();
    const size_t last = view.pieceCount() - 1;
    const auto [from, to] = view.pieceBytes(last);
    const QString own = QString::fromUtf8(line.data() + from, int(to - from));
    EXPECT_EQ(view.pieceLayout(last).text(), own) << "drawn from the piece's own start at first";
    int turns = 0;
    for (; turns < 20 && view.pieceLayout(last).text() == own; ++turns) {
        QCoreApplication::processEvents();
        view.grab();
    }
    EXPECT_GE(turns, 3);
    EXPECT_LT(turns, 20);
    EXPECT_EQ(view.drawnPieces().second, view.pieceCount());
    const auto drawn = linesDrawn(view, view.drawnPieces().first, view.pieceCount());
    const auto expected = linesLaidOutWhole(QString::fromStdString(line), view.font(), view.viewport()->width());
    const int differs = firstDifference(drawn, expected);
    EXPECT_EQ(differs, -1) << "drawn \"" << drawn[differs].text.toStdString() << '"';
}

// A text of megabytes is indexed a slice per turn, and one that grows
// meanwhile as well; only the pieces in view are laid out and drawn, at the
// start and once scrolled to the end; the view stays within its bound.
TEST(PlainTextView, LaysOutOnlyWhatIsInView) {
    std::string text;
    for (int i = 0; text.size() < 2'000'000; ++i) text += "line " + std::to_string(i) + " of a long answer\n";
    text += "the end";
    PlainTextView view;
    view.setText(shared(text), MarkdownEnvironment());
    EXPECT_FALSE(view.isIndexed());
    EXPECT_GT(view.pieceCount(), 0u);
    text += " and more";
    view.setText(shared(text), MarkdownEnvironment());
    EXPECT_FALSE(view.isIndexed());
    for (int turn = 0; turn < 100 && !view.isIndexed(); ++turn) QCoreApplication::processEvents();
    ASSERT_TRUE(view.isIndexed());
    EXPECT_EQ(view.pieceCount(), size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    view.resize(300, view.heightForWidth(300));
    EXPECT_EQ(view.height(), PlainTextView::kMaxHeight);
    view.show();
    // The text grew, so the view follows its end: back to the start.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    QApplication::sendEvent(&view, &home);
    view.grab();
    EXPECT_EQ(view.drawnPieces().first, 0u);
    EXPECT_GT(view.drawnPieces().second, 10u);
    EXPECT_LT(view.laidOutPieces(), 100u);

    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(&view, &end);
    view.grab();
    EXPECT_EQ(view.drawnPieces().second, view.pieceCount());
    EXPECT_LT(view.laidOutPieces(), 100u);
    EXPECT_EQ(view.pieceLayout(view.pieceCount() - 1).text(), "the end and more");
}

// A run without a break opportunity wraps anywhere at the view's width.
TEST(PlainTextView, LongRunsWrapAtTheWidth) {
    PlainTextView view;
    view.setText(shared(std::string(3000, 'x') + "\n" + std::string(20'000, 'y')), MarkdownEnvironment());
    view.resize(200, PlainTextView::kMaxHeight);
    view.show();
    view.grab();
    const QTextLayout& layout = view.pieceLayout(0);
    EXPECT_GT(layout.lineCount(), 10);
    for (int i = 0; i < layout.lineCount(); ++i) EXPECT_LE(layout.lineAt(i).naturalTextWidth(), view.viewport()->width());
}

// Dragging selects across lines from where the press was; a copy gives the
// text as written, and a double click selects a word.
TEST(PlainTextView, SelectsWithTheMouseAndCopiesTheText) {
    const std::string text = "alpha beta\ngamma delta\n" + std::string(10'000, 'z');
    PlainTextView view;
    view.setText(shared(text), MarkdownEnvironment());
    view.resize(400, PlainTextView::kMaxHeight);
    view.show();
    view.grab();
    const int line = view.fontMetrics().lineSpacing();
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, line / 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent move(QEvent::MouseMove, QPoint(view.fontMetrics().horizontalAdvance("gam"), line + line / 2),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, move.pos(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &release);
    EXPECT_EQ(view.selectedText(), "alpha beta\ngam");

    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&view, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "alpha beta\ngam");

    QMouseEvent twice(QEvent::MouseButtonDblClick, QPoint(view.fontMetrics().horizontalAdvance("alpha be"), line / 2),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &twice);
    EXPECT_EQ(view.selectedText(), "beta");
}

// While the text grows (an answer streaming past the size cap), the view
// follows its end, its scroll bar at the bottom. Moved away from the end by
// the user (keys, wheel, scroll bar), it stays where it was put while the
// text grows; back at the end, it follows again.
TEST(PlainTextView, FollowsTheEndOfAGrowingTextUntilTheUserScrollsAway) {
    PlainTextView view;
    view.resize(300, PlainTextView::kMaxHeight);
    view.show();
    std::string text;
    int lines = 0;
    auto grow = [&](int more) {
        for (int i = 0; i < more; ++i) {
            text += lines ? "\nline " : "line ";
            text += std::to_string(++lines) + " of an answer";
        }
        view.setText(shared(text), MarkdownEnvironment());
        view.grab();
    };
    QScrollBar& bar = *view.verticalScrollBar();
    auto followsTheEnd = [&](const char* when) {
        EXPECT_EQ(view.drawnPieces().second, view.pieceCount()) << when;
        EXPECT_EQ(view.pieceLayout(view.pieceCount() - 1).text().toStdString(),
                  "line " + std::to_string(lines) + " of an answer")
            << when;
        EXPECT_EQ(bar.value(), bar.maximum()) << when;
        EXPECT_GT(bar.maximum(), 0) << when;
    };
    grow(200);
    EXPECT_EQ(view.drawnPieces().first, 0u) << "a text set anew shows its start";
    grow(50);
    followsTheEnd("grown");
    grow(1);
    followsTheEnd("grown by a line");

    QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QWheelEvent wheelUp(QPointF(10, 10), view.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    const std::pair<const char*, std::function<void()>> awayFromTheEnd[] = {
        {"page up", [&] { QApplication::sendEvent(&view, &pageUp); }},
        {"wheel", [&] { QApplication::sendEvent(view.viewport(), &wheelUp); }},
        {"scroll bar", [&] { bar.setValue(bar.value() - 20); }},
    };
    for (const auto& [move, away] : awayFromTheEnd) {
        away();
        view.grab();
        const auto shown = view.drawnPieces();
        const int value = bar.value();
        ASSERT_LT(shown.second, view.pieceCount()) << move;
        grow(50);
        EXPECT_EQ(view.drawnPieces(), shown) << move << ": it stays where the user put it";
        EXPECT_EQ(bar.value(), value) << move;

        bar.setValue(bar.maximum());
        grow(50);
        followsTheEnd(move);
    }
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    QApplication::sendEvent(&view, &home);
    grow(50);
    EXPECT_EQ(view.drawnPieces().first, 0u);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(&view, &end);
    grow(50);
    followsTheEnd("after Ctrl+End");
}

// The index keeps four bytes a piece, yet tells every start exactly: past
// 4 GiB, across runs of pieces, after taking pieces back, and when looking a
// byte up.
TEST(PieceStarts, TellsEveryStartExactlyAcrossRunsAndPast4GiB) {
    const size_t first = size_t(5) << 30;
    const size_t step = PlainTextView::kPieceBytes + 1;
    const size_t count = 200'000;
    PieceStarts starts;
    for (size_t i = 0; i < count; ++i) starts.push_back(first + i * step);
    ASSERT_EQ(starts.size(), count);
    for (size_t i : {size_t(0), size_t(65'535), size_t(65'536), size_t(131'073), count - 1})
        EXPECT_EQ(starts[i], first + i * step) << i;
    EXPECT_EQ(starts.pieceOf(0), 0u);
    EXPECT_EQ(starts.pieceOf(first + 65'536 * step - 1), 65'535u);
    EXPECT_EQ(starts.pieceOf(first + 65'536 * step), 65'536u);
    EXPECT_EQ(starts.pieceOf(first + count * step * 2), count - 1);

    while (starts.size() > 65'536) starts.pop_back();
    starts.push_back(7 * first);
    EXPECT_EQ(starts.back(), 7 * first);
    EXPECT_EQ(starts[65'535], first + 65'535 * step);
}
