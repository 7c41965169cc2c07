// libMapvane.so gives other programs its frame class and nothing else: every
// other symbol stays inside the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::vector<std::string> symbols;
    const std::string command = "nm -D -C --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // "address type name"
        const size_t space = s.find(' ', s.find(' ') + 1);
        if (space != std::string::npos) symbols.push_back(s.substr(space + 1));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

bool Allowed(const std::string& symbol) {
    // The linker's own markers of the data and bss ends.
    if (symbol == "__bss_start" || symbol == "_edata" || symbol == "_end" || symbol == "_init" || symbol == "_fini")
        return true;
    // Unique copies of the C++ library's inline tables the compiler makes global.
    if (symbol.rfind("std::", 0) == 0) return true;
    for (const char* prefix : {"CGISViewerFrame::", "typeinfo for CGISViewerFrame", "typeinfo name for CGISViewerFrame",
                               "vtable for CGISViewerFrame"})
        if (symbol.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(SharedLibrary, ExportsOnlyTheFrameClass) {
    const std::vector<std::string> symbols = DefinedDynamicSymbols(MAPVANE_SHARED_LIBRARY);
    int frame = 0;
    for (const std::string& s : symbols) {
        EXPECT_TRUE(Allowed(s)) << "exported: " << s;
        frame += s.rfind("CGISViewerFrame::", 0) == 0;
    }
    for (const char* needed :
         {"CGISViewerFrame::OpenViewFrame(QWidget*, char const*)", "CGISViewerFrame::GetViewFrameHandle()",
          "CGISViewerFrame::DeliverVehicleRecord(QWidget*, VehicleRecord const&)"})
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), needed), symbols.end()) << needed;
    EXPECT_GE(frame, 5);
}

}  // namespace
