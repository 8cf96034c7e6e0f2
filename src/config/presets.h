#pragma once

// The fixed tables of the configuration panel: scenario presets and their per-phase parameters,
// the distance table of the automatic calculation and the card colour swatches; and the scenario
// box's texts computed from them. The prop-firm rules are in prop_firms.h.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/prop_firms.h"

namespace korvel::config {

// "Fase 1" and "Fase 2" are phases 1 and 2; any other phase text is the Funded phase.
enum class Phase { fase1, fase2, funded };
Phase phase_of(std::string_view fase);

inline constexpr std::string_view FASE_1 = "Fase 1";
inline constexpr std::string_view FASE_2 = "Fase 2";
inline constexpr std::string_view FUNDED = "Funded";

inline constexpr std::string_view NO_PRESET = "Nessuno (Manuale)";
inline constexpr std::string_view PRESET_50K = "50K - Pro (70/500)";
inline constexpr std::string_view PRESET_100K = "100K - Pro+ (120/1000)";

struct ScenarioPreset {
    std::string_view name;
    int size;
    int costo;
    int f1, f2, f3;
    int totale;
    std::string_view rapporto;
    std::string_view rapporto_f2;
    int display_f1, display_f2, display_f3;
    int display_totale;
};

// The preset names in menu order, "Nessuno (Manuale)" first.
const std::array<std::string_view, 3>& preset_names();
// The preset of that name; nothing for "Nessuno (Manuale)" or an unknown name.
const ScenarioPreset* find_preset(std::string_view name);
// The preset that goes with an account size: 50000 and 100000 have one, any other size none.
std::string_view preset_for_size(long long size);

// What the preset fill writes into the parameter fields.
struct PhaseParams {
    int hedge_size;
    int stop;
    int target;
    int distance;
    bool operator==(const PhaseParams&) const = default;
};
PhaseParams preset_params(const ScenarioPreset& preset, Phase phase);

// Distance of the automatic calculation for an account size (its integer part).
int auto_distance(long long size);

// Amounts to load on the hedge account per phase without a preset, from the challenge cost.
struct ManualAmounts {
    double hedge_f1;
    double hedge_f2;
    double hedge_fd;
};
ManualAmounts manual_amounts(double costo);

// The texts and colours of the scenario box.
struct ScenarioBox {
    std::string heading;  // "— FASE 1 (Rapporto: 70/500) —"
    std::string title;    // "DA CARICARE SU CONTO HEDGE" and, with a preset, the total
    std::string amount;   // "€ 1,300.00"
    std::string colour;   // heading, amount and border
};
// With a preset: its amounts. Without one: the manual amounts for `costo`, or nothing when
// there is no cost to compute from.
std::optional<ScenarioBox> scenario_box(Phase phase, const ScenarioPreset* preset,
                                        std::optional<double> costo);

// The card colour swatches, in display order.
struct Swatch {
    std::string_view name;
    std::string_view colour;
};
const std::array<Swatch, 6>& prop_colours();
inline constexpr std::string_view DEFAULT_CARD_COLOUR = "#1A3A6B";

}  // namespace korvel::config
