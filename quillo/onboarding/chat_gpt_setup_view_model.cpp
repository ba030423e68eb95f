#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"

#include <algorithm>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "shared/keychain.hpp"

namespace quillo {

namespace {

// Sent as the authorisation header, a line break would end it and what
// follows would become headers of its own.
bool holdsControlCharacter(const std::string& key) {
    return std::any_of(key.begin(), key.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

ChatGPTSetupViewModel::ChatGPTSetupViewModel(bool completed, std::optional<std::string> address)
    : FeatureSetupViewModel(completed) {
    ChatProvider current = ChatProvider::current();
    if (address) {
        current = ChatProvider::remembered(*address).value_or(ChatProvider{ChatProvider::normalizedBaseURL(*address)});
    }
    baseURL = current.baseURL;
    model = current.model;
    visionModel = current.visionModel;
    visionModelChosen_ = current.visionModel != current.model;
}

ChatProvider ChatGPTSetupViewModel::provider() const {
    ChatProvider provider;
    provider.baseURL = ChatProvider::normalizedBaseURL(baseURL.get());
    if (!model.get().empty()) provider.model = trimmedWhitespaceAndNewlines(model.get());
    provider.visionModel = provider.model;
    if (!visionModel.get().empty()) provider.visionModel = trimmedWhitespaceAndNewlines(visionModel.get());
    return provider;
}

ChatGPTSetupViewModel::Fields ChatGPTSetupViewModel::fields() const {
    ChatProvider chat = provider();
    // An empty field is a model still to be found, not the cloud's default.
    chat.model = trimmedWhitespaceAndNewlines(model.get());
    std::optional<std::string> typed;
    if (!apiKey.get().empty()) typed = trimmedWhitespaceAndNewlines(apiKey.get());
    return {chat, typed, modelsFromAddress_, visionModelChosen_, edit_};
}

bool ChatGPTSetupViewModel::submit() {
    const ChatProvider chat = provider();
    if (!apiKey.get().empty()) return submit(chat, trimmedWhitespaceAndNewlines(apiKey.get()), std::nullopt);
    if (chat.needsStoredKey()) return false;
    return submit(chat, std::nullopt, Keychain::readWaiting(chat.keyItem()).value);
}

bool ChatGPTSetupViewModel::submit(const ChatProvider& chat, const std::optional<std::string>& typedKey,
                                   const std::optional<std::string>& storedKey) {
    if (!typedKey && !storedKey && chat.needsStoredKey()) return false;
    if (typedKey && holdsControlCharacter(*typedKey)) {
        postToMain([this] { errorText = keyNotOneLineText; });
        return false;
    }
    postToMain([this] {
        isTesting = true;
        errorText = "";
    });
    const std::string key = typedKey ? *typedKey : storedKey.value_or("");
    bool saved = false;
    using Outcome = LLMNetworker::KeyTest::Outcome;
    const auto test = LLMNetworker::testApiKey(key, chat);
    const bool untested = test.outcome == Outcome::unreachable || test.outcome == Outcome::timedOut;
    // Only a key typed here is worth keeping untested; with none, a server
    // that could not be asked is a failed set-up.
    const bool keyTyped = typedKey && !typedKey->empty();
    if (test.outcome == Outcome::refused) {
        postToMain([this, chat, key, message = test.text] { errorText = testErrorText(chat, key, message); });
    } else if (untested && !keyTyped) {
        postToMain([this, reason = test.text] { errorText = reason; });
    } else if (const auto stored = typedKey ? Keychain::store(chat.keyItem(), key) : platform::keychain::errSecSuccess;
               stored == platform::keychain::errSecSuccess) {
        ChatProvider::store(chat);
        // Offline, the key is kept untested so set-up can be finished.
        if (untested) {
            postToMain([this, untested = test.text + " " + untestedText] { errorText = untested; });
        }
        postToMain([this, typed = typedKey.has_value()] {
            if (typed) hasStoredKey = true;
            completed = true;
        });
        saved = true;
    } else {
        postToMain([this, stored] {
            errorText = stored == platform::keychain::errSecNotAvailable ? noKeyringText : saveErrorText;
        });
    }
    postToMain([this] { isTesting = false; });
    return saved;
}

std::string ChatGPTSetupViewModel::testErrorText(const ChatProvider& provider, const std::string& key,
                                                 const std::string& message) {
    if (!provider.isDefaultCloud() || key.starts_with(keyPrefix)) return message;
    return std::string("Invalid API key. Enter the whole key including ") + keyPrefix + ".";
}

void ChatGPTSetupViewModel::outdateResult() {
    errorText = "";
    resultOutdated.send();
}

void ChatGPTSetupViewModel::baseURLDidChange() {
    outdateResult();
    apiKey = "";
    hasStoredKey = std::nullopt;
    availableModels = std::vector<std::string>();
    modelsFromAddress_ = true;
    checkAfterQuiet();
}

void ChatGPTSetupViewModel::modelDidChange() {
    modelsFromAddress_ = false;
    if (!visionModelChosen_) visionModel = model.get();
    checkAfterQuiet();
}

void ChatGPTSetupViewModel::visionModelDidChange() {
    const std::string vision = trimmedWhitespaceAndNewlines(visionModel.get());
    visionModelChosen_ = !vision.empty() && vision != trimmedWhitespaceAndNewlines(model.get());
    checkAfterQuiet();
}

void ChatGPTSetupViewModel::apiKeyDidChange() {
    outdateResult();
    checkAfterQuiet();
}

void ChatGPTSetupViewModel::checkAfterQuiet() {
    ++edit_;
    runAfterQuiet(testDelaySeconds, [this, now = fields()] { check(now); });
}

void ChatGPTSetupViewModel::lookUpStoredKey() {
    const std::string address = baseURL.get();
    std::weak_ptr<FeatureSetupViewModel> weak = weak_from_this();
    Keychain::read(provider().keyItem(), [this, weak, address](const Keychain::Answer& key) {
        auto held = weak.lock();
        if (!held || baseURL.get() != address) return;
        hasStoredKey = key.answered ? std::optional<bool>(key.value.has_value()) : std::nullopt;
    });
}

ChatGPTSetupViewModel::ModelList ChatGPTSetupViewModel::listModels(const ChatProvider& provider,
                                                                   const std::string& key) {
    try {
        return {OpenAIAPI(key, std::nullopt, provider.baseURL).listModels(), std::nullopt};
    } catch (const OpenAIAPI::Errors& failure) {
        // The text may quote the key: only the status is logged.
        platform::printLine("ChatGPTSetupViewModel no model list: status=%ld", failure.statusCode());
        if (failure.statusCode() != 401 && failure.statusCode() != 403) return {};
        if (failure.which() == OpenAIAPI::Errors::Case::errorResponse) return {{}, failure.text()};
        return {{}, provider.host() + " refused the key (HTTP " + std::to_string(failure.statusCode()) + ")."};
    } catch (const platform::net::URLError& failure) {
        platform::printLine("ChatGPTSetupViewModel no model list: %{public}s", platform::errorDescription(failure));
        return {{}, std::nullopt, failure.code() == platform::net::URLError::dataLengthExceedsMaximum};
    } catch (const std::exception& failure) {
        platform::printLine("ChatGPTSetupViewModel no model list: %{public}s", platform::errorDescription(failure));
        return {};
    }
}

void ChatGPTSetupViewModel::check(Fields now) {
    ChatProvider chat = now.provider;
    // A half-typed or refused address is asked nothing.
    if (auto problem = ChatProvider::addressProblem(chat.baseURL)) {
        postToMain([this, edit = now.edit, problem = *problem] {
            if (edit == edit_) errorText = problem;
        });
        return;
    }
    if (now.typedKey && holdsControlCharacter(*now.typedKey)) {
        postToMain([this, edit = now.edit] {
            if (edit == edit_) errorText = keyNotOneLineText;
        });
        return;
    }
    // The spinner shows while the server is asked, list and test alike.
    postToMain([this] { isTesting = true; });
    struct Done {
        ChatGPTSetupViewModel* model;
        ~Done() {
            model->postToMain([model = model] { model->isTesting = false; });
        }
    } done{this};
    const Keychain::Answer stored = Keychain::readWaiting(chat.keyItem());
    const std::string key = now.typedKey ? *now.typedKey : stored.value.value_or("");
    const ModelList list = listModels(chat, key);
    const auto& models = list.ids;
    // A new address starts from the models stored for it, else the first it
    // lists: never the previous server's.
    auto remembered = now.modelsFromAddress ? ChatProvider::remembered(chat.baseURL) : std::nullopt;
    if (remembered) {
        chat.model = remembered->model;
        if (!now.visionModelChosen) chat.visionModel = remembered->visionModel;
    } else {
        if (now.modelsFromAddress || chat.model.empty()) chat.model = models.empty() ? "" : models.front();
        if (!now.visionModelChosen) chat.visionModel = chat.model;
    }
    postToMain([this, edit = now.edit, stored, models, chat] {
        if (edit != edit_) return;
        hasStoredKey = stored.answered ? std::optional<bool>(stored.value.has_value()) : std::nullopt;
        availableModels = models;
        if (model.get() != chat.model) model = chat.model;
        if (!visionModelChosen_ && visionModel.get() != chat.visionModel) visionModel = chat.visionModel;
    });
    // Nothing to test without a model; a refused list, or one too long to
    // read, says why there is none.
    if (chat.model.empty()) {
        std::optional<std::string> why;
        if (list.refusal) why = testErrorText(chat, key, *list.refusal);
        if (list.tooLong) why = modelListTooLongText;
        if (why) {
            postToMain([this, edit = now.edit, text = *why] {
                if (edit == edit_) errorText = text;
            });
        }
        return;
    }
    if (submit(chat, now.typedKey, stored.value)) {
        postToMain([this, edit = now.edit] {
            if (edit == edit_) keySaved.send();
        });
    }
}

}  // namespace quillo
