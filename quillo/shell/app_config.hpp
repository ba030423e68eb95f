#pragma once
// Sizes the application hands to its windows.
#include <QSize>

#include "platform/core/reactive.hpp"

namespace quillo {

class AppConfig : public platform::ObservableObject {
public:
    // A chat window without a saved frame.
    QSize defaultWindowSize{415, 700};
    double editorImageMaxHeight = 140;
};

}  // namespace quillo
