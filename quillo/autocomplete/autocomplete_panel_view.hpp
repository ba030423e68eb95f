#pragma once
// The content of the prediction panel: in a small translucent rounded box at
// the bottom right, nothing, a prompt, a status message, the predicted lines
// or a one-line notice, as the state table chooses from the view model;
// under it a pill with the chat hot key. It reports the box's measured size
// into the view model, from which the window manager sizes the panel.
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <optional>
#include <string>

#include "platform/core/reactive.hpp"
#include "quillo/autocomplete/autocomplete_panel_view_model.hpp"
#include "quillo/autocomplete/panel_state.hpp"

class QVBoxLayout;

namespace quillo {

class AutocompletePanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 400;
    static constexpr int maxHeight = 500;

    explicit AutocompletePanelView(AutocompletePanelViewModel& viewModel, QWidget* parent = nullptr);

    // The state shown now, and the box around it (none while nothing shows).
    const PanelState& state() const { return state_; }
    QWidget* box() const { return box_; }
    QWidget* badge() const { return badge_; }
    std::optional<std::string> permissionErrorText() const { return permissionErrorText_; }

    // Called once a frame with new lines has been painted (benchmarks).
    std::function<void()> onLinesPainted;
    // Whether the lines shown now have been painted since they last changed.
    bool linesPainted() const;
    // What the view draws, in its window's coordinates: the box's rounded
    // rectangle and the badge's pill.
    QRegion drawnShape() const;

    // Rebuilds from the view model now (it otherwise follows on the main
    // queue).
    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeContent(PanelContent content);
    QWidget* makeAuthorizationPrompt();
    QWidget* makeSetupPrompt();
    QWidget* makeStatusMessage(const char* title, const char* message);
    QWidget* makeLines();
    QWidget* makeNotice(const QString& text);
    QWidget* makeBadge();
    void reportContentSize();
    void saveDecision(bool enabled, const std::filesystem::path& file);

    // Everything the widgets are made from; a rebuild that would make the
    // same (the view's own size report, say) keeps them.
    struct Shown {
        PanelContent content = PanelContent::nothing;
        // Shared with the rows; the same lines keep the same pointer.
        std::shared_ptr<const std::vector<AttributedString>> lines;
        int64_t startLine = 0;
        std::string errorText;
        std::optional<std::filesystem::path> activeFile;
        std::optional<std::string> permissionErrorText;
        bool badge = false;
        bool dark = false;
        bool operator==(const Shown&) const = default;
    };

    AutocompletePanelViewModel& viewModel_;
    std::optional<Shown> shown_;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> box_;
    QPointer<QWidget> badge_;
    PanelState state_;
    std::optional<std::string> permissionErrorText_;
    bool rebuildScheduled_ = false;
    bool linesChanged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::CancellableSet subscriptions_;

public:
    ~AutocompletePanelView() override;
};

// Item views everywhere in the application show what lies behind them:
// their own background and their viewport's are not drawn. Installed once.
void installClearItemViewBackgrounds();

}  // namespace quillo
