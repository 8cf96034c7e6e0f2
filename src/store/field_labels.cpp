#include "store/field_labels.h"

namespace korvel::store {

std::string_view field_label(RecordKey key) {
    using K = RecordKey;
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
        case K::ratio_prop_f1:
            return "Rapporto SL:TP Fase 1";
        case K::ratio_prop_f2:
            return "Rapporto SL:TP Fase 2";
        case K::ratio_hedge_f1:
            return "Rapporto HEDGE Fase 1";
        case K::ratio_hedge_f2:
            return "Rapporto HEDGE Fase 2";
        case K::auto_ratio:
            return "Ratio automatico";
        case K::scenario_preset:
            return "Scenario";
        case K::prop_color:
            return "Colore";
        case K::broker_prop_path:
            return "Percorso MT5 PROP";
        case K::broker_hedge_path:
            return "Percorso MT5 HEDGE";
        default:
            return store::key_name(key);
    }
}

std::string field_label_of(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(RecordKey::slot); ++i) {
        const auto key = static_cast<RecordKey>(i);
        if (name == key_name(key)) return std::string(field_label(key));
    }
    return std::string(name);
}

}  // namespace korvel::store
