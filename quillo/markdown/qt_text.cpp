#include "quillo/markdown/qt_text.hpp"

#include <QApplication>
#include <unordered_map>

#include "quillo/markdown/hasher.hpp"
#include "quillo/markdown/link_policy.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

QFont toQFont(const Font& font) {
    QFont out = QApplication::font();
    if (!font.family.empty()) {
        out.setFamily(QString::fromStdString(font.family));
        out.setStyleHint(QFont::Monospace);
    }
    out.setPixelSize(int(font.pixelSize + 0.5));
    out.setBold(font.isBold);
    out.setItalic(font.isItalic);
    return out;
}

QColor toQColor(const Color& color, bool darkMode) {
    if (color.role == Color::Role::secondaryLabel) return viewColor(ViewColor::secondaryText, darkMode);
    QColor out(color.red, color.green, color.blue);
    out.setAlphaF(color.opacity);
    return out;
}

QString plainToolTip(const std::string& text) {
    // Rich text whose only content is the escaped text: Qt never guesses.
    return "<p style='white-space:pre-wrap'>" + QString::fromStdString(text).toHtmlEscaped() + "</p>";
}

bool hasAppearanceColours(const AttributedString& text) {
    auto follows = [](const std::optional<Color>& color) { return color && color->role != Color::Role::rgb; };
    for (const auto& run : text.runs()) {
        const auto& a = run.attributes;
        if ((a.link && !a.foregroundColor) || follows(a.foregroundColor) || follows(a.backgroundColor)) return true;
    }
    return false;
}

namespace {

QTextCharFormat makeTextCharFormat(const TextAttributes& attributes, bool darkMode);

}  // namespace

// Formats are shared between the runs of equal attributes: a long answer's
// thousands of runs mostly take a few, and a format with a font is large.
QTextCharFormat toTextCharFormat(const TextAttributes& attributes, bool darkMode) {
    struct Known {
        TextAttributes attributes;
        bool darkMode;
        QTextCharFormat format;
    };
    constexpr size_t kKept = 256;
    thread_local std::unordered_map<uint64_t, Known> known;
    // Fonts start from the application's.
    thread_local QFont applicationFont;
    if (QApplication::font() != applicationFont) {
        known.clear();
        applicationFont = QApplication::font();
    }
    Hasher hasher;
    attributes.hash(hasher);
    hasher.combine(uint64_t(darkMode));
    const uint64_t key = hasher.finalize();
    if (auto found = known.find(key);
        found != known.end() && found->second.darkMode == darkMode && found->second.attributes == attributes)
        return found->second.format;
    QTextCharFormat format = makeTextCharFormat(attributes, darkMode);
    if (known.size() >= kKept) known.clear();
    known[key] = {attributes, darkMode, format};
    return format;
}

namespace {

QTextCharFormat makeTextCharFormat(const TextAttributes& attributes, bool darkMode) {
    QTextCharFormat format;
    if (attributes.font) format.setFont(toQFont(*attributes.font), QTextCharFormat::FontPropertiesAll);
    if (attributes.baseline == TextAttributes::Baseline::subscript)
        format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    else if (attributes.baseline == TextAttributes::Baseline::superscript)
        format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (attributes.strikethrough) format.setFontStrikeOut(true);
    if (attributes.foregroundColor) format.setForeground(toQColor(*attributes.foregroundColor, darkMode));
    if (attributes.backgroundColor) format.setBackground(toQColor(*attributes.backgroundColor, darkMode));
    if (attributes.link) {
        // The tooltip shows where the link goes; a title can only follow.
        std::string tip = LinkPolicy::showingBidiControls(LinkPolicy::showingLookAlikeHost(*attributes.link));
        if (attributes.alternateDescription)
            tip += "\n" + LinkPolicy::showingBidiControls(*attributes.alternateDescription);
        format.setToolTip(plainToolTip(tip));
        if (LinkPolicy::mayOpen(*attributes.link)) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(*attributes.link));
            format.setFontUnderline(true);
            if (!attributes.foregroundColor)
                format.setForeground(viewColor(ViewColor::link, darkMode));
        }
    }
    return format;
}

}  // namespace

}  // namespace quillo
