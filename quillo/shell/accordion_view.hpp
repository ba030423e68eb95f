#pragma once
// A vertical list of sections, each a title row that opens and closes its
// content (the set-up pages show their questions and answers with it), and
// the "Mark complete" button that ends a set-up step.
//
//     std::vector<AccordionItem> items;
//     items.emplace_back(new QLabel("Question"), new QLabel("Answer"));
//     auto* accordion = new AccordionView(std::move(items));
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/uuid.hpp"

class QLabel;
class QVBoxLayout;
class QVariantAnimation;

namespace quillo {

// A section: its title and content widgets pass to the accordion that shows
// it. Every item gets a fresh id.
struct AccordionItem {
    AccordionItem(QWidget* title, QWidget* content);

    platform::Uuid id;
    QPointer<QWidget> title;
    QPointer<QWidget> content;
};

// One section: the chevron, turned a quarter while open, and a title row as
// wide as the accordion that opens and closes the content below it.
class AccordionItemView : public QWidget {
    Q_OBJECT
public:
    // The chevron and the space after it: a title is this much narrower than
    // its section.
    static constexpr int kTitleIndent = 12 + 8;

    AccordionItemView(const AccordionItem& item, bool isExpanded, QWidget* parent = nullptr);

    const platform::Uuid& id() const { return id_; }
    bool isExpanded() const { return isExpanded_; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!isExpanded_); }

    QAbstractButton* titleButton() const { return titleButton_; }
    QWidget* content() const { return content_; }
    // The chevron's turn in degrees: 90 while open, 0 while closed, between
    // while it turns.
    qreal chevronAngle() const { return chevronAngle_; }

private:
    void drawChevron();

    platform::Uuid id_;
    bool isExpanded_ = false;
    qreal chevronAngle_ = 0;
    QLabel* chevron_ = nullptr;
    QAbstractButton* titleButton_ = nullptr;
    QWidget* contentFrame_ = nullptr;
    QPointer<QWidget> content_;
    QVariantAnimation* turn_ = nullptr;
};

class AccordionView : public QWidget {
    Q_OBJECT
public:
    explicit AccordionView(std::vector<AccordionItem> items = {}, QWidget* parent = nullptr);

    // Shows these sections in order; a section whose id was shown before
    // keeps its open or closed state, every other one starts closed.
    void setItems(std::vector<AccordionItem> items);
    const std::vector<AccordionItem>& items() const { return items_; }
    std::vector<AccordionItemView*> itemViews() const { return itemViews_; }

private:
    QVBoxLayout* layout_ = nullptr;
    std::vector<AccordionItem> items_;
    std::vector<AccordionItemView*> itemViews_;
};

// "Mark complete" in semibold, with a soft rounded highlight under the
// pointer. Disabled, it neither highlights nor calls its action.
class MarkCompleteButton : public QAbstractButton {
    Q_OBJECT
public:
    MarkCompleteButton(bool disabled, std::function<void()> action, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }
    bool showsHighlight() const { return hovered_ && isEnabled(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> action_;
    bool hovered_ = false;
};

}  // namespace quillo
