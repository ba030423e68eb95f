#pragma once
// The views' colours, one palette for the whole application: each colour
// that differs by appearance is named here by the part it plays, with its
// light and its dark value, and views ask for it by that name. Fixed
// colours (accents, glows) stay with the view that draws them.
#include <QColor>
#include <QString>

#include "platform/ui/appearance.hpp"
#include "shared/config.hpp"

namespace quillo {

enum class ViewColor {
    // Text, each readable (4.5:1) on the backgrounds it stands on.
    primaryText,         // titles, tab titles, the composer's text
    secondaryText,       // captions, footers, quotes, list numbers, placeholders
    panelSecondaryText,  // the completion panel's line numbers and notes
    setupText,           // the set-up pages' body text
    setupRowText,        // the features list's rows
    userName,            // the sender of a message of one's own
    assistantName,       // the assistant's name over its answers
    interruptionText,    // why an answer stopped
    link,
    tooltipText,         // the chat's bar's tool tips, on their grey
    // The kinds of an aside: bar, caption and symbol.
    asideYellow,
    asideOrange,
    asideRed,
    asideBlue,
    asidePurple,
    asideGray,
    asideGreen,
    // Fills and lines.
    codeBox,             // behind a code block
    plainCode,           // code the theme does not colour
    codeIcon,            // the code block's copy button, reading on the box
    inlineCodeFill,
    divider,             // a thematic break
    messageBubble,       // behind an answer's body
    selectedTab,         // a chosen tab or a context chip
    hoveredTab,
    windowTint,          // over the chat window's background
    coverVeil,           // the key cover over the chat
    coverButton,         // the key cover's button: fill,
    coverButtonText,     //   text
    coverButtonBorder,   //   and border
    escKey,              // the "esc" key cap beside the last context chip
    escKeyText,
    keyCap,              // the completion panel's key caps
    keyCapText,
    homeBackground,
    homeCardBorder,      // the welcome page's box
    setupCard,
    hoveredRow,          // the features list's row under the pointer
    plateButton,         // a set-up button of the contrasting kind: fill
    plateButtonText,     //   and text
    setupButtonText,     // the text of the set-up's grey buttons
};

// The colour of the role in the appearance.
QColor viewColor(ViewColor role, bool dark);
// The colour of the role in the current appearance.
QColor viewColor(ViewColor role);
// A colour rule (platform::ui::setColorRule) for the role.
platform::ui::ColorRule colorRule(ViewColor role);
// The colour as a style sheet writes it, alpha included.
QString cssColor(const QColor& color);

QColor qtColor(const Config::Color& color);
// The light or dark value of an asset colour, by the current appearance.
QColor qtColor(const Config::AssetColor& color);
// Whether the current appearance is dark.
bool isDark();

}  // namespace quillo
