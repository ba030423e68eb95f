#include "quillo/autocomplete/panel_state.hpp"

namespace quillo {

PanelInputs PanelInputs::of(const AutocompletePanelViewModel& viewModel) {
    PanelInputs inputs;
    inputs.forceHide = viewModel.forceHide.get();
    inputs.isAutocompleteEnabledForCurrentFile = viewModel.isAutocompleteEnabledForCurrentFile.get();
    inputs.hasActiveFile = viewModel.activeFileURL.get().has_value();
    inputs.titleNamesNoFolder = viewModel.titleNamesNoFolder.get();
    inputs.haveApiKey = viewModel.haveApiKey.get();
    inputs.extensionMenuButtonStatus = viewModel.extensionMenuButtonStatus.get();
    inputs.hasLines = viewModel.lines.read([](const auto& lines) { return !lines.empty(); });
    inputs.hasErrorText = !viewModel.errorText.get().empty();
    inputs.showCompletionDelayedMessage = viewModel.showCompletionDelayedMessage.get();
    return inputs;
}

PanelState choosePanelState(const PanelInputs& in) {
    const std::string p = "AutocompletePanelView ";
    if (in.forceHide) return {1, PanelContent::nothing, {p + "forceHide"}};
    if (!in.isAutocompleteEnabledForCurrentFile) {
        const auto content = in.hasActiveFile       ? PanelContent::authorizationPrompt
                             : in.titleNamesNoFolder ? PanelContent::showPathMessage
                                                     : PanelContent::nothing;
        return {2, content, {p + "m"}};
    }
    if (!*in.isAutocompleteEnabledForCurrentFile) return {3, PanelContent::nothing, {p + "b", p + "l"}};
    if (!in.haveApiKey) return {4, PanelContent::setupPrompt, {p + "b", p + "b"}};
    if (in.extensionMenuButtonStatus == ExtensionMenuButtonStatus::disabled) {
        return {5, PanelContent::relaunchXcodeMessage, {p + "b", p + "d"}};
    }
    if (in.extensionMenuButtonStatus == ExtensionMenuButtonStatus::extensionNotInstalled) {
        return {6, PanelContent::extensionNotEnabledMessage, {p + "b", p + "e"}};
    }
    if (in.hasLines) return {7, PanelContent::predictionLines, {p + "b", p + "g"}};
    if (in.hasErrorText) return {8, PanelContent::errorNotice, {p + "b", p + "i"}};
    if (in.showCompletionDelayedMessage) return {9, PanelContent::delayedNotice, {p + "b", p + "j"}};
    return {10, PanelContent::nothing, {p + "b", p + "k"}};
}

}  // namespace quillo
