#pragma once

// Where cards sit and how big the main window is: plain arithmetic on slots, card size and
// screen size, kept apart from the widgets so it can be checked case by case.
#include <optional>
#include <vector>

#include "core/layout.h"
#include "store/config_store.h"

namespace korvel::ui {

inline constexpr int GRID_COLUMNS = 3;

struct GridCell {
    int row = 0;
    int column = 0;
    bool operator==(const GridCell&) const = default;
};

// Row slot / 3, column slot % 3; a negative slot counts as 0.
GridCell grid_cell(long long slot);

// The add tile sits one above the highest slot in use, slot 0 when none is.
long long add_tile_slot(std::optional<long long> highest_slot);

struct ScreenSize {
    int width = 0;
    int height = 0;
};

struct WindowRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// The window for the cards in use: enough columns (at most three) and rows for every slot up to
// the add tile, within the screen's bounds, centred.
WindowRect window_rect_for_cards(std::optional<long long> highest_slot, CardSize card,
                                 ScreenSize screen);

// The window before any card is placed: 720 wide, 85 % of the screen high (at most 1000), centred.
WindowRect initial_window_rect(ScreenSize screen);

// Gives each record without a usable slot (store::slot_of), in list order, the lowest free whole
// number >= 0. Returns true when any slot was given (the list must then be saved). Reads and
// writes the fields directly: run it inside a ConfigStore::update_traders change.
bool assign_missing_slots(const std::vector<store::RecordPtr>& traders);

// The lowest whole number >= 0 that no record uses as its slot. Inside update_traders too.
long long lowest_free_slot(const std::vector<store::RecordPtr>& traders);

// Where each record is drawn: its own slot, or for one without a usable slot (its save failed)
// the lowest slot free at that point, so no two cards share a cell. Same order as `traders`.
std::vector<long long> display_slots(const std::vector<store::RecordPtr>& traders);

}  // namespace korvel::ui
