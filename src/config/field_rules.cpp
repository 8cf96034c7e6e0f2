#include "config/field_rules.h"

#include "config/field_text.h"
#include "config/presets.h"

namespace korvel::config {

namespace {

using K = store::RecordKey;

}  // namespace

std::string_view field_label(K key) {
    switch (key) {
        case K::prop_firm:
            return "Nome Prop Firm";
        case K::size:
            return "Size Conto PROP ($)";
        case K::size_hedge:
            return "Size HEDGE (€)";
        case K::stop_prop:
            return "Stop Loss PROP ($)";
        case K::target_hedge:
            return "Target HEDGE (€)";
        case K::simbolo_prop:
            return "Simbolo PROP";
        case K::simbolo_hedge:
            return "Simbolo HEDGE";
        case K::distanza:
            return "Distanza punti";
        case K::distanza_f1:
            return "Distanza Fase 1 memorizzata";
        case K::distanza_f2:
            return "Distanza Fase 2 memorizzata";
        case K::fase:
            return "Fase";
        case K::costo_prop:
            return "Costo Prop (€)";
        case K::perdita_hedge_f1:
            return "Perdita Hedge Fase 1 (€)";
        case K::perdita_hedge_f2:
            return "Perdita Hedge Fase 2 (€)";
        case K::dd_giornaliero_pct:
            return "DD Giornaliero (%)";
        case K::dd_stop_pct:
            return "DD STOP Auto (%)";
        case K::dd_totale_pct:
            return "DD Massimo (%)";
        case K::target_pct:
            return "Target Profitto (%)";
        case K::ratio_prop:
            return "Rapporto SL:TP";
        case K::ratio_hedge:
            return "Rapporto HEDGE";
        default:
            return store::key_name(key);
    }
}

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
