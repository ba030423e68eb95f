#include "platform/ax/reported_edits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ax::ReportedEdits;
using platform::ax::editors::adapterForProgram;
using Outcome = ReportedEdits::Outcome;
using Shown = ReportedEdits::Shown;

std::string describe(const std::optional<Shown>& shown) {
    if (!shown) return "nothing";
    return "\"" + shown->text + "\" " + std::to_string(shown->selection.first) + "-" +
           std::to_string(shown->selection.second);
}

TEST(ReportedEdits, AScriptedEditorsEventsAreToldAtOnceOrReadWhereTheyCannotBeTrusted) {
    // Each script feeds the events of a Qt editor (offsets in UTF-16) after
    // a read of "ab" with the caret at its end, the events received before
    // it numbered up to 10, and ends bursts; what each burst's end decides
    // and what is known after.
    struct Case {
        const char* what;
        std::function<void(ReportedEdits&, std::vector<Outcome>&)> script;
        std::vector<Outcome> outcomes;
        std::optional<Shown> known;
    };
    const Case cases[] = {
        {"a typed key, its caret event in the same burst",
         [](auto& e, auto& out) {
             e.inserted(11, 2, "c");
             e.caretMoved(12, 3);
             out.push_back(e.endBurst());
         },
         {Outcome::tell},
         Shown{"abc", {3, 3}}},
        {"a typed key whose caret event comes after the burst was told",
         [](auto& e, auto& out) {
             e.inserted(11, 2, "c");
             out.push_back(e.endBurst());
             e.caretMoved(12, 3);
             out.push_back(e.endBurst());
         },
         {Outcome::tell, Outcome::nothing},
         Shown{"abc", {3, 3}}},
        {"a backspace",
         [](auto& e, auto& out) {
             e.removed(11, 1, "b");
             e.caretMoved(12, 1);
             out.push_back(e.endBurst());
         },
         {Outcome::tell},
         Shown{"a", {1, 1}}},
        {"a closing bracket typed with the opening one, the caret between",
         [](auto& e, auto& out) {
             e.inserted(11, 2, "()");
             e.caretMoved(12, 4);
             e.caretMoved(13, 3);
             out.push_back(e.endBurst());
         },
         {Outcome::tell},
         Shown{"ab()", {3, 3}}},
        {"a character outside the basic plane counts two",
         [](auto& e, auto& out) {
             e.inserted(11, 2, "\U0001F600");
             out.push_back(e.endBurst());
         },
         {Outcome::tell},
         Shown{"ab\U0001F600", {4, 4}}},
        {"a caret moved by itself may have made a selection",
         [](auto& e, auto& out) {
             e.caretMoved(11, 0);
             out.push_back(e.endBurst());
         },
         {Outcome::read},
         Shown{"ab", {0, 0}}},
        {"a selection",
         [](auto& e, auto& out) {
             e.selectionChanged();
             out.push_back(e.endBurst());
         },
         {Outcome::read},
         Shown{"ab", {2, 2}}},
        {"a removal of other text than is there",
         [](auto& e, auto& out) {
             e.removed(11, 0, "x");
             out.push_back(e.endBurst());
         },
         {Outcome::read},
         Shown{"ab", {2, 2}}},
        {"an edit past the end",
         [](auto& e, auto& out) {
             e.inserted(11, 3, "c");
             out.push_back(e.endBurst());
         },
         {Outcome::read},
         Shown{"ab", {2, 2}}},
        {"an edit the read covers, received while it was under way",
         [](auto& e, auto& out) {
             e.inserted(10, 2, "c");
             e.caretMoved(11, 3);
             out.push_back(e.endBurst());
         },
         {Outcome::read},
         Shown{"ab", {3, 3}}},
        {"a caret the read covers",
         [](auto& e, auto& out) {
             e.caretMoved(9, 0);
             out.push_back(e.endBurst());
         },
         {Outcome::nothing},
         Shown{"ab", {2, 2}}},
        {"a later read takes over from the events",
         [](auto& e, auto& out) {
             e.inserted(11, 2, "c");
             out.push_back(e.endBurst());
             e.read({"abcd", {4, 4}}, 20);
             e.inserted(21, 4, "e");
             e.caretMoved(22, 5);
             out.push_back(e.endBurst());
         },
         {Outcome::tell, Outcome::tell},
         Shown{"abcde", {5, 5}}},
        {"nothing known after the focus moved",
         [](auto& e, auto& out) {
             e.forget();
             e.inserted(11, 0, "c");
             out.push_back(e.endBurst());
         },
         {Outcome::read},
         std::nullopt},
    };
    for (const auto& c : cases) {
        ReportedEdits edits(*adapterForProgram("kate"));
        edits.read({"ab", {2, 2}}, 10);
        std::vector<Outcome> outcomes;
        c.script(edits, outcomes);
        EXPECT_EQ(outcomes, c.outcomes) << c.what;
        EXPECT_EQ(describe(edits.known()), describe(c.known)) << c.what;
    }
}

TEST(ReportedEdits, AKeystrokeIsCompleteOnceEachOfItsEditsHasItsOwnCaretEvent) {
    // After a read of "ab" with the caret at its end, events received before
    // it numbered up to 10.
    struct Case {
        const char* what;
        std::function<void(ReportedEdits&)> script;
        bool complete;
    };
    const Case cases[] = {
        {"a typed key and its caret", [](auto& e) { e.inserted(11, 2, "c"), e.caretMoved(12, 3); }, true},
        {"a backspace and its caret", [](auto& e) { e.removed(11, 1, "b"), e.caretMoved(12, 1); }, true},
        {"a typed key whose caret has not come", [](auto& e) { e.inserted(11, 2, "c"); }, false},
        {"two edits, one caret so far",
         [](auto& e) { e.inserted(11, 2, "\n"), e.inserted(12, 3, "  "), e.caretMoved(13, 5); }, false},
        {"a bracket pair's caret moved back once the pair was told (it is read)",
         [](auto& e) { e.inserted(11, 2, "()"), e.caretMoved(12, 4), (void)e.endBurst(), e.caretMoved(13, 3); },
         false},
        {"a caret alone", [](auto& e) { e.caretMoved(11, 0); }, false},
        {"an edit and a selection",
         [](auto& e) { e.inserted(11, 2, "c"), e.caretMoved(12, 3), e.selectionChanged(); }, false},
        {"an edit that does not fit", [](auto& e) { e.removed(11, 0, "x"), e.caretMoved(12, 0); }, false},
        {"an edit the read covers", [](auto& e) { e.inserted(10, 2, "c"), e.caretMoved(11, 3); }, false},
        {"nothing known", [](auto& e) { e.forget(), e.inserted(11, 2, "c"), e.caretMoved(12, 3); }, false},
        {"a burst already ended",
         [](auto& e) { e.inserted(11, 2, "c"), e.caretMoved(12, 3), (void)e.endBurst(); }, false},
    };
    for (const auto& c : cases) {
        ReportedEdits edits(*adapterForProgram("kate"));
        edits.read({"ab", {2, 2}}, 10);
        c.script(edits);
        EXPECT_EQ(edits.complete(), c.complete) << c.what;
    }
}

TEST(ReportedEdits, GnomeTextEditorsTypingIsFollowedThoughItsInsertionsAndCaretsAreOff) {
    // Its events as it sends them (code points): an insertion reported at
    // its offset less its length, no caret event for the first key and the
    // caret of the key before with each later one, in the same burst or
    // just after; removals and carets moved by themselves are right.
    ReportedEdits edits(*adapterForProgram("gnome-text-editor"));
    edits.read({"ab", {2, 2}}, 10);
    std::vector<Outcome> outcomes;
    edits.inserted(11, 1, "c");
    EXPECT_TRUE(edits.complete()) << "its caret event is not waited for";
    outcomes.push_back(edits.endBurst());
    EXPECT_EQ(describe(edits.known()), describe(Shown{"abc", {3, 3}}));
    edits.inserted(12, 2, "d");
    edits.caretMoved(13, 3);
    outcomes.push_back(edits.endBurst());
    EXPECT_EQ(describe(edits.known()), describe(Shown{"abcd", {4, 4}}));
    edits.inserted(14, 3, "\U0001F600");
    outcomes.push_back(edits.endBurst());
    edits.caretMoved(15, 4);
    outcomes.push_back(edits.endBurst());
    EXPECT_EQ(describe(edits.known()), describe(Shown{"abcd\U0001F600", {5, 5}}));
    edits.removed(16, 4, "\U0001F600");
    outcomes.push_back(edits.endBurst());
    EXPECT_EQ(describe(edits.known()), describe(Shown{"abcd", {4, 4}}));
    // A Return that also takes the blank after it away.
    edits.read({"ab c", {2, 2}}, 20);
    edits.inserted(21, 1, "\n");
    edits.removed(22, 3, " ");
    edits.caretMoved(23, 3);
    outcomes.push_back(edits.endBurst());
    EXPECT_EQ(describe(edits.known()), describe(Shown{"ab\nc", {3, 3}}));
    // A caret moved by itself (an arrow key).
    edits.caretMoved(24, 1);
    outcomes.push_back(edits.endBurst());
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::tell, Outcome::tell, Outcome::tell, Outcome::nothing,
                                              Outcome::tell, Outcome::tell, Outcome::read}));
}

TEST(ReportedEdits, AgreesWithAPartialReadOnlyWhenTheLengthAndTheTextThereMatch) {
    ReportedEdits edits(*adapterForProgram("gedit"));
    EXPECT_FALSE(edits.agrees(0, 0, "")) << "nothing known";
    edits.read({"let \u00e9 = 1\nlet y", {15, 15}}, 10);
    struct Case {
        size_t count, start;
        std::string window;
        bool agrees;
    };
    const Case cases[] = {
        {15, 0, "let \u00e9 = 1\nlet y", true},
        {15, 5, " = 1\nl", true},
        {15, 10, "let y", true},
        {15, 10, "let z", false},
        {15, 10, "let y!", false},
        {16, 10, "let y", false},
        {14, 0, "", false},
        {15, 15, "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edits.agrees(c.count, c.start, c.window), c.agrees) << c.count << " " << c.start << " " << c.window;
    }
    // Confirmed by such a read: the selection it found is known, and so are
    // the events received before it.
    edits.confirm({4, 4}, 20);
    edits.caretMoved(19, 0);
    EXPECT_EQ(describe(edits.known()), describe(Shown{"let \u00e9 = 1\nlet y", {4, 4}}));
}

TEST(ReportedEdits, APlainTextIsFollowedByItsBytesUntilAnEditBringsOtherCharacters) {
    // Each script follows a read of plain "ab" in gedit (code points), the
    // caret at its end, the events before it numbered up to 10; what is
    // known after, and whether it is still plain.
    struct Case {
        const char* what;
        std::function<void(ReportedEdits&)> script;
        Shown known;
        bool plain;
    };
    const Case cases[] = {
        {"typed keys", [](auto& e) { e.inserted(11, 2, "c"), e.inserted(12, 0, "x\n"); }, {"x\nabc", {2, 2}}, true},
        {"a backspace", [](auto& e) { e.removed(11, 1, "b"); }, {"a", {1, 1}}, true},
        {"a character of two bytes, then a key after it",
         [](auto& e) { e.inserted(11, 2, "\u00e9"), e.inserted(12, 3, "c"); }, {"ab\u00e9c", {4, 4}}, false},
        {"a line end of two characters, then a key before it",
         [](auto& e) { e.inserted(11, 2, "\r\n"), e.inserted(12, 1, "c"); }, {"acb\r\n", {2, 2}}, false},
        {"a removal of other text than is there", [](auto& e) { e.removed(11, 1, "x"); }, {"ab", {2, 2}}, true},
        {"an edit past the end", [](auto& e) { e.inserted(11, 3, "c"); }, {"ab", {2, 2}}, true},
        {"a removal past the end", [](auto& e) { e.removed(11, 3, ""); }, {"ab", {2, 2}}, true},
    };
    for (const auto& c : cases) {
        ReportedEdits edits(*adapterForProgram("gedit"));
        edits.read({"ab", {2, 2}}, 10);
        c.script(edits);
        EXPECT_EQ(describe(edits.known()), describe(c.known)) << c.what;
        EXPECT_EQ(edits.plain(), c.plain) << c.what;
    }
    // A text read with other characters is walked: its offsets are not its
    // bytes.
    ReportedEdits edits(*adapterForProgram("gedit"));
    edits.read({"\u00e9a", {2, 2}}, 10);
    EXPECT_FALSE(edits.plain());
    edits.inserted(11, 1, "b");
    EXPECT_EQ(describe(edits.known()), describe(Shown{"\u00e9ba", {2, 2}}));
    EXPECT_TRUE(edits.agrees(3, 1, "ba"));
}

}  // namespace
