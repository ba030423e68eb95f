#include "quillo/autocomplete/autocomplete_panel_view.hpp"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/panels.hpp"
#include "platform/ui/visual_effect_view.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/home_manager.hpp"
#include "quillo/shell/view_colors.hpp"
#include "shared/config.hpp"

static void registerAutocompleteResources() { Q_INIT_RESOURCE(autocomplete); }

namespace quillo {

namespace {

using platform::ui::isDarkAppearance;
using platform::ui::VisualEffectView;

// Secondary text, line numbers' thin strokes included, keeps 4.5:1 against
// the box over any backdrop.
QColor secondaryColor() { return viewColor(ViewColor::panelSecondaryText); }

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

QColor textColor() { return viewColor(ViewColor::primaryText); }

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
    static constexpr qreal cornerRadius = 6;
    static constexpr qreal pillRadius = 100;

    explicit Box(qreal radius = cornerRadius) {
        background_ = new VisualEffectView(VisualEffectView::Material::hudWindow, VisualEffectView::BlendingMode::behindWindow,
                                           VisualEffectView::State::active, this);
        background_->setCornerRadius(radius);
        // Without a blur behind it, only a nearly opaque box keeps its text
        // readable over whatever code lies beneath.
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
    // The logo's own dark ink would vanish on the dark box.
    if (!tint && isDarkAppearance()) tint = textColor();
    auto* logo = new Logo(tint);
    logo->setObjectName("logo");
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

// The prediction's rows: each line's number, then its code wrapped to the
// box's width. The area is as tall as its rows up to the cap, then scrolls.
// Rows are made only for what the area can show, and more as it scrolls
// towards the end, so a prediction of any length costs a screenful.
class PredictionLines : public QScrollArea {
public:
    PredictionLines(std::shared_ptr<const std::vector<AttributedString>> lines, int64_t startLine, int width,
                    int heightCap)
        : lines_(std::move(lines)), startLine_(startLine), heightCap_(heightCap) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setAttribute(Qt::WA_TranslucentBackground);
        viewport()->setAutoFillBackground(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setMaximumWidth(width);

        rows_ = new QWidget;
        rows_->setObjectName("predictionRows");
        grid_ = new QGridLayout(rows_);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setVerticalSpacing(2);
        grid_->setHorizontalSpacing(8);
        grid_->setColumnStretch(1, 1);
        // Regular, not light: light strokes at this size never reach 4.5:1.
        numberFont_ = systemFont(11.5);
        numberFont_.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
        codeFont_ = QFont("DejaVu Sans Mono");
        codeFont_.setPixelSize(13);
        codeFont_.setWeight(QFont::Medium);
        const QString widest = QString::number(startLine_ + static_cast<int64_t>(lines_->size()));
        numberWidth_ = std::max(10, QFontMetrics(numberFont_).horizontalAdvance(widest) + 2);
        codeWidth_ = std::max(40, width - numberWidth_ - grid_->horizontalSpacing());

        // Enough rows to fill the area and a little more to scroll into;
        // scrolling makes the next screen.
        const int rowsHeight = addRowsUntil(heightCap_ + heightCap_ / 4);
        setWidget(rows_);
        // After setWidget, which turns filling on: the box shows through.
        rows_->setAutoFillBackground(false);
        setFixedHeight(std::min(heightCap_, rowsHeight));
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            if (value + 2 * viewport()->height() >= verticalScrollBar()->maximum()) {
                addRowsUntil(madeHeight_ + heightCap_);
            }
        });
    }

    int rowCount() const { return static_cast<int>(made_); }

private:
    // Adds rows until the made ones are at least this tall (or all are
    // made); answers the height of the rows made.
    int addRowsUntil(int height) {
        while (made_ < lines_->size() && madeHeight_ < height) {
            const int row = static_cast<int>(made_);
            auto* number = label(QString::number(startLine_ + row + 1), numberFont_, secondaryColor());
            number->setAlignment(Qt::AlignRight | Qt::AlignTop);
            number->setFixedWidth(numberWidth_);
            auto* code = new RichTextLabel;
            code->setFont(codeFont_);
            code->setAttributedText((*lines_)[made_]);
            grid_->addWidget(number, row, 0, Qt::AlignRight | Qt::AlignTop);
            grid_->addWidget(code, row, 1, Qt::AlignTop);
            const int codeHeight = code->heightForWidth(std::min(codeWidth_, code->sizeHint().width()));
            madeHeight_ += std::max(codeHeight, number->sizeHint().height()) + (row > 0 ? grid_->verticalSpacing() : 0);
            ++made_;
        }
        return madeHeight_;
    }

    std::shared_ptr<const std::vector<AttributedString>> lines_;
    int64_t startLine_;
    int heightCap_;
    QWidget* rows_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QFont numberFont_;
    QFont codeFont_;
    int numberWidth_ = 10;
    int codeWidth_ = 40;
    size_t made_ = 0;
    int madeHeight_ = 0;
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
    outer->setContentsMargins(0, 0, 0, 0);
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
    rebuild();
    // A change of appearance colours the prediction again and draws
    // everything in the new colours.
    platform::ui::onRestyle(this, [this, first = std::make_shared<bool>(true)] {
        if (std::exchange(*first, false)) return;
        viewModel_.recolour(isDarkAppearance());
        rebuild();
    });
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
                viewModel_.lines.get().shared(),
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

bool AutocompletePanelView::linesPainted() const {
    return state_.content == PanelContent::predictionLines && !linesChanged_;
}

QRegion AutocompletePanelView::drawnShape() const {
    QRegion shape;
    auto add = [&](const QWidget* piece, double radius) {
        if (!piece || piece->isHidden()) return;
        shape += platform::ui::roundedRectRegion(QRect(piece->mapTo(window(), QPoint(0, 0)), piece->size()), radius);
    };
    add(box_, Box::cornerRadius);
    add(badge_, Box::pillRadius);
    return shape;
}

void AutocompletePanelView::paintEvent(QPaintEvent*) {
    // A frame painted before the rebuild still shows the old lines.
    if (linesChanged_ && !rebuildScheduled_ && state_.content == PanelContent::predictionLines) {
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
            return makeStatusMessage("Restart Kate to turn Accept Autocompletion back on.",
                                     "Kate turns an External Tool off when it cannot find the tool's program, as after "
                                     "Quillo was moved. Quillo writes its tool again when it starts; Kate reads it "
                                     "when it restarts.");
        case PanelContent::extensionNotEnabledMessage:
            return makeStatusMessage("Accept Autocompletion is not in Kate's menu yet.",
                                     "Press \u201cUse Quillo's tool in Kate\u201d in the completion set-up of the Home "
                                     "window, then restart Kate: it reads its External Tools when it starts. If it "
                                     "still does not show under Tools, External Tools, please file a bug report.");
        case PanelContent::showPathMessage:
            return makeStatusMessage("In Kate, turn on Settings \u203a Show Path in Titlebar.",
                                     "Kate's title then names the file's folder, which is where Quillo reads which "
                                     "file you edit.");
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
                            textColor(), true));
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
    auto* scroll = new PredictionLines(shown_->lines, shown_->startLine, maxWidth - 20, maxHeight - 60);

    auto* section = new QVBoxLayout;
    section->setSpacing(0);
    section->setContentsMargins(10, 8, 10, 8);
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
    // A wrapping label would otherwise choose a narrow column of its own.
    notice->setMinimumWidth(std::min(QFontMetrics(notice->font()).horizontalAdvance(text) + 1, maxWidth - 28));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(notice);
    return padded(stack, 14, 14);
}

QWidget* AutocompletePanelView::makeBadge() {
    auto* pill = new Box(Box::pillRadius);
    pill->setObjectName("chatBadge");
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    row->addWidget(label(QStringLiteral("Chat"), systemFont(13), secondaryColor()));
    auto* caps = new QHBoxLayout;
    caps->setSpacing(2);
    for (const char* key : {"Super", "G"}) {
        auto* cap = label(QString::fromUtf8(key), systemFont(13),
                          viewColor(ViewColor::keyCapText));
        cap->setAlignment(Qt::AlignCenter);
        cap->setMinimumSize(18, 18);
        cap->setContentsMargins(3, 0, 3, 0);
        const QColor fill = viewColor(ViewColor::keyCap);
        cap->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 3px;").arg(fill.name()));
        caps->addWidget(cap);
    }
    row->addLayout(caps);
    return pill;
}

}  // namespace quillo
