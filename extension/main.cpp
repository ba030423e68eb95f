// quillo-extension: started by the editor, one command per invocation; run
// as an editor's external tool, it prints the text the application is
// accepting.
#include <memory>
#include <string>

#include "extension/accept_prediction_command.hpp"
#include "extension/replacement_tool.hpp"
#include "extension/source_editor_extension.hpp"
#include "platform/xcodekit/extension_main.hpp"
#include "shared/command_line.hpp"

// Installed, the manifest is in <prefix>/share/quillo/.
constexpr const char* kDataFolder = "quillo";

int main(int argc, char** argv) {
    const quillo::command_line::Program program{
        "quillo-extension",
        "Quillo's editor extension: reads editor commands as JSON lines on standard input and answers each.",
        {{quillo::kPrintReplacementArgument, "", "print the completion Quillo is accepting (an editor's external tool)"}},
        {}};
    if (auto status = quillo::command_line::answer(program, argc, argv)) return *status;
    if (argc == 2 && argv[1] == std::string(quillo::kPrintReplacementArgument)) {
        platform::xcodekit::runAsTool(kDataFolder, quillo::fetchAcceptedText);
    }
    quillo::SourceEditorExtension extension;
    platform::xcodekit::extensionMain(
        kDataFolder, extension, {{"AcceptPredictionCommand", [] { return std::make_shared<quillo::AcceptPredictionCommand>(); }}});
}
