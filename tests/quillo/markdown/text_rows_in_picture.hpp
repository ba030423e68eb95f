#pragma once
// Answer text paints its own document, which the picture routine cannot find
// by itself: each visible row of it is claimed with the text it shows.
#include <QCoreApplication>
#include <QFontInfo>
#include <vector>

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
    return rows;
}

}  // namespace testing_support
