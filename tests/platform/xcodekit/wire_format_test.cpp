#include <gtest/gtest.h>

#include <fstream>

#include "platform/xcodekit/extension_manifest.hpp"
#include "platform/xcodekit/wire_format.hpp"
#include "tests/support/scratch.hpp"

using namespace platform::xcodekit;
using platform::json::DecodingError;
using platform::json::Json;

namespace {
SourceEditorCommandInvocation sampleInvocation() {
    SourceEditorCommandInvocation invocation;
    invocation.commandIdentifier = "com.example.Ext.Cmd";
    invocation.buffer.contentUTI = "public.swift-source";
    invocation.buffer.tabWidth = 8;
    invocation.buffer.indentationWidth = 2;
    invocation.buffer.usesTabsForIndentation = true;
    invocation.buffer.lines = SourceTextLines({"let a = 1\n", "é👍🏽\n"});
    invocation.buffer.selections = {{{1, 2}, {1, 2}}, {{0, 0}, {1, 1}}};
    return invocation;
}
}  // namespace

TEST(WireFormat, invocationRoundTripsThroughOneJsonLine) {
    auto original = sampleInvocation();
    auto line = encodeInvocation(original).dump();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto decoded = decodeInvocation(platform::json::parse(line));
    EXPECT_EQ(decoded.commandIdentifier, original.commandIdentifier);
    EXPECT_EQ(decoded.buffer.contentUTI, "public.swift-source");
    EXPECT_EQ(decoded.buffer.tabWidth, 8);
    EXPECT_EQ(decoded.buffer.indentationWidth, 2);
    EXPECT_TRUE(decoded.buffer.usesTabsForIndentation);
    EXPECT_EQ(decoded.buffer.lines.all(), original.buffer.lines.all());
    EXPECT_EQ(decoded.buffer.selections, original.buffer.selections);
}

TEST(WireFormat, invocationDecodingIsStrict) {
    auto full = encodeInvocation(sampleInvocation());
    for (const char* member : {"contentUTI", "tabWidth", "indentationWidth", "usesTabsForIndentation", "lines", "selections"}) {
        auto broken = full;
        broken["buffer"].erase(member);
        EXPECT_THROW(decodeInvocation(broken), DecodingError) << member;
    }
    auto wrongType = full;
    wrongType["buffer"]["lines"] = "one line";
    EXPECT_THROW(decodeInvocation(wrongType), DecodingError);
    wrongType = full;
    wrongType["buffer"]["selections"][0]["start"]["column"] = "2";
    EXPECT_THROW(decodeInvocation(wrongType), DecodingError);
    EXPECT_THROW(decodeInvocation(Json{{"buffer", full["buffer"]}}), DecodingError);
}

TEST(WireFormat, resultCarriesTheBufferOrTheError) {
    auto buffer = sampleInvocation().buffer;
    auto success = decodeResult(encodeResult(std::nullopt, buffer));
    EXPECT_FALSE(success.error);
    EXPECT_EQ(success.lines.all(), buffer.lines.all());
    EXPECT_EQ(success.selections, buffer.selections);

    auto encodedFailure = encodeResult(platform::ErrorObject("Some.Domain", 3, "it broke"), buffer);
    EXPECT_EQ(encodedFailure, (Json{{"error", {{"domain", "Some.Domain"}, {"code", 3}, {"description", "it broke"}}}}));
    auto failure = decodeResult(encodedFailure);
    ASSERT_TRUE(failure.error);
    EXPECT_EQ(*failure.error, platform::ErrorObject("Some.Domain", 3, "it broke"));
}

TEST(ExtensionManifest, loadsTheDeclarationBesideAProgram) {
    testing_support::TempDir dir;
    auto program = dir / "some-extension";
    EXPECT_EQ(ExtensionManifest::pathBeside(program), dir / "some-extension.json");
    std::ofstream(ExtensionManifest::pathBeside(program)) << R"({
        "bundleIdentifier": "com.example.Ext", "displayName": "Example", "appGroup": "group.example",
        "commands": [{"identifier": "com.example.Ext.Cmd", "name": "Do It", "className": "DoIt"}]})";
    auto manifest = ExtensionManifest::load(ExtensionManifest::pathBeside(program));
    EXPECT_EQ(manifest.bundleIdentifier, "com.example.Ext");
    EXPECT_EQ(manifest.displayName, "Example");
    EXPECT_EQ(manifest.appGroup, "group.example");
    ASSERT_NE(manifest.command("com.example.Ext.Cmd"), nullptr);
    EXPECT_EQ(manifest.command("com.example.Ext.Cmd")->name, "Do It");
    EXPECT_EQ(manifest.command("com.example.Ext.Cmd")->className, "DoIt");
    EXPECT_EQ(manifest.command("Do It"), nullptr);
}

TEST(ExtensionManifest, refusesAMissingOrIncompleteFile) {
    testing_support::TempDir dir;
    EXPECT_THROW(ExtensionManifest::load(dir / "absent.json"), platform::Error);
    std::ofstream(dir / "partial.json") << R"({"bundleIdentifier": "x", "displayName": "y", "appGroup": "z",
        "commands": [{"identifier": "i", "name": "n"}]})";
    try {
        ExtensionManifest::load(dir / "partial.json");
        FAIL() << "accepted a command without a class";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.domain(), "XcodeKit.ManifestError");
        EXPECT_NE(std::string(e.what()).find("className"), std::string::npos) << e.what();
    }
}
