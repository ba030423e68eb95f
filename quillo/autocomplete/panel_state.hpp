#pragma once
// What the prediction panel shows, chosen from the view model by the first
// condition that holds, and the diagnostic lines printed on the way. A pure
// function, so the table is tested without widgets.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillo/autocomplete/autocomplete_panel_view_model.hpp"

namespace quillo {

enum class PanelContent {
    nothing,
    authorizationPrompt,
    setupPrompt,
    relaunchXcodeMessage,
    extensionNotEnabledMessage,
    showPathMessage,
    predictionLines,
    errorNotice,
    delayedNotice,
};

struct PanelInputs {
    bool forceHide = false;
    std::optional<bool> isAutocompleteEnabledForCurrentFile;
    bool hasActiveFile = false;
    bool titleNamesNoFolder = false;
    bool haveApiKey = false;
    ExtensionMenuButtonStatus extensionMenuButtonStatus = ExtensionMenuButtonStatus::waiting;
    bool hasLines = false;
    bool hasErrorText = false;
    bool showCompletionDelayedMessage = false;

    static PanelInputs of(const AutocompletePanelViewModel& viewModel);
};

struct PanelState {
    int row = 0;  // 1 to 10
    PanelContent content = PanelContent::nothing;
    std::vector<std::string> printed;
};

PanelState choosePanelState(const PanelInputs& inputs);

}  // namespace quillo
