#include "quillo/markdown/qt_text.hpp"

#include <QApplication>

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

QTextCharFormat toTextCharFormat(const TextAttributes& attributes, bool darkMode) {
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
        std::string tip = LinkPolicy::showingBidiControls(*attributes.link);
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

}  // namespace quillo
