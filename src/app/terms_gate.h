#pragma once

// The terms gate of start-up: the terms window until the terms have been accepted once.
#include <functional>

#include "core/settings.h"

namespace korvel::app {

enum class TermsOutcome { accepted, refused };

// Shows the terms window modally unless `settings` already holds the acceptance, and stores it
// when the operator accepts. A refusal (its button or closing the window) stores nothing and
// withdraws the sleep request through `allow_sleep`; the caller then ends the process with 0.
TermsOutcome run_terms_gate(Settings& settings, const std::function<void()>& allow_sleep);

}  // namespace korvel::app
