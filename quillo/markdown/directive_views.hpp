#pragma once
// Block directives and doc-comment blocks:
//   @Name(arguments) {        a directive: its header line, its blocks
//       blocks                indented by 10, and a closing brace;
//   }
// a parameter block: the parameter's name in bold right above its blocks;
// a returns block: its blocks alone, spaced as the container spaces its own.
#include "quillo/markdown/block_view.hpp"

class QVBoxLayout;

namespace quillo {

class BlockStack;
class RichTextLabel;

class BlockDirectiveView : public BlockView {
    Q_OBJECT
public:
    static constexpr int kIndent = 10;

    explicit BlockDirectiveView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    // "@" and the name in bold, then "(", the argument lines joined without
    // a separator, and ") {".
    static AttributedString headerText(const std::string& name, const std::vector<std::string>& arguments,
                                       const Font& font);

    RichTextLabel* header() const { return header_; }
    BlockStack* blocks() const { return blocks_; }
    RichTextLabel* footer() const { return footer_; }

private:
    RichTextLabel* header_;
    BlockStack* blocks_;
    RichTextLabel* footer_;
};

class DoxygenParameterView : public BlockView {
    Q_OBJECT
public:
    explicit DoxygenParameterView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    RichTextLabel* name() const { return name_; }
    BlockStack* blocks() const { return blocks_; }

private:
    RichTextLabel* name_;
    BlockStack* blocks_;
};

class DoxygenReturnsView : public BlockView {
    Q_OBJECT
public:
    explicit DoxygenReturnsView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    BlockStack* blocks() const { return blocks_; }

private:
    QVBoxLayout* layout_;
    BlockStack* blocks_ = nullptr;
};

}  // namespace quillo
