// quillo-extension: started by the editor, one command per invocation; run
// as an editor's external tool, it prints the text the application is
// accepting.
#include <cstring>
#include <memory>

#include "extension/accept_prediction_command.hpp"
#include "extension/replacement_tool.hpp"
#include "extension/source_editor_extension.hpp"
#include "platform/xcodekit/extension_main.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], quillo::kPrintReplacementArgument) == 0) {
        platform::xcodekit::runAsTool(quillo::fetchAcceptedText);
    }
    quillo::SourceEditorExtension extension;
    platform::xcodekit::extensionMain(
        extension, {{"AcceptPredictionCommand", [] { return std::make_shared<quillo::AcceptPredictionCommand>(); }}});
}
