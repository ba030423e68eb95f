#include "quillo/markdown/accessible_text.hpp"

#include <QAccessibleWidget>
#include <QRect>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <map>
#include <string>

namespace quillo {

namespace {

std::map<std::string, AccessibleTextSource>& sources() {
    static std::map<std::string, AccessibleTextSource> registered;
    return registered;
}

class AccessibleText : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    AccessibleText(QWidget* widget, const AccessibleTextSource& source)
        : QAccessibleWidget(widget, QAccessible::StaticText), source_(source) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return shown();
        return QAccessibleWidget::text(kind);
    }

    // Read only: no caret, nothing selected from outside.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void scrollToSubstring(int, int) override {}

    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return shown().size(); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const QString all = shown();
        std::tie(*start, *end) = around(all, std::clamp(offset, 0, int(all.size())), type);
        return all.mid(*start, *end - *start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const QString all = shown();
        const auto [from, to] = around(all, std::clamp(offset, 0, int(all.size())), type);
        if (from == 0) {
            *start = *end = 0;
            return {};
        }
        std::tie(*start, *end) = around(all, from - 1, type);
        return all.mid(*start, *end - *start);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const QString all = shown();
        const auto [from, to] = around(all, std::clamp(offset, 0, int(all.size())), type);
        if (to >= all.size()) {
            *start = *end = all.size();
            return {};
        }
        std::tie(*start, *end) = around(all, to, type);
        return all.mid(*start, *end - *start);
    }

    QRect characterRect(int offset) const override {
        if (!source_.characterRect) return {};
        const QRect local = source_.characterRect(*widget(), offset);
        return local.isEmpty() ? local : local.translated(widget()->mapToGlobal(QPoint()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return source_.offsetAt ? source_.offsetAt(*widget(), widget()->mapFromGlobal(point)) : -1;
    }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    QString shown() const { return source_.text(*widget()); }

    // The piece of the text around the offset: a character, word, sentence,
    // line or all of it.
    static std::pair<int, int> around(const QString& all, int offset, QAccessible::TextBoundaryType type) {
        if (type == QAccessible::NoBoundary || all.isEmpty()) return {0, all.size()};
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
            const int from = offset == 0 ? 0 : all.lastIndexOf('\n', offset - 1) + 1;
            const int next = all.indexOf('\n', offset);
            return {from, next < 0 ? all.size() : next + 1};
        }
        const auto kind = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                          : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                              : QTextBoundaryFinder::Sentence;
        QTextBoundaryFinder finder(kind, all);
        finder.setPosition(std::min(offset, int(all.size()) - 1) + 1);
        const int from = finder.toPreviousBoundary();
        finder.setPosition(from);
        const int to = finder.toNextBoundary();
        return {std::max(0, from), to < 0 ? int(all.size()) : to};
    }

    const AccessibleTextSource& source_;
};

QAccessibleInterface* makeAccessibleText(const QString& className, QObject* object) {
    auto found = sources().find(className.toStdString());
    if (found == sources().end() || !object || !object->isWidgetType()) return nullptr;
    return new AccessibleText(static_cast<QWidget*>(object), found->second);
}

}  // namespace

void registerAccessibleText(const char* className, AccessibleTextSource source) {
    if (sources().empty()) QAccessible::installFactory(makeAccessibleText);
    sources().emplace(className, std::move(source));
}

}  // namespace quillo
