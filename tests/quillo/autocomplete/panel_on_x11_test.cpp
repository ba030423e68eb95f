// The completion panel on a real X server: Xvfb with openbox, run once
// without a compositing manager and once with xcompmgr (--compositor). The
// root window's picture must show what the model says is shown, readable
// over any backdrop; clicks beside the box reach the window below; nothing
// stale stays after the content changes. The program has its own main.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QX11Info>
#include <algorithm>
#include <cstdlib>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "tests/quillo/autocomplete/autocomplete_fixture.hpp"

#include "platform/ui/appearance.hpp"
#include "platform/ui/panels.hpp"
#include "platform/xpc/threads.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "shared/halvane_transport.hpp"
#include "tests/fakes/halvane_double/halvane_double.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/xvfb.hpp"

namespace quillo::testing {
namespace {

using std::chrono::milliseconds;
using testing_support::claim;
using testing_support::grabRootWindow;
using testing_support::screenRect;

bool composited = false;
bool onX = false;
testing_support::DesktopManagers* desktop = nullptr;

// Another program's window under the panel: a plain colour or a page of
// code, and the clicks it receives. Smaller than the screen: openbox stacks
// an undecorated focused window covering the whole screen above every
// other, the panel included, as a full-screen one.
class Backdrop : public QWidget {
public:
    enum class Kind { white, black, code };
    Backdrop() : QWidget(nullptr, Qt::Window) { setGeometry(0, 0, 1100, 720); }
    void setKind(Kind kind) {
        kind_ = kind;
        update();
    }
    QColor plain() const { return kind_ == Kind::black ? QColor(Qt::black) : QColor(Qt::white); }
    int clicks = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), plain());
        if (kind_ != Kind::code) return;
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(13);
        p.setFont(font);
        const QColor ink[] = {QColor(155, 35, 147), QColor(28, 0, 207), QColor(196, 26, 22), QColor(0, 0, 0)};
        for (int row = 0, y = 16; y < height(); ++row, y += 17) {
            p.setPen(ink[row % 4]);
            p.drawText(8, y, QStringLiteral("    let value%1 = compute(items[%1], limit: %2) // keeps the order").arg(row).arg(row * 7));
        }
    }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }

private:
    Kind kind_ = Kind::white;
};

// Pixels of the rectangle that differ from the colour: anything drawn there.
int pixelsOtherThan(const QImage& image, const QRect& rect, const QColor& colour) {
    int other = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) other += QColor(image.pixel(x, y)) != colour;
    }
    return other;
}

// Whether the window is on the server's path from the root to the pointer,
// which takes every window's input shape into account: where a click goes.
bool pointerIsOver(WId window) {
    xcb_connection_t* connection = QX11Info::connection();
    for (xcb_window_t current = QX11Info::appRootWindow(); current != XCB_NONE;) {
        if (current == window) return true;
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, current), nullptr);
        if (!reply) return false;
        current = reply->child;
        std::free(reply);
    }
    return false;
}

// How many rectangles make the window's input shape on the server: one for
// an unshaped window, more for a rounded box.
int inputShapeRectangles(WId window) {
    xcb_connection_t* connection = QX11Info::connection();
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
        connection, xcb_shape_get_rectangles(connection, static_cast<xcb_window_t>(window), XCB_SHAPE_SK_INPUT), nullptr);
    if (!reply) return 0;
    const int rectangles = static_cast<int>(reply->rectangles_len);
    std::free(reply);
    return rectangles;
}

// Whether the X server shows the window: Qt counts it visible once it asked
// for the map, which the window manager grants later (much later on a
// loaded machine).
bool viewable(WId window) {
    xcb_connection_t* connection = QX11Info::connection();
    auto* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

// A text property of the window (WM_NAME, WM_CLASS's two strings joined
// with a comma), empty when it has none.
std::string textProperty(xcb_window_t window, xcb_atom_t property) {
    xcb_connection_t* connection = QX11Info::connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (!reply) return "";
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ',');
    return text;
}

// Where the pointer is and the windows from the root to it, for failure
// messages: each one's id, class, name and frame, and which of them is the
// test's own.
std::string windowsUnderPointer(const std::vector<std::pair<WId, std::string>>& known) {
    xcb_connection_t* connection = QX11Info::connection();
    std::string path;
    for (xcb_window_t current = QX11Info::appRootWindow(); current != XCB_NONE;) {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, current), nullptr);
        if (!reply) break;
        const xcb_window_t child = reply->child;
        if (path.empty()) {
            path = " (the pointer is at " + std::to_string(reply->root_x) + "," + std::to_string(reply->root_y) + ")";
        }
        std::free(reply);
        if (child == XCB_NONE) break;
        path += "\n  " + std::to_string(child);
        for (const auto& [id, name] : known) {
            if (id == child) path += " (" + name + ")";
        }
        path += " class='" + textProperty(child, XCB_ATOM_WM_CLASS) + "' name='" +
                textProperty(child, XCB_ATOM_WM_NAME) + "'";
        if (auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, child), nullptr)) {
            path += " at " + std::to_string(geometry->x) + "," + std::to_string(geometry->y) + " " +
                    std::to_string(geometry->width) + "x" + std::to_string(geometry->height);
            std::free(geometry);
        }
        current = child;
    }
    return path;
}

// The bounding shape of the frame the window manager put around the window,
// in screen coordinates; the window's own when it has no frame.
QRegion frameShapeOnScreen(WId window) {
    xcb_connection_t* connection = QX11Info::connection();
    xcb_window_t frame = static_cast<xcb_window_t>(window);
    if (auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr)) {
        if (tree->parent != tree->root) frame = tree->parent;
        std::free(tree);
    }
    QPoint origin;
    if (auto* place = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, frame, QX11Info::appRootWindow(), 0, 0), nullptr)) {
        origin = QPoint(place->dst_x, place->dst_y);
        std::free(place);
    }
    QRegion shape;
    if (auto* reply = xcb_shape_get_rectangles_reply(
            connection, xcb_shape_get_rectangles(connection, frame, XCB_SHAPE_SK_BOUNDING), nullptr)) {
        const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) {
            shape += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
        }
        std::free(reply);
    }
    return shape.translated(origin);
}

class PanelOnX11Test : public AutocompleteFixture {
protected:
    void SetUp() override {
        if (!onX) GTEST_SKIP() << "Xvfb, openbox or xcompmgr is not installed or did not start";
        backdrop.show();
        ASSERT_TRUE(testing_support::spinEventsUntil([&] { return backdrop.isVisible() && viewable(backdrop.winId()); }))
            << "the window manager did not show the backdrop";
        service = std::make_unique<fakes::HalvaneDouble>(halvaneSocketPath());
        client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});
        service->setDefaultCompletion({predictionData(), std::nullopt});
    }
    void TearDown() override {
        manager.reset();
        if (client) client->disconnect();
        service.reset();
        time.runUntil([] { return platform::xpc::runningThreads() == 0; });
    }

    static std::string predictionData() {
        const std::string text = "    let total = items.reduce(0, +)\n    print(\"the total of every item is \\(total)\", "
                                 "terminator: \"\\n\")\n    return total";
        return encodeJson(Prediction{"p-1", text, SelectionRange{{1, 0}, {1, 5}}});
    }

    // Types and waits until the panel has painted the prediction and Tab is armed.
    void showPrediction() {
        ASSERT_NO_FATAL_FAILURE(askForPrediction());
        ASSERT_NO_FATAL_FAILURE(awaitPredictionOnScreen());
    }
    void askForPrediction() {
        xcode.type("x");
        time.advance(AutocompleteWindowManager::debounceDelay);
        ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    }
    void awaitPredictionOnScreen() {
        ASSERT_TRUE(paintPanel());
        // Against the editor's scroll view (100,50 800x600): 6 inside its
        // right edge, 10 above its bottom, unless the screen ends sooner.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint corner(std::min(893, screen.right()), std::min(639, screen.bottom()));
        ASSERT_TRUE(testing_support::spinEventsUntil([&] {
            time.settle();
            return manager->window()->geometry().bottomRight() == corner;
        }));
    }
    // Moves the caret off the line's end: the panel empties.
    void clearPrediction() {
        xcode.select(0);
        ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::nothing; }));
    }
    void caretBackAtTheEnd() {
        xcode.select(static_cast<int64_t>(xcode.text().size()));
        time.settle();
    }

    // A click beside the badge under the wider box, inside the panel's
    // window, reaches the window below.
    void expectAClickBesideTheBoxPasses() {
        const QRect badge = screenRect(*view().badge());
        const QPoint beside(badge.left() - 10, badge.center().y());
        ASSERT_TRUE(manager->window()->geometry().contains(beside));
        ASSERT_FALSE(screenRect(*view().box()).contains(beside));
        ASSERT_TRUE(testing_support::runProgram("xdotool",
                                                {"mousemove", std::to_string(beside.x()), std::to_string(beside.y())}));
        // The panel's shape reaches the server, and the window manager's frame,
        // on their own time: the click goes once the pointer is over the backdrop.
        EXPECT_TRUE(
            testing_support::spinEventsUntil([&] { return pointerIsOver(backdrop.winId()); }, std::chrono::seconds(5)))
            << "under the pointer at " << beside.x() << "," << beside.y() << ", from the root:"
            << windowsUnderPointer({{backdrop.winId(), "the backdrop"}, {manager->window()->winId(), "the panel"}});
        const int clicks = backdrop.clicks;
        ASSERT_TRUE(testing_support::runProgram("xdotool", {"click", "1"}));
        EXPECT_TRUE(testing_support::spinEventsUntil([&] { return backdrop.clicks == clicks + 1; }, std::chrono::seconds(5)));
    }

    AutocompletePanelView& view() { return *manager->window()->findChild<AutocompletePanelView*>(); }
    QWidget& hint() { return *manager->window()->findChild<QLabel*>("tabHint"); }

    // The root window's picture once it satisfies the condition (a
    // compositing manager draws on its own time), or the last one taken.
    QImage screenWhere(const std::function<bool(const QImage&)>& condition) {
        return testing_support::grabRootWindowWhen(condition, [this] { time.settle(); });
    }

    std::string label(std::string_view what) const {
        return std::string(what) + (composited ? "-xcompmgr" : "-nocompositor");
    }

    Backdrop backdrop;
    std::unique_ptr<fakes::HalvaneDouble> service;
};

TEST_F(PanelOnX11Test, ThePredictionIsDrawnClicksBesideItPassAndNothingStaleStays) {
    start("func f() {\n");
    EXPECT_EQ(manager->window()->usesShapeMask(), !composited);
    showPrediction();

    // What the model shows is on the screen itself, in both appearances.
    testing_support::expectScreenShows(*manager->window(), {claim(hint())}, label("prediction"));
    auto* rows = manager->window()->findChild<QWidget*>("predictionRows");
    ASSERT_TRUE(rows);
    const QRect box = screenRect(*view().box());
    QImage screen = screenWhere([&](const QImage& image) { return pixelsOtherThan(image, box, backdrop.plain()) > 0; });
    testing_support::expectTextDrawn(screen, screenRect(*rows));
    // Beside the rounded corner the backdrop shows, not black.
    EXPECT_EQ(QColor(screen.pixel(box.topLeft())), backdrop.plain());

    expectAClickBesideTheBoxPasses();

    // The content goes: where the box was, only the backdrop shows.
    clearPrediction();
    screen = screenWhere([&](const QImage& image) { return pixelsOtherThan(image, box, backdrop.plain()) == 0; });
    testing_support::savePicture(QPixmap::fromImage(screen), label("cleared"));
    EXPECT_EQ(pixelsOtherThan(screen, box, backdrop.plain()), 0) << "a stale frame of the panel stays on screen";
}

// The window manager may take the panel only after it has set its shape
// (a busy machine): clicks beside the box still pass.
TEST_F(PanelOnX11Test, ClicksBesideTheBoxPassWhenTheWindowManagerTakesThePanelLate) {
    ASSERT_TRUE(desktop->pauseWindowManager());
    struct Resume {
        ~Resume() { desktop->resumeWindowManager(); }
    } resume;
    start("func f() {\n");
    ASSERT_NO_FATAL_FAILURE(askForPrediction());
    time.advance(std::chrono::milliseconds(100));  // the panel comes up
    // The box's shape is on the panel's window before the window manager has seen it.
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return inputShapeRectangles(manager->window()->winId()) > 1;
    }));
    desktop->resumeWindowManager();
    ASSERT_NO_FATAL_FAILURE(awaitPredictionOnScreen());
    expectAClickBesideTheBoxPasses();
}

// The consent prompt gives way to the prediction: nothing of it, blank
// buttons included, stays on screen around the smaller box.
TEST_F(PanelOnX11Test, TheConsentPromptGivesWayToThePrediction) {
    start("func f() {\n", false);
    time.advance(platform::seconds(1.2));
    ASSERT_EQ(shown(), PanelContent::authorizationPrompt);
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return manager->window()->paintedSinceShown(); }));
    testing_support::expectScreenShows(*manager->window(), {}, label("consent"));
    const QRect prompt = screenRect(*view().box());

    model().setAutocompleteEnabled(true, file, true);
    ASSERT_TRUE(time.runUntil([&] { return manager->isAutocompleteEnabledForCurrentFile() == true; }));
    showPrediction();
    const QRect box = screenRect(*view().box());
    ASSERT_LT(prompt.top(), box.top());
    const QRect above(prompt.left(), prompt.top(), prompt.width(), box.top() - prompt.top() - 1);
    QImage screen = screenWhere([&](const QImage& image) { return pixelsOtherThan(image, above, backdrop.plain()) == 0; });
    testing_support::savePicture(QPixmap::fromImage(screen), label("consentThenPrediction"));
    EXPECT_EQ(pixelsOtherThan(screen, above, backdrop.plain()), 0) << "the old prompt stays on screen";
    testing_support::expectTextDrawn(screen, screenRect(hint()));
}

// The box's text keeps 4.5:1 (3:1 from 18 px) over white, black and code,
// in both appearances.
TEST_F(PanelOnX11Test, TheTextReadsOverWhiteBlackAndCode) {
    start("func f() {\n");
    for (auto [kind, name] : {std::pair{Backdrop::Kind::white, "white"}, {Backdrop::Kind::black, "black"},
                              {Backdrop::Kind::code, "code"}}) {
        SCOPED_TRACE(name);
        backdrop.setKind(kind);
        showPrediction();
        testing_support::expectScreenShows(*manager->window(), {claim(hint())}, label(std::string("over-") + name));
        clearPrediction();
        caretBackAtTheEnd();
    }
}

// The chat key's badge is a pill, whatever draws it (the window's shape
// without a compositing manager, the painted background with one): drawn
// exactly where the rounded rectangle of radius half its height lies, with
// room on both sides of its text and key caps, in both appearances.
TEST_F(PanelOnX11Test, TheChatBadgeIsAPillAroundItsText) {
    auto& appearance = platform::ui::AppearanceSource::shared();
    struct Restore {
        platform::ui::AppearanceSource& source;
        std::optional<platform::ui::Appearance> previous = source.overrideAppearance();
        ~Restore() { source.setOverride(previous); }
    } restore{appearance};
    start("func f() {\n");
    using platform::ui::Appearance;
    // A backdrop the badge's fill stands out from.
    for (auto [mode, kind] : {std::pair{Appearance::dark, Backdrop::Kind::white}, {Appearance::light, Backdrop::Kind::black}}) {
        const std::string name(platform::ui::toString(mode));
        SCOPED_TRACE(name);
        appearance.setOverride(mode);
        backdrop.setKind(kind);
        showPrediction();
        QWidget* badge = view().badge();
        ASSERT_TRUE(badge);
        const QRect pill = screenRect(*badge);
        const QRegion shape = platform::ui::roundedRectRegion(pill, pill.height() / 2.0);
        // Its edge, a pixel either way, may blend with the backdrop.
        QRegion inner = shape;
        QRegion outer = shape;
        for (QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            inner &= shape.translated(step);
            outer |= shape.translated(step);
        }
        const QColor plain = backdrop.plain();
        const QRect around = pill.adjusted(-3, -3, 3, 3);
        auto offShape = [&](const QImage& image) {
            int off = 0;
            for (int y = around.top(); y <= around.bottom(); ++y) {
                for (int x = around.left(); x <= around.right(); ++x) {
                    const bool drawn = QColor(image.pixel(x, y)) != plain;
                    off += drawn ? !outer.contains(QPoint(x, y)) : inner.contains(QPoint(x, y));
                }
            }
            return off;
        };
        const QImage screen = screenWhere([&](const QImage& image) { return offShape(image) == 0; });
        const auto file = testing_support::savePicture(QPixmap::fromImage(screen.copy(around.adjusted(-20, -20, 20, 20))),
                                                       label("chatBadge"));
        EXPECT_EQ(offShape(screen), 0) << "the badge is drawn off its pill; see " << file;

        // The text and the key caps keep clear of the drawn edge on every row they take.
        QRect content;
        for (auto* piece : badge->findChildren<QLabel*>()) content |= screenRect(*piece);
        ASSERT_FALSE(content.isEmpty());
        for (int y = content.top(); y <= content.bottom(); ++y) {
            int left = around.right();
            int right = around.left();
            for (int x = around.left(); x <= around.right(); ++x) {
                if (QColor(screen.pixel(x, y)) == plain) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
            EXPECT_GE(content.left() - left, 3) << "row " << y - pill.top() << "; see " << file;
            EXPECT_GE(right - content.right(), 3) << "row " << y - pill.top() << "; see " << file;
        }
        clearPrediction();
        caretBackAtTheEnd();
    }
}

// The panel over an editor that repaints only what it changes itself (as
// gedit does), on screens of the sizes users have: every pixel the panel
// ever puts beside what it draws stays on the editor, so the screen's
// picture shows it. Run with --screen=1920x1080 and --screen=1366x768.
class PanelOnTheScreen : public PanelOnX11Test {
protected:
    // The editor's pixels, taken once it has painted; from then on it
    // repaints nothing, not even what another window uncovers.
    void freezeTheEditor() {
        backdrop.setKind(Backdrop::Kind::code);
        editorArea = screenRect(backdrop) & QGuiApplication::primaryScreen()->geometry();
        const int area = editorArea.width() * editorArea.height();
        before = screenWhere([&](const QImage& image) {
            const int ink = pixelsOtherThan(image, editorArea, backdrop.plain());
            return ink > editorArea.width() && ink < area / 2;
        });
        backdrop.setUpdatesEnabled(false);
    }
    // What the panel draws now, in screen coordinates, added to what it drew before.
    void noteWhatIsDrawn() {
        const QRegion shape = view().drawnShape();
        ASSERT_FALSE(shape.isEmpty());
        drawn += shape.translated(manager->window()->geometry().topLeft());
    }
    // The editor's pixels that differ from its first picture outside
    // everything the panel has drawn, once the screen shows the box (when
    // one is shown) as the model says.
    void expectTheEditorUntouchedBesideThePanel(const std::string& step) {
        screenWhere([&](const QImage& image) {
            if (!view().box() || !manager->window()->isVisible()) return true;
            const QRect box = screenRect(*view().box());
            int differ = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) differ += image.pixel(x, y) != before.pixel(x, y);
            }
            return differ > box.width() * box.height() / 2;
        });
        // A window manager's frame or a late shape request would land a moment later.
        testing_support::spinEventsUntil([] { return false; }, milliseconds(300));
        const QImage screen = testing_support::grabRootWindow();
        testing_support::savePicture(QPixmap::fromImage(screen), label(step + "-" + screenSize()));
        int changed = 0;
        QRect firstChanged;
        for (int y = editorArea.top(); y <= editorArea.bottom(); ++y) {
            for (int x = editorArea.left(); x <= editorArea.right(); ++x) {
                if (drawn.contains(QPoint(x, y)) || screen.pixel(x, y) == before.pixel(x, y)) continue;
                if (changed++ == 0) firstChanged = QRect(x, y, 1, 1);
                firstChanged |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_EQ(changed, 0) << step << ": pixels of the editor beside the panel changed, within "
                              << firstChanged.x() << "," << firstChanged.y() << " " << firstChanged.width() << "x"
                              << firstChanged.height();
    }
    static std::string screenSize() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return std::to_string(screen.width()) + "x" + std::to_string(screen.height());
    }

    QRect editorArea;
    QImage before;
    QRegion drawn;
};

// The consent prompt, then the prediction after typing, then the editor
// moved, then the editor in the background.
TEST_F(PanelOnTheScreen, NoPixelOfTheEditorBesideThePanelChangesWhenItShowsMovesAndHides) {
    freezeTheEditor();
    start("func f() {\n", false);
    time.advance(platform::seconds(1.2));
    ASSERT_EQ(shown(), PanelContent::authorizationPrompt);
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return manager->window()->paintedSinceShown();
    }));
    noteWhatIsDrawn();
    expectTheEditorUntouchedBesideThePanel("consent");

    model().setAutocompleteEnabled(true, file, true);
    ASSERT_TRUE(time.runUntil([&] { return manager->isAutocompleteEnabledForCurrentFile() == true; }));
    ASSERT_NO_FATAL_FAILURE(askForPrediction());
    ASSERT_TRUE(paintPanel());
    noteWhatIsDrawn();
    expectTheEditorUntouchedBesideThePanel("afterTyping");

    const QPoint was = manager->window()->geometry().bottomRight();
    xcode.setScrollViewFrame({60, 30}, {800, 600});
    xcode.moveWindow({60, 30});
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return manager->window()->geometry().bottomRight() == was - QPoint(40, 20) && !tab().isPaused();
    }));
    noteWhatIsDrawn();
    expectTheEditorUntouchedBesideThePanel("moved");

    xcode.deactivate();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return !manager->window()->isVisible();
    }));
    expectTheEditorUntouchedBesideThePanel("hidden");
}

// The window manager's frame follows the panel's shape on its own time, and
// the panel paints what a grown frame uncovers on its next turn. Both moments
// held (the window manager stopped while the box goes, the panel's events
// while the frame grows for the box come back): the box's place shows the
// editor or the box as painted, never a pixel the panel did not paint.
TEST_F(PanelOnTheScreen, NoPixelOfThePanelShowsBeforeItIsPainted) {
    struct Resume {
        ~Resume() { desktop->resumeWindowManager(); }
    } resume;
    freezeTheEditor();
    start("func f() {\n");
    showPrediction();
    const QRect box = screenRect(*view().box());
    const QPoint origin = manager->window()->geometry().topLeft();
    const QRegion boxShape = view().drawnShape().translated(origin) & box;
    const QImage painted = screenWhere([&](const QImage& image) {
        return pixelsOtherThan(image, box, QColor(before.pixel(box.center()))) > box.width() * box.height() / 2;
    });
    auto unpainted = [&](const QImage& screen, const std::string& step) {
        const auto file = testing_support::savePicture(QPixmap::fromImage(screen), label(step + "-" + screenSize()));
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                count += screen.pixel(x, y) != before.pixel(x, y) && screen.pixel(x, y) != painted.pixel(x, y);
            }
        }
        EXPECT_EQ(count, 0) << step << ": pixels of the box's place are neither the editor's nor the box's; see " << file;
    };

    ASSERT_TRUE(desktop->pauseWindowManager());
    clearPrediction();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return !manager->window()->shape().translated(origin).intersects(box);
    }));
    unpainted(testing_support::grabRootWindow(), "goneUnderAStoppedWindowManager");
    desktop->resumeWindowManager();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return !frameShapeOnScreen(manager->window()->winId()).intersects(box) || composited;
    }));

    ASSERT_TRUE(desktop->pauseWindowManager());
    caretBackAtTheEnd();
    ASSERT_NO_FATAL_FAILURE(askForPrediction());
    ASSERT_TRUE(paintPanel());
    desktop->resumeWindowManager();
    // Not a turn of the panel's events until the frame has grown.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return (boxShape - frameShapeOnScreen(manager->window()->winId())).isEmpty(); }));
    unpainted(testing_support::grabRootWindow(), "backBeforeThePanelsTurn");
}

// A compositing manager that starts or ends while the panel shows: once the
// next prediction is drawn, the editor shows beside the box, inside the
// panel's window, never the window's black.
TEST_F(PanelOnTheScreen, ThePanelFollowsACompositingManagerThatComesAndGoes) {
    struct Restore {
        ~Restore() { composited ? desktop->startCompositor() : desktop->stopCompositor(); }
    } restore;
    start("func f() {\n");
    showPrediction();
    for (bool compositor : {!composited, composited}) {
        const std::string step = compositor ? "aCompositingManagerCame" : "theCompositingManagerWent";
        SCOPED_TRACE(step);
        ASSERT_TRUE(compositor ? desktop->startCompositor() : desktop->stopCompositor());
        clearPrediction();
        caretBackAtTheEnd();
        showPrediction();
        const QRect window = manager->window()->geometry();
        const QRect box = screenRect(*view().box());
        const QRegion drawn = view().drawnShape().translated(window.topLeft());
        auto beside = [&](const QImage& image) {
            int count = 0;
            for (int y = window.top(); y <= window.bottom(); ++y) {
                for (int x = window.left(); x <= window.right(); ++x) {
                    count += !drawn.contains(QPoint(x, y)) && QColor(image.pixel(x, y)) != backdrop.plain();
                }
            }
            return count;
        };
        const QImage screen = screenWhere([&](const QImage& image) {
            return beside(image) == 0 && pixelsOtherThan(image, box, backdrop.plain()) > box.width() * box.height() / 2;
        });
        const auto file = testing_support::savePicture(QPixmap::fromImage(screen), label(step + "-" + screenSize()));
        EXPECT_EQ(beside(screen), 0) << "the panel's window shows beside the box; see " << file;
        testing_support::expectTextDrawn(screen, screenRect(hint()));
    }
}

// An editor reaching 180 px below the screen: the box rises onto the
// screen, and Tab takes what it shows.
TEST_F(PanelOnTheScreen, TheBoxStaysOnTheScreenBesideAnEditorReachingBelowIt) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    xcode.setScrollViewFrame({100, 50}, {800, static_cast<double>(screen.height() + 130)});
    start("func f() {\n");
    ASSERT_NO_FATAL_FAILURE(askForPrediction());
    ASSERT_TRUE(paintPanel());
    const QRect box(view().box()->mapToGlobal(QPoint(0, 0)), view().box()->size());
    EXPECT_TRUE(screen.contains(box)) << "the box at " << box.x() << "," << box.y() << " " << box.width() << "x"
                                      << box.height();
    testing_support::expectScreenShows(*manager->window(), {claim(hint())}, label("editorBelowTheScreen-" + screenSize()));
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);
}

}  // namespace
}  // namespace quillo::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--compositor") quillo::testing::composited = true;
        // The size of the X screen, "1366x768".
        if (argument.rfind("--screen=", 0) == 0) setenv("QUILLO_XVFB_SCREEN", argument.substr(9).c_str(), 1);
    }
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    auto desktop = testing_support::DesktopManagers::start(quillo::testing::composited);
    quillo::testing::onX = desktop != nullptr;
    quillo::testing::desktop = desktop.get();
    setenv("QT_QPA_PLATFORM", desktop ? "xcb" : "offscreen", 1);
    int status = 0;
    {
        QApplication qt(argc, argv);
        status = RUN_ALL_TESTS();
    }
    desktop.reset();
    testing_support::XvfbServer::stopShared();
    return status;
}
