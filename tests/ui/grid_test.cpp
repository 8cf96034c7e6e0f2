/*
 * Pins down the grid helpers: how a slot number maps to a cell in rows of three, where the add
 * tile goes, how large the main window is and where it sits for the slots in use and the screen,
 * and how trader records without a slot get one. The window sizes are checked in a parameterised
 * suite, with each case naming its own test. SlotAssignment builds store records from JSON, each
 * with its own id and an optional slot, all sharing one mutex.
 */
#include "ui/grid.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "store/config_store.h"

namespace korvel::ui {
namespace {

TEST(GridCell, SlotsFillRowsOfThree) {
    struct Case {
        long long slot;
        GridCell cell;
    };
    // Slot 5 sits in row 1, column 2, and slot 6 starts row 2; a negative slot such as -4 falls
    // back to the first cell.
    const Case cases[] = {{0, {0, 0}}, {1, {0, 1}}, {2, {0, 2}}, {3, {1, 0}},
                          {5, {1, 2}}, {6, {2, 0}}, {-4, {0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(grid_cell(c.slot), c.cell);
    }
}

TEST(GridCell, AddTileSitsAboveTheHighestSlot) {
    // With no cards the add tile takes slot 0; otherwise it takes the slot after the highest, so
    // highest 5 puts it at 6, which is row 2, column 0.
    EXPECT_EQ(add_tile_slot(std::nullopt), 0);
    EXPECT_EQ(add_tile_slot(0), 1);
    EXPECT_EQ(add_tile_slot(5), 6);
    EXPECT_EQ(grid_cell(add_tile_slot(5)), (GridCell{2, 0}));
}

struct SizeCase {
    const char* name;
    std::optional<long long> highest_slot;
    CardSize card;
    ScreenSize screen;
    WindowRect expected;
};

class WindowSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSize, FollowsTheSlotsInUse) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(window_rect_for_cards(c.highest_slot, c.card, c.screen), c.expected);
}

constexpr CardSize MID{425, 615};
constexpr CardSize SMALL{370, 580};
constexpr CardSize LARGE{450, 650};

// Width is columns × (card width + 24) + 80, e.g. 3 × 449 + 80 = 1427. It is held between 720 and
// 92 % of the screen's width, and the height is capped at 85 % of the screen's height.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSize,
    ::testing::Values(
        // Slots 0, 1, 5: seven slots, three columns, three rows; the height stops at 85 %.
        SizeCase{"slots_0_1_5", 5, MID, {1920, 1080}, {246, 81, 3 * (425 + 24) + 80, 918}},
        // One card at slot 0: two columns.
        SizeCase{"one_card",
                 0,
                 MID,
                 {1920, 1080},
                 {(1920 - 978) / 2, (1080 - 865) / 2, 2 * (425 + 24) + 80, 865}},
        SizeCase{
            "one_small_card", 0, SMALL, {1366, 768}, {(1366 - 868) / 2, (768 - 652) / 2, 868, 652}},
        // No card at all: the add tile alone, one column, never narrower than 720.
        SizeCase{"no_cards",
                 std::nullopt,
                 MID,
                 {1920, 1080},
                 {(1920 - 720) / 2, (1080 - 865) / 2, 720, 865}},
        // Three columns of cards stay below the caps of wide screens; narrower screens cut at 92 %.
        SizeCase{"wide_screen",
                 8,
                 MID,
                 {2560, 1440},
                 {(2560 - 1427) / 2, (1440 - 1224) / 2, 1427, 1224}},
        SizeCase{"large_cards",
                 8,
                 LARGE,
                 {3840, 2160},
                 {(3840 - 1502) / 2, (2160 - 1836) / 2, 1502, 1836}},
        SizeCase{"cap_92_percent",
                 2,
                 MID,
                 {1280, 1024},
                 {(1280 - 1177) / 2, (1024 - 870) / 2, 1177, 870}},
        // A screen too narrow for the upper bound: the lower bound wins.
        SizeCase{"lower_bound_wins", 2, MID, {700, 900}, {0, (900 - 765) / 2, 720, 765}},
        // Few rows: at least 750 high.
        SizeCase{"min_height",
                 0,
                 {370, 400},
                 {1920, 1080},
                 {(1920 - 868) / 2, (1080 - 750) / 2, 868, 750}}),
    [](const ::testing::TestParamInfo<SizeCase>& c) { return std::string(c.param.name); });

TEST(InitialWindow, Is720WideAndAtMost1000High) {
    // The width is always 720 and centred, and the height is 85 % of the screen up to 1000. A
    // 1600-high screen gives 1360, cut to 1000 with y 300; a 640-wide screen would give x -40,
    // clamped to 0.
    EXPECT_EQ(initial_window_rect({1920, 1080}), (WindowRect{600, (1080 - 918) / 2, 720, 918}));
    EXPECT_EQ(initial_window_rect({2560, 1600}), (WindowRect{920, 300, 720, 1000}));
    EXPECT_EQ(initial_window_rect({640, 480}), (WindowRect{0, (480 - 408) / 2, 720, 408}));
}

class SlotAssignment : public ::testing::Test {
  protected:
    // Builds a record with a fresh id of the form "t_N"; the slot key is written only when a slot
    // is given.
    store::RecordPtr record(std::optional<long long> slot) {
        Json j = Json::object();
        j["id"] = "t_" + std::to_string(next_++);
        if (slot) j["slot"] = *slot;
        return std::make_shared<store::TraderRecord>(j, lock_);
    }
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    int next_ = 0;
};

TEST_F(SlotAssignment, FillsHolesInListOrder) {
    const std::vector<store::RecordPtr> traders = {record(std::nullopt), record(0),
                                                   record(std::nullopt), record(2)};
    // The taken slots are 0 and 2, so the unslotted records get 1 and 3 in list order. The call
    // returns true when it assigned something and false on a second pass with nothing left to
    // fill.
    EXPECT_TRUE(assign_missing_slots(traders));
    EXPECT_EQ(traders[0]->slot(), 1);
    EXPECT_EQ(traders[2]->slot(), 3);
    EXPECT_FALSE(assign_missing_slots(traders));
}

TEST_F(SlotAssignment, NewRecordTakesTheLowestFreeSlot) {
    EXPECT_EQ(lowest_free_slot({}), 0);
    EXPECT_EQ(lowest_free_slot({record(0), record(1), record(5)}), 2);
    // A record without a slot occupies none, so with only slot 1 taken the lowest free slot is 0.
    EXPECT_EQ(lowest_free_slot({record(1), record(std::nullopt)}), 0);
}

}  // namespace
}  // namespace korvel::ui
