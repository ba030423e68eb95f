#include "quillo/autocomplete/autocomplete_panel_view.hpp"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/visual_effect_view.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/home_manager.hpp"
#include "shared/config.hpp"

static void registerAutocompleteResources() { Q_INIT_RESOURCE(autocomplete); }

namespace quillo {

namespace {

using platform::ui::isDarkAppearance;
using platform::ui::VisualEffectView;

QColor secondaryColor(double opacity = 1.0) {
    QColor c = isDarkAppearance() ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

QColor qcolor(const Config::Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

QFont systemFont(double pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(static_cast<int>(pixelSize + 0.5));
    font.setWeight(weight);
    return font;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, Qt::TextFormat format = Qt::PlainText) {
    auto* l = new QLabel(text);
    l->setTextFormat(format);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

QColor textColor() { return isDarkAppearance() ? QColor(255, 255, 255) : QColor(0, 0, 0); }

// The logo, tinted with a colour or drawn as it is.
class Logo : public QWidget {
public:
    explicit Logo(std::optional<QColor> tint) : tint_(tint) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPixmap picture(size() * devicePixelRatioF());
        picture.setDevicePixelRatio(devicePixelRatioF());
        picture.fill(Qt::transparent);
        {
            QPainter p(&picture);
            QSvgRenderer(QStringLiteral(":/quillo/autocomplete/vrex_logo_45w.svg")).render(&p, QRectF(0, 0, 30, 30));
            if (tint_) {
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(QRectF(0, 0, 30, 30), *tint_);
            }
        }
        QPainter(this).drawPixmap(0, 0, picture);
    }

private:
    std::optional<QColor> tint_;
};

// White text on a grey plate with a 1-point gradient rim; the same in both
// appearances.
class PanelButton : public QPushButton {
public:
    explicit PanelButton(const QString& text) : QPushButton(text) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFont(systemFont(13));
        QFontMetrics metrics(font());
        setFixedSize(metrics.horizontalAdvance(text) + 24, metrics.height() + 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF plate = rect();
        QPainterPath path;
        path.addRoundedRect(plate, 10, 10);
        p.fillPath(path, QColor(61, 61, 61));
        QLinearGradient rim(plate.topLeft(), plate.bottomLeft());
        QColor rimColor(79, 79, 79);
        rim.setColorAt(0, rimColor);
        rimColor.setAlphaF(0.3);
        rim.setColorAt(1, rimColor);
        QPen pen(QBrush(rim), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawRoundedRect(plate.adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The rounded translucent box behind the state content.
class Box : public QWidget {
public:
    explicit Box(qreal cornerRadius = 6) {
        background_ = new VisualEffectView(VisualEffectView::Material::hudWindow, VisualEffectView::BlendingMode::behindWindow,
                                           VisualEffectView::State::active, this);
        background_->setCornerRadius(cornerRadius);
        auto* opacity = new QGraphicsOpacityEffect(background_);
        opacity->setOpacity(isDarkAppearance() ? 0.9 : 0.2);
        background_->setGraphicsEffect(opacity);
        background_->lower();
    }

protected:
    void resizeEvent(QResizeEvent*) override { background_->setGeometry(rect()); }

private:
    VisualEffectView* background_;
};

QWidget* header(const char* title, const char* message, std::optional<QColor> tint, bool trailingSpacer) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);
    auto* logo = new Logo(tint);
    layout->addWidget(logo, 0, Qt::AlignTop);
    layout->addSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = label(QString::fromUtf8(title), systemFont(14), textColor());
    titleLabel->setWordWrap(true);
    auto* messageLabel = label(QString::fromUtf8(message), systemFont(12.5), secondaryColor());
    messageLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(messageLabel);
    layout->addLayout(texts, 1);
    if (trailingSpacer) layout->addStretch();
    return row;
}

QHBoxLayout* buttonRow(std::vector<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 12, 0, 0);
    row->addStretch();
    for (auto* b : buttons) row->addWidget(b);
    return row;
}

QWidget* padded(QLayout* content, int horizontal, int vertical) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->addLayout(content);
    w->setMaximumWidth(AutocompletePanelView::maxWidth);
    return w;
}

std::string sizeText(const ContentSize& s) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.1f, %.1f)", s.width, s.height);
    return text;
}

class ClearItemViewBackgrounds : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
            if (auto* view = qobject_cast<QAbstractItemView*>(watched)) {
                QPalette palette = view->palette();
                palette.setColor(QPalette::Base, Qt::transparent);
                view->setPalette(palette);
                view->viewport()->setAutoFillBackground(false);
                view->setAutoFillBackground(false);
            }
        }
        return false;
    }
};

}  // namespace

void installClearItemViewBackgrounds() {
    static bool installed = false;
    if (installed || !QApplication::instance()) return;
    installed = true;
    QApplication::instance()->installEventFilter(new ClearItemViewBackgrounds(QApplication::instance()));
}

AutocompletePanelView::AutocompletePanelView(AutocompletePanelViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    static bool resources = (registerAutocompleteResources(), true);
    (void)resources;
    installClearItemViewBackgrounds();
    setAttribute(Qt::WA_TranslucentBackground);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 10);
    outer->addStretch();
    column_ = new QVBoxLayout;
    column_->setSpacing(4);
    outer->addLayout(column_);

    std::weak_ptr<bool> alive = alive_;
    viewModel_.objectWillChange
        .sink([this, alive] {
            if (rebuildScheduled_) return;
            rebuildScheduled_ = true;
            platform::MainQueue::async([this, alive] {
                if (!alive.lock()) return;
                rebuild();
            });
        })
        .store(subscriptions_);
    viewModel_.lines.sinkChanges([this](const auto&) { linesChanged_ = true; }).store(subscriptions_);
    // A change of appearance draws everything again in the new colours.
    platform::ui::AppearanceSource::shared()
        .appearance()
        .sink([this, alive, first = std::make_shared<bool>(true)](platform::ui::Appearance) {
            if (std::exchange(*first, false) || !alive.lock()) return;
            rebuild();
        })
        .store(subscriptions_);
    rebuild();
}

AutocompletePanelView::~AutocompletePanelView() {
    subscriptions_.cancelAll();
    alive_.reset();
}

void AutocompletePanelView::rebuild() {
    rebuildScheduled_ = false;
    state_ = choosePanelState(PanelInputs::of(viewModel_));
    for (const auto& line : state_.printed) platform::printLine(line);
    Shown shown{state_.content,
                viewModel_.lines.get(),
                viewModel_.startLine.get(),
                viewModel_.errorText.get(),
                viewModel_.activeFileURL.get(),
                permissionErrorText_,
                !viewModel_.forceHide.get(),
                isDarkAppearance()};
    if (shown == shown_) {
        update();
        return;
    }
    shown_ = std::move(shown);

    // Rebuilds run from main-queue blocks, never inside a handler of the
    // widgets they replace, so those go at once.
    while (auto* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    column_->addStretch();
    if (QWidget* content = makeContent(state_.content)) {
        auto* box = new Box;
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        box->setMaximumWidth(maxWidth);
        box->setMaximumHeight(maxHeight);
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        box_ = box;
        column_->addWidget(box, 0, Qt::AlignRight);
        box->show();  // a layout shows a new child only once events run
    } else {
        box_ = nullptr;
    }
    if (shown_->badge) {
        badge_ = makeBadge();
        column_->addWidget(badge_, 0, Qt::AlignRight);
        badge_->show();
    } else {
        badge_ = nullptr;
    }
    reportContentSize();
    update();
}

void AutocompletePanelView::reportContentSize() {
    ContentSize size;
    if (box_) {
        QSize hint = box_->sizeHint().boundedTo(QSize(maxWidth, maxHeight));
        if (box_->layout() && box_->layout()->hasHeightForWidth()) {
            hint.setHeight(std::min(maxHeight, box_->layout()->totalHeightForWidth(hint.width())));
        }
        size = {static_cast<double>(hint.width()), static_cast<double>(hint.height())};
    }
    if (size == viewModel_.contentSize.get()) return;
    platform::printLine("AutocompletePanelView newContentSize=" + sizeText(size));
    viewModel_.contentSize = size;
}

void AutocompletePanelView::paintEvent(QPaintEvent*) {
    if (linesChanged_ && state_.content == PanelContent::predictionLines) {
        linesChanged_ = false;
        if (onLinesPainted) onLinesPainted();
    }
}

QWidget* AutocompletePanelView::makeContent(PanelContent content) {
    switch (content) {
        case PanelContent::nothing: return nullptr;
        case PanelContent::authorizationPrompt: return makeAuthorizationPrompt();
        case PanelContent::setupPrompt: return makeSetupPrompt();
        case PanelContent::relaunchXcodeMessage:
            return makeStatusMessage("Relaunch Xcode to re-enable Autocomplete.",
                                     "Xcode will sometimes disable extensions when they are updated or first installed. "
                                     "Relaunching Xcode is required to enable them again.");
        case PanelContent::extensionNotEnabledMessage:
            return makeStatusMessage("Extension is not enabled.",
                                     "Verify that Quillo Extension is installed and has been started by Xcode once, so "
                                     "that it marks itself installed. Then try restarting Xcode. If none of these work, "
                                     "please file a bug report.");
        case PanelContent::predictionLines: return makeLines();
        case PanelContent::errorNotice: return makeNotice(QString::fromStdString(shown_->errorText));
        case PanelContent::delayedNotice: return makeNotice(QStringLiteral("Autocomplete is taking longer than usual..."));
    }
    return nullptr;
}

QWidget* AutocompletePanelView::makeAuthorizationPrompt() {
    const auto& file = shown_->activeFile;
    if (!file) return nullptr;
    auto* stack = new QVBoxLayout;
    stack->addWidget(header("Enable autocomplete for this project?",
                            "Autocomplete suggestions are generated remotely. If you aren't comfortable with code "
                            "leaving your computer, we recommend disabling this feature.",
                            isDarkAppearance() ? QColor(Qt::white) : QColor(Qt::black), true));
    auto* disable = new PanelButton(QStringLiteral("Disable"));
    auto* enable = new PanelButton(QStringLiteral("Enable"));
    disable->setObjectName("disableButton");
    enable->setObjectName("enableButton");
    connect(disable, &QPushButton::clicked, this, [this, file = *file] { saveDecision(false, file); });
    connect(enable, &QPushButton::clicked, this, [this, file = *file] { saveDecision(true, file); });
    stack->addLayout(buttonRow({disable, enable}));
    if (const auto& text = shown_->permissionErrorText) {
        auto* error = label(QString::fromStdString(*text), systemFont(12), QColor(Qt::red));
        error->setObjectName("permissionError");
        error->setWordWrap(true);
        stack->addWidget(error);
    }
    return padded(stack, 14, 14);
}

void AutocompletePanelView::saveDecision(bool enabled, const std::filesystem::path& file) {
    std::weak_ptr<bool> alive = alive_;
    platform::Task<>::run([this, alive, enabled, file, &viewModel = viewModel_] {
        try {
            viewModel.setAutocompleteEnabled(enabled, file, true);
        } catch (const std::exception& e) {
            std::string text = platform::localizedErrorDescription(e);
            platform::MainQueue::async([this, alive, text] {
                if (!alive.lock()) return;
                permissionErrorText_ = text;
                rebuild();
            });
        }
    });
}

QWidget* AutocompletePanelView::makeSetupPrompt() {
    auto* stack = new QVBoxLayout;
    stack->addWidget(header("Finish setting up Autocomplete.",
                            "Go through the setup to obtain an API key for Codeium, the AI provider that provides the "
                            "free service that powers AI code completion.",
                            std::nullopt, true));
    auto* setup = new PanelButton(QStringLiteral("Setup"));
    setup->setObjectName("setupButton");
    connect(setup, &QPushButton::clicked, this, [] { DependencyInjector::resolve<HomeManager>().show(); });
    stack->addLayout(buttonRow({setup}));
    return padded(stack, 14, 14);
}

QWidget* AutocompletePanelView::makeStatusMessage(const char* title, const char* message) {
    auto* stack = new QVBoxLayout;
    stack->addWidget(header(title, message, std::nullopt, false));
    return padded(stack, 14, 14);
}

QWidget* AutocompletePanelView::makeLines() {
    const auto& lines = shown_->lines;
    const int64_t startLine = shown_->startLine;
    const bool dark = shown_->dark;

    auto* rows = new QWidget;
    rows->setObjectName("predictionRows");
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(8);
    QFont numberFont = systemFont(11.5, QFont::Light);
    numberFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    QFont codeFont("DejaVu Sans Mono");
    codeFont.setPixelSize(13);
    codeFont.setWeight(QFont::Medium);
    for (size_t i = 0; i < lines.size(); ++i) {
        auto* number = label(QString::number(startLine + static_cast<int64_t>(i) + 1), numberFont, secondaryColor(0.85));
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        number->setMinimumWidth(10);
        auto* code = new RichTextLabel;
        code->setFont(codeFont);
        code->setAttributedText(lines[i], dark);
        grid->addWidget(number, static_cast<int>(i), 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(code, static_cast<int>(i), 1, Qt::AlignLeft | Qt::AlignTop);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(static_cast<int>(lines.size()), 1);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(rows);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumWidth(maxWidth);

    auto* section = new QVBoxLayout;
    section->setSpacing(0);
    section->setContentsMargins(10, 8, 10, 8);
    // As tall as its rows, up to what the box allows; then it scrolls.
    scroll->setFixedHeight(std::min(maxHeight - 60, rows->sizeHint().height()));
    section->addWidget(scroll);

    auto* hint = label(QStringLiteral("Press <b>Tab</b> to Accept"), systemFont(13), secondaryColor(), Qt::RichText);
    hint->setObjectName("tabHint");
    hint->setContentsMargins(10, 0, 10, 0);
    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(0, 0, 0, 10);
    hintRow->addWidget(hint);
    hintRow->addStretch();

    auto* stack = new QVBoxLayout;
    stack->setSpacing(0);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(section);
    stack->addLayout(hintRow);
    auto* w = new QWidget;
    w->setLayout(stack);
    w->setMaximumWidth(maxWidth);
    return w;
}

QWidget* AutocompletePanelView::makeNotice(const QString& text) {
    auto* notice = label(text, systemFont(12.5), secondaryColor());
    notice->setObjectName("notice");
    notice->setWordWrap(true);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(notice);
    return padded(stack, 14, 14);
}

QWidget* AutocompletePanelView::makeBadge() {
    const bool dark = isDarkAppearance();
    auto* pill = new Box(100);
    pill->setObjectName("chatBadge");
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    row->addWidget(label(QStringLiteral("Chat"), systemFont(13), secondaryColor()));
    auto* caps = new QHBoxLayout;
    caps->setSpacing(2);
    for (const char* key : {"Super", "G"}) {
        auto* cap = label(QString::fromUtf8(key), systemFont(13),
                          qcolor(dark ? Config::Constants::gray300() : Config::Constants::gray600()));
        cap->setAlignment(Qt::AlignCenter);
        cap->setMinimumSize(18, 18);
        cap->setContentsMargins(3, 0, 3, 0);
        QColor fill = qcolor(dark ? Config::Constants::gray800() : Config::Constants::gray100());
        cap->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 3px;").arg(fill.name()));
        caps->addWidget(cap);
    }
    row->addLayout(caps);
    return pill;
}

}  // namespace quillo
