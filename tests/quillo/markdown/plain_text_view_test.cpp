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
        const QString piece = whole.pieceLayout(i).text();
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
    for (size_t end = 0; end < text.size(); end += 777) streamed.setText(shared(text.substr(0, end)), environment);
    streamed.setText(shared(text), environment);
    whole.setText(shared(text), environment);
    for (PlainTextView* view : {&whole, &streamed}) {
        view->resize(333, PlainTextView::kMaxHeight);
        view->show();
        view->grab();
        ASSERT_GT(view->pieceCount(), 6u);
        QString joined;
        for (size_t i = 0; i < view->pieceCount(); ++i) {
            const QTextLayout& layout = view->pieceLayout(i);
            const QString piece = layout.text();
            joined += piece;
            if (i == 0 || i + 1 == view->pieceCount()) continue;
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
