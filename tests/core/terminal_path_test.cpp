// Two terminal paths name one terminal when Windows would open the same file through them.
#include <gtest/gtest.h>

#include "core/terminal_path.h"

namespace korvel {
namespace {

TEST(TerminalPath, ComparesAsWindowsOpens) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:/SimBroker/Hedge1/terminal64.exe", true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "c:\\simbroker\\HEDGE1\\Terminal64.EXE", true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "  C:\\SimBroker\\Hedge1\\terminal64.exe\t",
         true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\Hedge1 \\terminal64.exe", true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\Hedge1.\\terminal64.exe", true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\\\Hedge1\\.\\terminal64.exe",
         true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\X\\..\\Hedge1\\terminal64.exe",
         true},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\..\\SimBroker\\Hedge1\\terminal64.exe",
         true},
        {"C:\\SimBroker\\Hedge1\\", "C:\\SimBroker\\Hedge1", true},
        {"\\\\server\\mt5\\terminal64.exe", "//SERVER/mt5/terminal64.exe", true},
        // Other terminals.
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\Hedge10\\terminal64.exe", false},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "D:\\SimBroker\\Hedge1\\terminal64.exe", false},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\Hedge 1\\terminal64.exe", false},
        {"C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\Hedge1\\..\\terminal64.exe",
         false},
        {"\\\\server\\mt5\\terminal64.exe", "\\server\\mt5\\terminal64.exe", false},
        // Letters outside ASCII are kept as written.
        {"C:\\Società\\terminal64.exe", "C:/Società/terminal64.exe", true},
        // No path names no terminal, not even the other empty one.
        {"", "", false},
        {"  ", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_terminal_path(c.a, c.b), c.same);
        EXPECT_EQ(same_terminal_path(c.b, c.a), c.same);
    }
}

TEST(TerminalPath, KeyIsTheComparedForm) {
    EXPECT_EQ(terminal_path_key(" C:/MT5 Hedge 1 /../MT5 Hedge 1/terminal64.exe "),
              "c:\\mt5 hedge 1\\terminal64.exe");
    EXPECT_EQ(terminal_path_key("C:/"), "c:\\");
    EXPECT_EQ(terminal_path_key("relative/Path"), "relative\\path");
    EXPECT_EQ(terminal_path_key(""), "");
}

}  // namespace
}  // namespace korvel
