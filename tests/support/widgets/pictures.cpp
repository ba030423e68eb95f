#include "tests/support/widgets/pictures.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegion>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "platform/ui/appearance.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace testing_support {

namespace {

// Texts that views still draw unreadably, until the work on those views
// mends them. A listed text's failure shows as a skip of its test with the
// reason; once the text is readable the test fails, so its entry goes.
struct KnownColourFault {
    const char* test;  // "<Suite>.<Test>"
    const char* text;  // the start of the text as the picture routine names it; "" for any
    const char* reason;
};
constexpr std::array<KnownColourFault, 0> knownColourFaults{};

// A pixel counts as drawn when a channel differs from the background by more
// than this; antialiased edges and faint text pass, untouched background not.
constexpr int drawnDifference = 8;
// Fewer drawn pixels than this is no text (a stray edge or a caret).
constexpr int fewestTextPixels = 6;

using platform::ui::Appearance;
using platform::ui::AppearanceSource;

std::string toStd(const QString& text) { return text.toStdString(); }

std::string hex(const QColor& colour) { return toStd(colour.name(QColor::HexRgb)); }

std::string describe(const QRect& rect) {
    std::ostringstream out;
    out << "(" << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height() << ")";
    return out.str();
}

// The colour the pixel shows over black, as on an X screen without a
// compositor: translucent parts of a grab count as what covers them.
QColor pixelAt(const QImage& image, int x, int y) {
    QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    return QColor(qRed(p), qGreen(p), qBlue(p));
}

QImage normalised(const QImage& picture) {
    return picture.format() == QImage::Format_ARGB32_Premultiplied
               ? picture
               : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The rectangle in device pixels, inside the picture.
QRect devicePixels(const QImage& image, const QRect& rect) {
    const qreal ratio = image.devicePixelRatio();
    QRect scaled(QPoint(int(std::floor(rect.left() * ratio)), int(std::floor(rect.top() * ratio))),
                 QPoint(int(std::ceil((rect.right() + 1) * ratio)) - 1, int(std::ceil((rect.bottom() + 1) * ratio)) - 1));
    return scaled.intersected(image.rect());
}

QColor dominantColour(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            QRgb rgb = pixelAt(image, x, y).rgb();
            int count = ++counts[rgb];
            if (count > bestCount) {
                best = rgb;
                bestCount = count;
            }
        }
    }
    return QColor(best);
}

int difference(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// What the rectangle shows: its background, the pixels that differ from it,
// and the contrast of the text's ink against the background.
struct Measure {
    QRect area;
    QColor background;
    int drawnPixels = 0;
    QColor ink;
    double contrast = 1;
};

Measure measure(const QImage& rawPicture, const QRect& rect, std::optional<QColor> background) {
    const QImage image = normalised(rawPicture);
    Measure m;
    m.area = devicePixels(image, rect);
    if (m.area.isEmpty()) return m;
    m.background = background ? *background : dominantColour(image, m.area);
    struct Drawn {
        QColor colour;
        double contrast;
    };
    std::vector<Drawn> drawn;
    for (int y = m.area.top(); y <= m.area.bottom(); ++y) {
        for (int x = m.area.left(); x <= m.area.right(); ++x) {
            QColor colour = pixelAt(image, x, y);
            if (difference(colour, m.background) > drawnDifference) {
                drawn.push_back({colour, contrastRatio(colour, m.background)});
            }
        }
    }
    m.drawnPixels = int(drawn.size());
    if (drawn.empty()) return m;
    // Antialiased glyphs fade into the background at their edges, and small
    // text has few pixels of full ink: the ink is what the strongest
    // half-percent of the drawn pixels shows, the third strongest at least,
    // so a stray pixel or two of another colour cannot lift it.
    std::sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.contrast > b.contrast; });
    const auto& inkPixel = drawn[std::min(drawn.size() - 1, std::max<size_t>(2, drawn.size() / 200))];
    m.ink = inkPixel.colour;
    m.contrast = inkPixel.contrast;
    return m;
}

::testing::AssertionResult drawnIn(const Measure& m) {
    if (m.area.isEmpty()) return ::testing::AssertionFailure() << "not shown: the rectangle lies outside the picture";
    if (m.drawnPixels < fewestTextPixels) {
        return ::testing::AssertionFailure() << "no text drawn: " << m.drawnPixels << " pixels differ from the background "
                                             << hex(m.background);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult readableIn(const Measure& m, int pixelSize) {
    if (auto drawn = drawnIn(m); !drawn) return drawn;
    const double needed = requiredContrast(pixelSize);
    if (m.contrast + 1e-9 < needed) {
        char figures[96];
        std::snprintf(figures, sizeof figures, "contrast %.2f:1, needs %.1f:1 at %d px", m.contrast, needed, pixelSize);
        return ::testing::AssertionFailure() << figures << " (text " << hex(m.ink) << " on " << hex(m.background) << ")";
    }
    return ::testing::AssertionSuccess();
}

void failAt(const std::source_location& where, const std::string& message) {
    ADD_FAILURE_AT(where.file_name(), int(where.line())) << message;
}

// ---- Known colour faults: a skip while listed, a failure once mended ----

std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

const KnownColourFault* knownFaultOf(const std::string& test, const QString& text) {
    for (const auto& fault : knownColourFaults) {
        if (test == fault.test && text.startsWith(QString::fromUtf8(fault.text))) return &fault;  // "" is any text
    }
    return nullptr;
}

struct PictureRecord {
    std::string test;
    int checked = 0;
    std::set<const KnownColourFault*> seen;
};
PictureRecord& record() {
    static PictureRecord r;
    return r;
}

class KnownFaultWatch : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const std::string test = std::string(info.test_suite_name()) + "." + info.name();
        auto& r = record();
        if (r.test == test && r.checked > 0) {
            for (const auto& fault : knownColourFaults) {
                if (test != fault.test || r.seen.count(&fault)) continue;
                ADD_FAILURE() << "\"" << fault.text << "\" of " << test << " is listed in knownColourFaults "
                              << "(tests/support/widgets/pictures.cpp), but it is readable now: remove the entry";
            }
        }
        r = {};
    }
};

PictureRecord& recordForThisTest() {
    static std::once_flag once;
    std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new KnownFaultWatch); });
    auto& r = record();
    const std::string test = currentTestName();
    if (r.test != test) r = {test, 0, {}};
    return r;
}

// ---- Checking one picture ----

struct Fault {
    QString text;
    std::string message;
};

std::vector<Fault> faultsIn(const QImage& picture, const std::vector<Text>& claimed, const std::vector<Text>& visible) {
    std::vector<Fault> faults;
    auto check = [&](const Text& text, bool isClaimed) {
        std::string what = "\"" + toStd(text.text.left(60)) + "\" " + describe(text.rect) + ": ";
        if (text.rect.isEmpty()) {
            if (isClaimed) faults.push_back({text.text, what + "claimed but not visible"});
            return;
        }
        if (auto readable = readableIn(measure(picture, text.rect, std::nullopt), text.pixelSize); !readable) {
            faults.push_back({text.text, what + readable.message()});
        }
    };
    for (const auto& text : claimed) check(text, true);
    // A window larger than the screen shows only part of its texts.
    const QRect shown(QPoint(), picture.size() / picture.devicePixelRatio());
    for (Text text : visible) {
        bool alsoClaimed = std::any_of(claimed.begin(), claimed.end(), [&](const Text& c) { return c.rect == text.rect; });
        text.rect = text.rect.intersected(shown);
        // Cut at the picture's edge to less than its letters' height:
        // nothing of it to judge.
        if (!text.rect.isEmpty() && text.rect.height() < text.pixelSize) continue;
        if (!alsoClaimed) check(text, false);
    }
    return faults;
}

void report(const std::vector<Fault>& faults, const std::filesystem::path& file, const std::source_location& where) {
    auto& r = recordForThisTest();
    ++r.checked;
    std::string failed, known;
    const char* reason = nullptr;
    for (const auto& fault : faults) {
        if (const auto* listed = knownFaultOf(r.test, fault.text)) {
            r.seen.insert(listed);
            reason = listed->reason;
            known += "\n  " + fault.message;
        } else {
            failed += "\n  " + fault.message;
        }
    }
    const std::string picture = "the picture " + file.filename().string() + " does not show its text:";
    if (!failed.empty()) failAt(where, picture + failed);
    if (!known.empty()) GTEST_SKIP() << "known colour fault (" << reason << "): " << picture << known;
}

void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

Appearance other(Appearance appearance) { return appearance == Appearance::dark ? Appearance::light : Appearance::dark; }

// Runs `check` in the current appearance, then again after a live switch to
// the other one, and switches back.
void inBothAppearances(const std::function<void(std::string_view stage)>& check) {
    auto& source = AppearanceSource::shared();
    settle();
    check({});
    const auto previous = source.overrideAppearance();
    source.setOverride(other(source.current()));
    settle();
    check("switched");
    source.setOverride(previous);
    settle();
}

std::string joined(std::string_view label, std::string_view stage) {
    if (label.empty()) return std::string(stage);
    if (stage.empty()) return std::string(label);
    return std::string(label) + "-" + std::string(stage);
}

QString textOf(const QWidget& widget) {
    if (auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->textFormat() == Qt::PlainText) return label->text();
        return Qt::mightBeRichText(label->text()) ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                  : label->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    if (auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        return line->text().isEmpty() ? line->placeholderText() : line->text();
    }
    if (auto* edit = qobject_cast<const QTextEdit*>(&widget)) {
        return edit->document()->isEmpty() ? edit->placeholderText() : edit->toPlainText();
    }
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return edit->document()->isEmpty() ? edit->placeholderText() : edit->toPlainText();
    }
    if (auto* combo = qobject_cast<const QComboBox*>(&widget)) return combo->currentText();
    return {};
}

// The widget's own rectangle where its text is drawn: a text view's viewport.
QRect textArea(const QWidget& widget) {
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(&widget)) {
        auto* viewport = area->viewport();
        return QRect(viewport->mapTo(&widget, QPoint()), viewport->size());
    }
    return widget.rect();
}

// Text of a disabled or dimmed control: contrast rules leave inactive parts
// of an interface out.
bool inactive(const QWidget& widget) {
    if (!widget.isEnabled()) return true;
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        if (effect && effect->isEnabled() && effect->opacity() < 1) return true;
        if (w->isWindow()) break;
    }
    return false;
}

// Under a sibling stacked above it (a cover over the view), or the part of it
// that the cover does not leave out: hidden on purpose.
bool covered(const QWidget& widget, const QWidget* picture) {
    QRect own = widget.rect();
    const int area = own.width() * own.height();
    for (const QWidget* w = &widget; w != picture && !w->isWindow(); w = w->parentWidget()) {
        own.translate(w->pos());  // into the parent's coordinates, where the siblings are
        const auto& siblings = w->parentWidget()->children();
        for (int i = int(siblings.indexOf(const_cast<QWidget*>(w))) + 1; i < siblings.size(); ++i) {
            auto* above = qobject_cast<QWidget*>(siblings[i]);
            // A cover takes the clicks meant for what it hides; a decoration lets them through.
            if (!above || above->isHidden() || above->isWindow() || above->testAttribute(Qt::WA_TransparentForMouseEvents)) {
                continue;
            }
            // A masked cover covers only its mask.
            const QRegion cover = above->mask().isEmpty() ? QRegion(above->geometry()) : above->mask().translated(above->pos());
            int overlap = 0;
            for (const QRect& part : cover.intersected(own)) overlap += part.width() * part.height();
            if (2 * overlap > area) return true;
        }
    }
    return false;
}

// The part of `area` (in the widget's coordinates) left by every ancestor
// up to `picture`, in the picture's coordinates; empty when hidden there.
QRect visiblePart(const QWidget& widget, QRect area, const QWidget* picture) {
    if (picture && !(widget.isVisibleTo(picture) || &widget == picture)) return {};
    if (!picture && !widget.isVisible()) return {};
    const QWidget* w = &widget;
    while (w != picture) {
        area = area.intersected(w->rect());
        if (w->isWindow()) {
            if (picture) return {};  // another window: not in this picture
            return area.translated(w->mapToGlobal(QPoint()));
        }
        area.translate(w->pos());
        w = w->parentWidget();
        if (!w) return {};
    }
    return area.intersected(picture->rect());
}

}  // namespace

double relativeLuminance(const QColor& colour) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}

double contrastRatio(const QColor& a, const QColor& b) {
    double la = relativeLuminance(a), lb = relativeLuminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

double requiredContrast(int pixelSize) { return pixelSize >= 18 ? 3.0 : 4.5; }

Text claim(const QWidget& element, const QWidget* picture) {
    Text text;
    text.text = textOf(element);
    if (text.text.isEmpty()) text.text = element.objectName().isEmpty() ? element.metaObject()->className() : element.objectName();
    text.rect = visiblePart(element, textArea(element), picture);
    text.pixelSize = QFontInfo(element.font()).pixelSize();
    return text;
}

std::vector<Text> visibleTexts(const QWidget& root, const QWidget* picture) {
    std::vector<Text> texts;
    auto add = [&](const QWidget& widget) {
        if (textOf(widget).trimmed().isEmpty() || inactive(widget) || covered(widget, picture)) return;
        Text text = claim(widget, picture);
        if (!text.rect.isEmpty()) texts.push_back(text);
    };
    add(root);
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->isWindow()) continue;  // tooltips and pop-ups are pictures of their own
        add(*widget);
    }
    return texts;
}

QRect screenRect(const QWidget& widget) { return visiblePart(widget, widget.rect(), nullptr); }

QImage grabRootWindow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return screen->grabWindow(0).toImage();
}

QImage grabRootWindowWhen(const std::function<bool(const QImage&)>& condition,
                          const std::function<void()>& beforeEachLook) {
    QImage image;
    spinEventsUntil([&] {
        if (beforeEachLook) beforeEachLook();
        image = grabRootWindow();
        return condition(image);
    });
    return image;
}

bool expectTextDrawn(const QImage& picture, const QRect& rect, std::optional<QColor> background,
                     std::source_location where) {
    auto result = drawnIn(measure(picture, rect, background));
    if (!result) failAt(where, "in " + describe(rect) + ": " + result.message());
    return bool(result);
}

bool expectReadable(const QImage& picture, const QRect& rect, int pixelSize, std::optional<QColor> background,
                    std::source_location where) {
    auto result = readableIn(measure(picture, rect, background), pixelSize);
    if (!result) failAt(where, "in " + describe(rect) + ": " + result.message());
    return bool(result);
}

void expectPicture(QWidget& view, const std::vector<Text>& claimed, std::string_view label, std::source_location where) {
    inBothAppearances([&](std::string_view stage) {
        QImage picture = view.grab().toImage();
        auto file = savePicture(QPixmap::fromImage(picture), joined(label, stage));
        report(faultsIn(picture, claimed, visibleTexts(view, &view)), file, where);
    });
}

namespace {

// A frame left on the screen from before a change (the other appearance, an
// older text) can be readable too: the screen must show the window as it
// draws itself now. Translucent parts mix with what is below and are left out.
std::optional<Fault> staleFrameIn(const QImage& rawScreen, QWidget& window) {
    const QImage drawn = normalised(window.grab().toImage());
    const QImage screen = normalised(rawScreen);
    const QPoint origin = window.mapToGlobal(QPoint());
    long compared = 0, differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb own = reinterpret_cast<const QRgb*>(drawn.constScanLine(y))[x];
            const QPoint at = origin + QPoint(x, y);
            if (qAlpha(own) != 255 || !screen.rect().contains(at)) continue;
            ++compared;
            if (difference(QColor(own), pixelAt(screen, at.x(), at.y())) > 24) ++differing;
        }
    }
    // A blinking caret or a hover may differ; a stale frame differs widely.
    if (differing * 20 <= compared) return std::nullopt;
    return Fault{{}, "the screen differs from what the window draws now in " + std::to_string(differing) + " of " +
                         std::to_string(compared) + " pixels (a stale frame)"};
}

// Two drawings of one window that differ in fewer than 1 % of their pixels.
bool looksTheSame(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    const QImage first = normalised(a), second = normalised(b);
    long differing = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            if (difference(pixelAt(first, x, y), pixelAt(second, x, y)) > 24) ++differing;
        }
    }
    return differing * 100 < long(first.width()) * first.height();
}

}  // namespace

void expectScreenShows(QWidget& window, const std::vector<Text>& claimed, std::string_view label,
                       std::source_location where) {
    QImage before;
    inBothAppearances([&](std::string_view stage) {
        // The window redraws itself for the other appearance.
        const QImage drawn = window.grab().toImage();
        if (stage.empty()) {
            before = drawn;
        } else if (looksTheSame(before, drawn)) {
            failAt(where, "the window looks the same after the switch to the other appearance");
        }
        // A compositing manager draws the screen after the window did: look
        // again until it shows the text and the window as drawn now, or the
        // bound ends.
        QImage screen;
        std::vector<Fault> faults;
        spinEventsUntil(
            [&] {
                screen = grabRootWindow();
                faults = faultsIn(screen, claimed, visibleTexts(window));
                if (auto stale = staleFrameIn(screen, window)) faults.push_back(*stale);
                return faults.empty();
            },
            std::chrono::seconds(3));
        auto file = savePicture(QPixmap::fromImage(screen), joined(label, stage));
        report(faults, file, where);
    });
}

}  // namespace testing_support
