#pragma once
// extension: quillo-extension, the editor extension program that applies a
// prediction to the editor's buffer.
//
// The extension object: once the host has loaded the program it records in
// the shared preferences that the extension is installed, and makes a test
// call that also gets the service started.
#include "platform/xcodekit/source_editor.hpp"

namespace quillo {

class SourceEditorExtension : public platform::xcodekit::SourceEditorExtension {
public:
    void extensionDidFinishLaunching() override;
};

}  // namespace quillo
