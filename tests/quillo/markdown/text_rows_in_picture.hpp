#pragma once
// Answer text paints its own document, which the picture routine cannot find
// by itself: each visible row of it is claimed with the text it shows.
#include <QCoreApplication>
#include <QFontInfo>
#include <algorithm>
#include <vector>

#include "quillo/markdown/code_lines_view.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "tests/support/widgets/pictures.hpp"

namespace testing_support {

inline std::vector<Text> textRowsIn(QWidget& picture) {
    if (!picture.isVisible()) picture.show();
    QCoreApplication::processEvents();  // rows take their places
    std::vector<Text> rows;
    for (auto* row : picture.findChildren<quillo::TextDocumentView*>()) {
        Text text = claim(*row, &picture);
        text.text = row->document().toPlainText();
        text.pixelSize = QFontInfo(row->document().defaultFont()).pixelSize();
        if (!text.rect.isEmpty() && !text.text.trimmed().isEmpty()) rows.push_back(text);
    }
    // Long code: each line in view.
    for (auto* lines : picture.findChildren<quillo::CodeLinesView*>()) {
        const Text whole = claim(*lines, &picture);
        if (whole.rect.isEmpty()) continue;
        const QPoint origin = lines->mapTo(&picture, QPoint(0, 0));
        const int first = std::max(0, (whole.rect.top() - origin.y()) / lines->lineHeight());
        const int last = std::min(lines->lineCount() - 1, (whole.rect.bottom() - origin.y()) / lines->lineHeight());
        for (int line = first; line <= last; ++line) {
            Text text;
            text.text = lines->shownLine(line);
            text.rect = QRect(origin.x(), origin.y() + line * lines->lineHeight(), lines->width(), lines->lineHeight())
                            .intersected(whole.rect);
            text.pixelSize = quillo::kCodeFontPixelSize;
            if (!text.rect.isEmpty() && !text.text.trimmed().isEmpty()) rows.push_back(text);
        }
    }
    return rows;
}

}  // namespace testing_support
