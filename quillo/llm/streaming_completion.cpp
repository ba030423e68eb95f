#include "quillo/llm/streaming_completion.hpp"

#include "quillo/llm/openai_api.hpp"

namespace quillo {

std::string StreamingCompletion::Status::description() const {
    switch (kind_) {
        case Kind::loading: return "loading";
        case Kind::complete: return "complete";
        case Kind::error: break;
    }
    return "error(" + localizedDescription(failure_) + ")";
}

}  // namespace quillo
