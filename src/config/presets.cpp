#include "config/presets.h"

#include <fmt/format.h>

#include <cmath>

#include "core/numfmt.h"
#include "core/palette.h"

namespace korvel::config {

namespace {

constexpr ScenarioPreset PRESETS[] = {
    {PRESET_50K, 50000, 300, 700, 1400, 2050, 4450, "70/500", "400/1700", 800, 800, 2400, 4300},
    {PRESET_100K, 100000, 500, 1200, 2400, 3250, 7350, "120/1000", "800/3500", 1300, 1300, 3300,
     6400},
};

constexpr std::array<Swatch, 6> SWATCHES = {{
    {"FTMO", "#1A6B3A"},
    {"Prop Number One", "#1A3A6B"},
    {"MyForexFunds", "#6B1A1A"},
    {"The5ers", "#4A1A6B"},
    {"FundedNext", "#6B4A1A"},
    {"Altro", "#1A4A4A"},
}};

double round2(double x) {
    return num::round_to(x, 2);
}

}  // namespace

Phase phase_of(std::string_view fase) {
    if (fase == FASE_1) return Phase::fase1;
    if (fase == FASE_2) return Phase::fase2;
    return Phase::funded;
}

const std::array<std::string_view, 3>& preset_names() {
    static constexpr std::array<std::string_view, 3> names = {NO_PRESET, PRESET_50K, PRESET_100K};
    return names;
}

const ScenarioPreset* find_preset(std::string_view name) {
    for (const auto& p : PRESETS)
        if (p.name == name) return &p;
    return nullptr;
}

std::string_view preset_for_size(long long size) {
    if (size == 50000) return PRESET_50K;
    if (size == 100000) return PRESET_100K;
    return NO_PRESET;
}

PhaseParams preset_params(const ScenarioPreset& preset, Phase phase) {
    const bool small = preset.size == 50000;
    switch (phase) {
        case Phase::fase1:
            return small ? PhaseParams{preset.f1, 2000, 280, 2000}
                         : PhaseParams{preset.f1, 4000, 480, 2000};
        case Phase::fase2:
            return small ? PhaseParams{preset.f2, 1700, 400, 2000}
                         : PhaseParams{preset.f2, 3500, 800, 2000};
        case Phase::funded:
            return small ? PhaseParams{preset.f3, 1000, 150, 1200}
                         : PhaseParams{preset.f3, 2000, 250, 1200};
    }
    return {};
}

int auto_distance(long long size) {
    return size == 5000 || size == 10000 ? 1200 : 1000;
}

ManualAmounts manual_amounts(double costo) {
    ManualAmounts m{};
    m.hedge_f1 = round2(costo * 2.1);
    m.hedge_f2 = round2((costo + m.hedge_f1) * 1.4 / 2);
    m.hedge_fd = round2((costo + m.hedge_f1 + m.hedge_f2) * 1.3);
    return m;
}

std::optional<ScenarioBox> scenario_box(Phase phase, const ScenarioPreset* preset,
                                        std::optional<double> costo) {
    double amount = 0.0;
    std::optional<std::string> ratio;
    std::string suffix;
    if (preset) {
        switch (phase) {
            case Phase::fase1:
                amount = preset->display_f1;
                ratio = std::string(preset->rapporto);
                break;
            case Phase::fase2:
                amount = preset->display_f2;
                ratio = std::string(preset->rapporto_f2);
                break;
            case Phase::funded: {
                amount = preset->display_f3;
                // Hedge target of the Funded phase per 500 (50K) or 1000 (100K) of stop.
                const double target = std::nearbyint(preset->f3 * 0.1);
                ratio = num::fixed(target, 0) + "/" + (preset->size == 50000 ? "500" : "1000");
                break;
            }
        }
        suffix = "\n(Investimento Totale: " + fmt::format("{}", preset->display_totale) + "€)";
    } else {
        if (!costo) return std::nullopt;
        const ManualAmounts m = manual_amounts(*costo);
        const double hedge = phase == Phase::fase1   ? m.hedge_f1
                             : phase == Phase::fase2 ? m.hedge_f2
                                                     : m.hedge_fd;
        amount = hedge + 100;
    }
    ScenarioBox box;
    std::string name;
    switch (phase) {
        case Phase::fase1:
            name = "FASE 1";
            box.colour = std::string(palette::GOLD);
            break;
        case Phase::fase2:
            name = "FASE 2";
            box.colour = std::string(palette::BLUE);
            break;
        case Phase::funded:
            name = "FUNDED (FASE 3)";
            box.colour = std::string(palette::GREEN);
            break;
    }
    box.heading = ratio ? "— " + name + " (Rapporto: " + *ratio + ") —" : "— " + name + " —";
    box.title = "DA CARICARE SU CONTO HEDGE" + suffix;
    box.amount = "€ " + num::grouped(amount, 2);
    return box;
}

const std::array<Swatch, 6>& prop_colours() {
    return SWATCHES;
}

}  // namespace korvel::config
