#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ax/editors.hpp"
#include "platform/ax/text_offsets.hpp"

using namespace platform::ax;
using namespace platform::ax::editors;

namespace {

const EditorAdapter& editor(std::string_view program) {
    const auto* found = adapterForProgram(program);
    EXPECT_NE(found, nullptr) << program;
    return *found;
}

TEST(EditorAllowList, FindsEachEditorByItsProgramAndItsWorkspaceName) {
    for (const auto& e : allowList()) {
        EXPECT_EQ(adapterForProgram(e.program), &e);
        EXPECT_EQ(adapterForBundleIdentifier(e.bundleIdentifier), &e);
    }
    for (std::string_view other : {"", "kwrite", "bash", "quillo", "gedit-plugin", "xterm"}) {
        EXPECT_EQ(adapterForProgram(other), nullptr) << other;
    }
    EXPECT_EQ(editor("gnome-text-editor").frameOrigin, FrameOrigin::window);
    EXPECT_EQ(editor("gedit").frameOrigin, FrameOrigin::screen);
    EXPECT_EQ(editor("mousepad").frameOrigin, FrameOrigin::screen);
    EXPECT_EQ(editor("kate").acceptance, AcceptanceRoute::externalTool);
    EXPECT_EQ(editor("gedit").acceptance, AcceptanceRoute::textInsertion);
}

TEST(EditorAllowList, ReadsTheFileFromEachEditorsWindowTitle) {
    struct Case {
        std::string_view program;
        std::string_view title;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"gedit", "main.swift (~/proj) - gedit", "/home/u/proj/main.swift"},
        {"gedit", "*main.swift (~/proj) - gedit", "/home/u/proj/main.swift"},
        {"gedit", "main.swift (/srv/code) - gedit", "/srv/code/main.swift"},
        {"gedit", "a (1).swift (~/my (old) proj) - gedit", "/home/u/my (old) proj/a (1).swift"},
        {"gedit", "notes.swift (~) - gedit", "/home/u/notes.swift"},
        {"gedit", "Untitled Document 1 - gedit", std::nullopt},
        {"gedit", "main.swift (~/proj) - Text Editor", std::nullopt},
        {"gedit", "main.swift (proj) - gedit", std::nullopt},
        {"gedit", " (~/proj) - gedit", std::nullopt},
        {"gedit", "gedit", std::nullopt},
        {"gnome-text-editor", "main.swift (~/proj) - Text Editor", "/home/u/proj/main.swift"},
        {"gnome-text-editor", "*main.swift (/tmp/p) - Text Editor", "/tmp/p/main.swift"},
        {"gnome-text-editor", "New Document - Text Editor", std::nullopt},
        {"mousepad", "/tmp/edm/proj/main.swift - Mousepad", "/tmp/edm/proj/main.swift"},
        {"mousepad", "*/tmp/a b/main.swift - Mousepad", "/tmp/a b/main.swift"},
        {"mousepad", "~/proj/x - y.swift - Mousepad", "/home/u/proj/x - y.swift"},
        {"mousepad", "Untitled 1 - Mousepad", std::nullopt},
        {"mousepad", "/tmp/main.swift - gedit", std::nullopt},
        // Kate's window on the bus, with "Show Full Path in Title" on.
        {"kate", "main.swift @ ~/proj ", "/home/u/proj/main.swift"},
        {"kate", "main.swift @ ~/proj *", "/home/u/proj/main.swift"},
        {"kate", "main.swift @ /srv/a b  \u2014 Kate", "/srv/a b/main.swift"},
        {"kate", "x @ y.swift @ /srv/code ", "/srv/code/x @ y.swift"},
        {"kate", "notes.swift @ ~ ", "/home/u/notes.swift"},
        // A file Kate opened read-only (a line past its length limit).
        {"kate", "long.py @ ~/proj [read only] ", "/home/u/proj/long.py"},
        {"kate", "long.py @ ~/proj [read only]  \u2014 Kate", "/home/u/proj/long.py"},
        // Without it the title names no folder.
        {"kate", "main.swift ", std::nullopt},
        {"kate", "Untitled ", std::nullopt},
        {"kate", "main.swift @ proj ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filePathFromTitle(editor(c.program), c.title, "/home/u"), c.path) << c.program << ": " << c.title;
    }
}

TEST(EditorAllowList, TakesOnlyAMultiLineEditableTextForTheEditorWidget) {
    struct Case {
        const char* what;
        WidgetTraits traits;
        bool accepted;
    };
    const Case cases[] = {
        {"editor", {.isText = true, .editable = true, .multiLine = true}, true},
        {"search field", {.isText = true, .editable = true, .singleLine = true}, false},
        {"search field saying both", {.isText = true, .editable = true, .multiLine = true, .singleLine = true}, false},
        {"read-only view", {.isText = true, .editable = true, .multiLine = true, .readOnly = true}, false},
        {"label or log", {.isText = true, .multiLine = true}, false},
        {"pop-up cell", {.editable = true, .multiLine = true}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isEditorWidget(c.traits), c.accepted) << c.what;
}

TEST(TextOffsets, EachEditorsOffsetsBecomeCharactersAndBack) {
    // Where each character starts, in code points (GTK editors) and in
    // UTF-16 units (Qt's Kate); the last entry is the end of the text.
    struct Text {
        const char* what;
        std::string text;
        std::vector<size_t> codePoints;
        std::vector<size_t> utf16;
    };
    const Text texts[] = {
        {"ASCII", "x = 1", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {"é, one code point and two", "caf\u00e9 e\u0301!", {0, 1, 2, 3, 4, 5, 7, 8}, {0, 1, 2, 3, 4, 5, 7, 8}},
        {"an emoji above the caret", "x = \"\U0001F600\"\nle", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}},
        {"a ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", {0, 5, 6}, {0, 8, 9}},
        {"CJK, one outside the basic plane", "\u4E2D\U00020000\u5B57", {0, 1, 2, 3}, {0, 1, 3, 4}},
    };
    for (const auto& editor : editors::allowList()) {
        for (const auto& t : texts) {
            const auto unit = editor.offsets;
            const auto& starts = unit == editors::OffsetUnit::utf16 ? t.utf16 : t.codePoints;
            const std::string where = std::string(editor.program) + ", " + t.what;
            EXPECT_EQ(text_offsets::unitCount(t.text, unit), starts.back()) << where;
            for (size_t i = 0; i < starts.size(); ++i) {
                EXPECT_EQ(text_offsets::offsetOfGrapheme(t.text, i, unit), starts[i]) << where << " character " << i;
                EXPECT_EQ(text_offsets::graphemeOfOffset(t.text, starts[i], unit), i) << where << " offset " << starts[i];
                // An offset inside a character names it.
                if (i + 1 < starts.size() && starts[i + 1] > starts[i] + 1) {
                    EXPECT_EQ(text_offsets::graphemeOfOffset(t.text, starts[i] + 1, unit), i) << where;
                }
            }
            // Past the end clamps to it.
            EXPECT_EQ(text_offsets::offsetOfGrapheme(t.text, 99, unit), starts.back()) << where;
            EXPECT_EQ(text_offsets::graphemeOfOffset(t.text, 99, unit), starts.size() - 1) << where;
            EXPECT_EQ(text_offsets::byteOfOffset(t.text, 99, unit), t.text.size()) << where;
        }
    }
    // Kate counts UTF-16 units, the GTK editors code points.
    EXPECT_EQ(editors::adapterForProgram("kate")->offsets, editors::OffsetUnit::utf16);
    EXPECT_EQ(editors::adapterForProgram("gedit")->offsets, editors::OffsetUnit::codePoint);
    EXPECT_EQ(text_offsets::graphemeOfOffset("", 0, editors::OffsetUnit::utf16), 0u);
}

TEST(TextOffsets, AnEditorsReportedEditChangesTheKnownTextOnlyWhereItFits) {
    using editors::OffsetUnit;
    const std::string known = "x = \"\U0001F600\"\nle";  // the emoji: 1 code point, 2 UTF-16 units
    struct Edit {
        const char* what;
        bool insert;
        size_t offset;
        std::string changed;
        OffsetUnit unit;
        std::optional<std::string> after;  // none: the edit does not fit
    };
    const Edit edits[] = {
        {"typed at the end", true, 11, "t", OffsetUnit::utf16, known + "t"},
        {"typed after the emoji, in UTF-16", true, 7, "!", OffsetUnit::utf16, "x = \"\U0001F600!\"\nle"},
        {"typed after the emoji, in code points", true, 6, "!", OffsetUnit::codePoint, "x = \"\U0001F600!\"\nle"},
        {"typed at the start", true, 0, "// ", OffsetUnit::utf16, "// " + known},
        {"inside the emoji's pair", true, 6, "!", OffsetUnit::utf16, std::nullopt},
        {"past the end", true, 12, "t", OffsetUnit::utf16, std::nullopt},
        {"a line break removed", false, 8, "\n", OffsetUnit::utf16, "x = \"\U0001F600\"le"},
        {"the emoji removed", false, 5, "\U0001F600", OffsetUnit::utf16, "x = \"\"\nle"},
        {"other text than is there", false, 9, "e", OffsetUnit::utf16, std::nullopt},
        {"more text than is left", false, 10, "ex", OffsetUnit::utf16, std::nullopt},
    };
    for (const auto& edit : edits) {
        std::string text = known;
        const bool fits = edit.insert ? text_offsets::insertAt(text, edit.offset, edit.changed, edit.unit)
                                      : text_offsets::removeAt(text, edit.offset, edit.changed, edit.unit);
        EXPECT_EQ(fits, edit.after.has_value()) << edit.what;
        EXPECT_EQ(text, edit.after.value_or(known)) << edit.what;
    }
}

}  // namespace
