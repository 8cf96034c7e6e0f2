// The wmic listing the Windows sweep reads, on recorded output. (Wine's wmic cannot run the
// sweep's query at all, so the parsing is checked here on every system.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

using namespace korvel::platform;

namespace {

// ASCII text as UTF-16LE bytes, with or without the byte-order mark.
std::string utf16le(const std::string& ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(Sweep, WmicListingParsing) {
    const std::string listing =
        "\r\n\r\nProcessId=1234\r\n\r\nPROCESSID=77\r\nprocessid=abc\r\n"
        "ProcessId=\r\nName=korvel.exe\r\n  processid=5  \r\n";
    EXPECT_EQ(parse_wmic_process_ids(listing), (std::vector<long>{1234, 77, 5}));
}

TEST(Sweep, WmicNumberAfterTheEqualsSign) {
    struct Case {
        const char* line;
        std::vector<long> ids;
    };
    const Case cases[] = {
        {"ProcessId=4242", {4242}}, {"ProcessId= 4242", {4242}}, {"processid=\t17\r", {17}},
        {"ProcessId=   ", {}},      {"ProcessId=12a", {}},       {"ProcessId=-3", {}},
        {"Process Id=5", {}},       {"xProcessId=5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_wmic_process_ids(c.line), c.ids);
    }
}

TEST(Sweep, WmicRecordedListings) {
    // What `wmic process where "name='korvel.exe'" get ProcessId /value` prints into a pipe on
    // Windows: blank lines around each entry, lines ending "\r\r\n".
    const std::string windows_pipe =
        "\r\r\n\r\r\nProcessId=4312\r\r\n\r\r\n\r\r\nProcessId=9876\r\r\n\r\r\n\r\r\n";
    // Wine 8's wmic for `wmic process get ProcessId /value`: UTF-16LE with a byte-order mark,
    // and a table instead of the /value form, so no id can be taken from it.
    const std::string wine_table = utf16le("ProcessID\r\n32   \r\n56   \r\n64   \r\n", true);
    struct Case {
        const char* what;
        std::string listing;
        std::vector<long> ids;
    };
    const Case cases[] = {
        {"windows pipe", windows_pipe, {4312, 9876}},
        {"utf-16 with mark", utf16le(windows_pipe, true), {4312, 9876}},
        {"utf-16 without mark", utf16le(windows_pipe, false), {4312, 9876}},
        {"utf-16 odd trailing byte", utf16le("ProcessId=7\r\n", true) + "x", {7}},
        {"no instance", "No Instance(s) Available.\r\r\n", {}},
        {"empty", "", {}},
        {"wine table", wine_table, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_wmic_process_ids(c.listing), c.ids);
    }
}
