#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(TextOffsets, ConvertsBetweenCodePointsCharactersAndBytes) {
    // "e" + combining acute is one character of two code points; the flag
    // is two code points; the family emoji is five code points, one
    // character.
    const std::string text = "ae\u0301\u2192\U0001F1EB\U0001F1F7\U0001F468\u200D\U0001F469\u200D\U0001F467z";
    struct Case {
        size_t codePoint;
        size_t byte;
        size_t character;
    };
    const Case cases[] = {
        {0, 0, 0},    // a
        {1, 1, 1},    // e
        {2, 2, 1},    // the combining accent belongs to "e"
        {3, 4, 2},    // arrow, three bytes
        {4, 7, 3},    // flag
        {5, 11, 3},   // its second half
        {6, 15, 4},   // family
        {8, 22, 4},   // inside it
        {11, 33, 5},  // z
        {12, 34, 6},  // the end
    };
    EXPECT_EQ(text_offsets::codePointCount(text), 12u);
    for (const auto& c : cases) {
        EXPECT_EQ(text_offsets::byteOfCodePoint(text, c.codePoint), c.byte) << c.codePoint;
        EXPECT_EQ(text_offsets::codePointOfByte(text, c.byte), c.codePoint) << c.codePoint;
        EXPECT_EQ(text_offsets::graphemeOfCodePoint(text, c.codePoint), c.character) << c.codePoint;
    }
    const size_t characterStarts[] = {0, 1, 3, 4, 6, 11, 12};
    for (size_t i = 0; i < std::size(characterStarts); ++i) {
        EXPECT_EQ(text_offsets::codePointOfGrapheme(text, i), characterStarts[i]) << i;
    }
    // Past the end clamps to it.
    EXPECT_EQ(text_offsets::byteOfCodePoint(text, 99), text.size());
    EXPECT_EQ(text_offsets::graphemeOfCodePoint(text, 99), 6u);
    EXPECT_EQ(text_offsets::codePointOfGrapheme(text, 99), 12u);
    EXPECT_EQ(text_offsets::graphemeOfCodePoint("", 0), 0u);
}

}  // namespace
