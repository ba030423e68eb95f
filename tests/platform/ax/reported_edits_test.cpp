#include "platform/ax/reported_edits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ax::ReportedEdits;
using platform::ax::editors::OffsetUnit;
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
        ReportedEdits edits(OffsetUnit::utf16);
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
        ReportedEdits edits(OffsetUnit::utf16);
        edits.read({"ab", {2, 2}}, 10);
        c.script(edits);
        EXPECT_EQ(edits.complete(), c.complete) << c.what;
    }
}

}  // namespace
