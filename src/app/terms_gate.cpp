#include "app/terms_gate.h"

#include <QString>

#include "ui/terms_window.h"

namespace korvel::app {

TermsOutcome run_terms_gate(Settings& settings, const std::function<void()>& allow_sleep) {
    if (settings.terms_accepted()) return TermsOutcome::accepted;
    ui::TermsWindow terms(QString::fromStdString(settings.support_email()));
    terms.exec();
    if (!terms.accepted_terms()) {
        if (allow_sleep) allow_sleep();
        return TermsOutcome::refused;
    }
    settings.set_terms_accepted();
    return TermsOutcome::accepted;
}

}  // namespace korvel::app
