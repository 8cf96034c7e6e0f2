/*
 * Places trader cards on a grid and sizes the main window to fit them. Each record's slot number
 * maps to a row and column, and the add tile sits one past the highest slot. Records without a
 * slot get the lowest number no other record uses. assign_missing_slots writes that number into
 * the record, while display_slots only works it out for display.
 */
#include "ui/grid.h"

#include <algorithm>
#include <set>

namespace korvel::ui {

// Negative slots fall on the first cell. With C columns, slot C+1 is row 1, column 1.
GridCell grid_cell(long long slot) {
    if (slot < 0) slot = 0;
    return {static_cast<int>(slot / GRID_COLUMNS), static_cast<int>(slot % GRID_COLUMNS)};
}

long long add_tile_slot(std::optional<long long> highest_slot) {
    return highest_slot ? *highest_slot + 1 : 0;
}

WindowRect window_rect_for_cards(std::optional<long long> highest_slot, CardSize card,
                                 ScreenSize screen) {
    // With no cards m is -1, so only the add tile is counted.
    const long long m = highest_slot.value_or(-1);
    const long long slot_count = m + 2;  // every slot up to and including the add tile
    const long long columns = std::min<long long>(slot_count, GRID_COLUMNS);
    const long long wanted_w = columns * (card.width + 24) + 80;
    const int lower = std::max(card.width + 80, 720);
    int upper = 0;
    // Example: a 1600-wide screen gives an upper bound of 1472, so any wanted width above that is
    // cut to it.
    if (screen.width >= 3000)
        upper = 2400;
    else if (screen.width >= 2000)
        upper = 2000;
    else
        upper = static_cast<int>(screen.width * 92LL / 100);
    // Cut to the upper bound first, then raise to the lower: the lower bound wins a crossing.
    const int width = std::max<int>(static_cast<int>(std::min<long long>(wanted_w, upper)), lower);
    // Rounds up, so a partly filled last row still counts as a row.
    const long long rows = (slot_count + columns - 1) / columns;
    const long long wanted_h = std::max<long long>(750, rows * (card.height + 30) + 220);
    // The height is at least 750, unless 85 % of the screen height is smaller, in which case that
    // smaller value wins.
    const int height = static_cast<int>(std::min<long long>(screen.height * 85LL / 100, wanted_h));
    WindowRect r;
    r.width = width;
    r.height = height;
    r.left = std::max(0, (screen.width - width) / 2);
    r.top = std::max(0, (screen.height - height) / 2);
    return r;
}

WindowRect initial_window_rect(ScreenSize screen) {
    WindowRect r;
    r.width = 720;
    r.height = std::min(static_cast<int>(screen.height * 85LL / 100), 1000);
    r.left = std::max(0, (screen.width - r.width) / 2);
    r.top = std::max(0, (screen.height - r.height) / 2);
    return r;
}

namespace {

std::optional<long long> slot_locked(const store::RecordPtr& t) {
    return t ? store::slot_of(store::ConfigStore::fields_locked(*t)) : std::nullopt;
}

long long lowest_unused(const std::set<long long>& used) {
    long long n = 0;
    while (used.count(n)) ++n;
    return n;
}

}  // namespace

bool assign_missing_slots(const std::vector<store::RecordPtr>& traders) {
    std::set<long long> used;
    for (const auto& t : traders)
        if (auto s = slot_locked(t)) used.insert(*s);
    bool assigned = false;
    for (const auto& t : traders) {
        // Null records are skipped. The first loop already collected every existing slot, so slots
        // already set are never changed.
        if (!t || slot_locked(t)) continue;
        // Example: with used slots {0, 2}, the first record without a slot gets 1 and the next
        // gets 3.
        const long long n = lowest_unused(used);
        used.insert(n);
        store::ConfigStore::fields_locked(*t)[store::key_name(store::RecordKey::slot)] = n;
        assigned = true;
    }
    return assigned;
}

long long lowest_free_slot(const std::vector<store::RecordPtr>& traders) {
    std::set<long long> used;
    for (const auto& t : traders)
        if (auto s = slot_locked(t)) used.insert(*s);
    return lowest_unused(used);
}

std::vector<long long> display_slots(const std::vector<store::RecordPtr>& traders) {
    std::vector<std::optional<long long>> own;
    std::set<long long> used;
    for (const auto& t : traders) {
        // Null records get a display slot too. The output matches traders index by index, and
        // nothing is written back to the records.
        own.push_back(t ? t->slot() : std::nullopt);
        if (own.back()) used.insert(*own.back());
    }
    std::vector<long long> out;
    for (const auto& s : own) {
        if (s) {
            out.push_back(*s);
            continue;
        }
        const long long n = lowest_unused(used);
        used.insert(n);
        out.push_back(n);
    }
    return out;
}

}  // namespace korvel::ui
