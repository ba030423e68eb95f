#pragma once
// Numbered, bulleted and task lists. Every block of an item is drawn by the
// block content view, so anything nests in an item to any depth; the list
// depth carried down decides the bullet mark (list_rules.hpp).
//
// ListItemRow is the plain numbered row of the set-up screens: "N." in the
// system font at 13 in the secondary colour, in a column at least 15 wide,
// 2 from its content.
#include <QFont>
#include <QWidget>
#include <vector>

#include "quillo/markdown/list_rules.hpp"
#include "quillo/markdown/markup_content_view.hpp"

class QLabel;
class QVBoxLayout;

namespace quillo {

class BlockStack;

class OrderedListView : public BlockView {
    Q_OBJECT
public:
    static constexpr int kItemSpacing = 20;

    explicit OrderedListView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    class Item;
    const std::vector<Item*>& items() const { return items_; }

private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> chunks_;
    std::vector<Item*> items_;
};

class UnorderedListView : public BlockView {
    Q_OBJECT
public:
    static constexpr int kSpacing = 5;

    explicit UnorderedListView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    class Item;
    const std::vector<Item*>& items() const { return items_; }

private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> chunks_;
    std::vector<Item*> items_;
};

// One numbered item: "N." beside its blocks (flat), or beside its first
// block with the rest indented below (nested, when it holds a bulleted list).
class OrderedListView::Item : public QWidget {
public:
    explicit Item(QWidget* parent);
    void setItem(int64_t number, const ListItemContent& item, const MarkdownEnvironment& environment);
    QLabel* number() const { return number_; }
    OrderedItemForm form() const { return form_; }
    std::vector<MarkupContentView*> blockViews() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(OrderedItemForm form);
    void alignNumber();
    OrderedItemForm form_ = OrderedItemForm::flat;
    bool built_ = false;
    QLabel* number_ = nullptr;
    BlockStack* beside_ = nullptr;  // flat: every block; nested: the first
    BlockStack* below_ = nullptr;    // nested: the blocks after the first
};

// One bulleted item: one row per block, each with its own mark.
class UnorderedListView::Item : public QWidget {
public:
    explicit Item(QWidget* parent);
    void setItem(const ListItemContent& item, const MarkdownEnvironment& environment);

    struct Row {
        QWidget* row = nullptr;
        QLabel* mark = nullptr;
        MarkupContentView* block = nullptr;
        BulletRowMark kind = BulletRowMark::bullet;
        // What the mark was last drawn for: the same again is left alone, so
        // a streamed list does not lay out every earlier mark again.
        bool marked = false;
        QFont markFont;
        int markDepth = 0;
    };
    const std::vector<Row>& rows() const { return rows_; }

private:
    void setMark(Row& row, BulletRowMark kind, const QFont& font, int depth);
    QVBoxLayout* layout_;
    std::vector<Row> rows_;
};

class ListItemRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNumberColumnWidth = 15;
    static constexpr int kSpacing = 2;

    // Takes the content widget over.
    ListItemRow(int64_t number, QWidget* content, QWidget* parent = nullptr);
    QLabel* number() const { return number_; }
    QWidget* content() const { return content_; }

private:
    QLabel* number_;
    QWidget* content_;
};

}  // namespace quillo
