#pragma once
// The row of chips for the context items attached to the composer. The chip
// under the pointer shows a remove button on its top-left corner; on the
// last chip the button also carries "esc", the key that removes the last
// item while the composer has the focus.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillo/chat_window/composer_context.hpp"

class QAbstractButton;
class QLabel;

namespace quillo {

// Orange for a file whose extension is exactly "swift", blue otherwise.
QColor accentColor(const ComposerContext& context);

class ContextChip : public QWidget {
public:
    ContextChip(const ComposerContext& context, bool isLast, QWidget* parent = nullptr);

    const ComposerContext& context() const { return context_; }
    QLabel* titleLabel() const { return title_; }
    bool showsSymbol() const { return symbol_ != nullptr; }
    QAbstractButton* removeButton() const { return remove_; }
    QLabel* escHint() const { return esc_; }
    void setShowsRemoveButton(bool show);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ComposerContext context_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* removeRow_ = nullptr;
    QAbstractButton* remove_ = nullptr;
    QLabel* esc_ = nullptr;
};

class ComposerContextShelf : public QWidget {
public:
    using RemoveContext = std::function<void(const std::string& id)>;

    ComposerContextShelf(std::vector<ComposerContext> contexts, RemoveContext removeContext, QWidget* parent = nullptr);

    const std::optional<std::string>& hoveredId() const { return hoveredId_; }
    std::vector<ContextChip*> chips() const { return chips_; }
    // The pointer entered or left a chip.
    void pointerEntered(const std::string& id);
    void pointerLeft(const std::string& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showHover();

    std::vector<ContextChip*> chips_;
    RemoveContext removeContext_;
    std::optional<std::string> hoveredId_;
};

}  // namespace quillo
