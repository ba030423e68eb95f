#include "quillo/markdown/plain_text_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>

#include "quillo/markdown/text_document_view.hpp"

using namespace quillo;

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

// A long text as written: lines over the piece length are held as pieces,
// a growing text gives what the whole text gives, and copying everything
// gives the text back.
TEST(PlainTextView, LongLinesArePiecesThatCopyWhole) {
    const std::string longLine(2 * PlainTextView::kPieceLength + 500, 'a');
    const std::string text = "first line\n" + longLine + "\n\nlast *line* as written";
    MarkdownEnvironment environment;
    PlainTextView whole;
    whole.setText(text, environment);
    EXPECT_EQ(whole.document()->blockCount(), 1 + 3 + 1 + 1);
    EXPECT_EQ(whole.shownText().toStdString(), text);
    EXPECT_LE(whole.heightForWidth(400), PlainTextView::kMaxHeight);

    PlainTextView streamed;
    for (size_t end = 0; end < text.size(); end += 777) streamed.setText(text.substr(0, end), environment);
    streamed.setText(text, environment);
    EXPECT_EQ(streamed.document()->blockCount(), whole.document()->blockCount());
    EXPECT_EQ(streamed.shownText(), whole.shownText());

    whole.selectAll();
    whole.copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
}

// A long text comes in in slices, one per turn of the event loop, and ends
// whole; one that grows meanwhile as well.
TEST(PlainTextView, ALongTextArrivesInSlices) {
    std::string text;
    for (int i = 0; text.size() < 3 * PlainTextView::kSliceBytes; ++i) text += "line é " + std::to_string(i) + "\n";
    MarkdownEnvironment environment;
    PlainTextView view;
    view.setText(text, environment);
    EXPECT_FALSE(view.isComplete());
    EXPECT_LT(view.shownText().size(), QString::fromStdString(text).size());
    const std::string grown = text + "the end";
    view.setText(grown, environment);
    for (int turn = 0; turn < 100 && !view.isComplete(); ++turn) QCoreApplication::processEvents();
    ASSERT_TRUE(view.isComplete());
    EXPECT_EQ(view.shownText().toStdString(), grown);
}
