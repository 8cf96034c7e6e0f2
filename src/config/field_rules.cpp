#include "config/field_rules.h"

#include "config/field_text.h"
#include "config/presets.h"

namespace korvel::config {

namespace {

using K = store::RecordKey;

}  // namespace

std::optional<std::string> number_refusal(K key, double value) {
    switch (key) {
        case K::size:
            if (!(value > 0.0)) return "inserisci una size maggiore di 0";
            return std::nullopt;
        case K::distanza:
        case K::distanza_f1:
        case K::distanza_f2:
        case K::dd_giornaliero_pct:
        case K::dd_stop_pct:
        case K::dd_totale_pct:
            if (!(value > 0.0)) return "deve essere maggiore di 0";
            return std::nullopt;
        default:
            if (value < 0.0) return "il valore non può essere negativo";
            return std::nullopt;
    }
}

std::optional<std::string> text_refusal(K key, std::string_view value) {
    const std::string t = trim(value);
    switch (key) {
        case K::prop_firm:
            if (t.empty()) return "inserisci il nome della Prop Firm";
            return std::nullopt;
        case K::simbolo_prop:
        case K::simbolo_hedge:
            if (t.empty()) return "inserisci il simbolo";
            return std::nullopt;
        case K::fase:
            if (value != FASE_1 && value != FASE_2 && value != FUNDED)
                return "fase sconosciuta (Fase 1, Fase 2 o Funded)";
            return std::nullopt;
        case K::ratio_prop:
        case K::ratio_hedge:
            if (!mirror_ratio(value)) return "scrivi due numeri con \":\", es. 1:4";
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace korvel::config
