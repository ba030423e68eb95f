// quillo-extension: started by the editor, one command per invocation.
#include <memory>

#include "extension/accept_prediction_command.hpp"
#include "extension/source_editor_extension.hpp"
#include "platform/xcodekit/extension_main.hpp"

int main() {
    quillo::SourceEditorExtension extension;
    platform::xcodekit::extensionMain(
        extension, {{"AcceptPredictionCommand", [] { return std::make_shared<quillo::AcceptPredictionCommand>(); }}});
}
