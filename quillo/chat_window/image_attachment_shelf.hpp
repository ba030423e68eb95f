#pragma once
// The row of thumbnails of the images attached to the message being
// written. The list belongs to the composer; the shelf mirrors it and lets
// the user take an entry out again. A new thumbnail pops up and settles into
// the row; only once it has settled (1.0 s later, on the Clock) does the
// pointer over it show its remove button.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/core/reactive.hpp"

class QHBoxLayout;
class QVariantAnimation;

namespace quillo {

class MessageComposerViewModel;

class ImageAttachmentShelfViewModel : public platform::ObservableObject,
                                      public std::enable_shared_from_this<ImageAttachmentShelfViewModel> {
public:
    static constexpr platform::Duration settleDelay = std::chrono::seconds(1);

    static std::shared_ptr<ImageAttachmentShelfViewModel> make(std::shared_ptr<MessageComposerViewModel> composer);
    ~ImageAttachmentShelfViewModel() override;

    const std::shared_ptr<MessageComposerViewModel> composerViewModel;
    platform::Published<std::vector<std::filesystem::path>> images{this, {}};
    // The thumbnails that have settled and may show their remove button.
    platform::Published<std::set<std::filesystem::path>> settled{this, {}};

    // A thumbnail that could be loaded came on screen: it settles after
    // settleDelay, unless its entry left the list meanwhile.
    void thumbnailAppeared(const std::filesystem::path& url);
    void remove(const std::filesystem::path& url);

private:
    explicit ImageAttachmentShelfViewModel(std::shared_ptr<MessageComposerViewModel> composer);
    void mirror(const std::vector<std::filesystem::path>& list);

    // Bumped each time an entry (re)appears, so a late settle of an earlier
    // appearance does nothing.
    std::map<std::filesystem::path, int> generation_;
    platform::CancellableSet subscriptions_;
};

// One thumbnail: the picture 50 × 50 (a red square when the file is not an
// image) and, over its top-left corner, the round remove button.
class ShelfImageView : public QWidget {
public:
    ShelfImageView(std::filesystem::path url, std::function<void()> action, QWidget* parent = nullptr);

    const std::filesystem::path& url() const { return url_; }
    bool isLoaded() const { return !image_.isNull(); }
    bool isHovering() const { return isHovering_; }
    void setShowRemoveButton(bool show);
    QAbstractButton* removeButton() const { return removeButton_; }
    QSize sizeHint() const override { return {58, 59}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateRemoveButton();

    std::filesystem::path url_;
    QImage image_;
    bool isHovering_ = false;
    bool showRemoveButton_ = false;
    double scale_ = 1;
    QPointF offset_;
    QAbstractButton* removeButton_ = nullptr;
    QVariantAnimation* entrance_ = nullptr;
};

class ImageAttachmentShelf : public QWidget {
public:
    explicit ImageAttachmentShelf(std::shared_ptr<ImageAttachmentShelfViewModel> model, QWidget* parent = nullptr);
    ~ImageAttachmentShelf() override;

    std::vector<ShelfImageView*> thumbnails() const;

private:
    void rebuild(const std::vector<std::filesystem::path>& images);

    std::shared_ptr<ImageAttachmentShelfViewModel> model_;
    QHBoxLayout* row_ = nullptr;
    std::map<std::filesystem::path, QPointer<ShelfImageView>> views_;
    platform::CancellableSet subscriptions_;
};

// The small round button with a cross that both shelves put on an item.
QAbstractButton* makeRemoveButton(QWidget* parent);

}  // namespace quillo
