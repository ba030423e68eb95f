#include "quillo/chat_window/composer_context.hpp"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(ComposerContext, theListRefusesDuplicatesAndRemovesInOrder) {
    ComposerContextListActor actor;
    auto a = ComposerContext::file("/src/a.swift");
    auto b = ComposerContext::file("/src/b.h");
    EXPECT_EQ(actor.add(a)->size(), 1u);
    EXPECT_FALSE(actor.add(ComposerContext::file("/src/a.swift"))) << "the same file is one item";
    EXPECT_EQ(actor.add(b)->size(), 2u);
    actor.remove("file:///nowhere");
    EXPECT_EQ(actor.list().size(), 2u);
    EXPECT_EQ(actor.removeLast()->title, "b.h");
    actor.remove(a.id);
    EXPECT_TRUE(actor.list().empty());
    EXPECT_FALSE(actor.removeLast());
}

TEST(ComposerContext, idsAreFileUrlsAndConvertToRequestContext) {
    auto item = ComposerContext::file("/src/My File<1>.swift");
    EXPECT_EQ(item.id, "file:///src/My%20File%3C1%3E.swift");
    EXPECT_EQ(item.title, "My File<1>.swift");
    auto converted = makeLLMContexts({item, ComposerContext::image("/tmp/shot.png")});
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_EQ(std::get<LLMContext::FileProperties>(converted[0].type).path, "/src/My File<1>.swift");
    EXPECT_EQ(std::get<LLMContext::ImageProperties>(converted[1].type).imageURL, "/tmp/shot.png");
    EXPECT_TRUE(makeLLMContexts({}).empty());
}

TEST(ComposerContext, fencesOutgrowEveryBacktickRunThatStartsALine) {
    struct Case {
        const char* code;
        const char* fence;
    };
    for (auto [code, fence] : std::initializer_list<Case>{
             {"let a = 1", "```"},
             {"inline `code` and ``more``", "```"},
             {"``\nx", "```"},
             {"```swift\nx\n```", "````"},
             {"text\n   ````\nmore", "`````"},
             {"    ``````indented code", "```"},
             {"", "```"},
         }) {
        EXPECT_EQ(codeFence(code), fence) << code;
    }
}

}  // namespace
}  // namespace quillo
