#pragma once
// The GUI's language file for a test: "Data/Language/Default/gui.xml" in
// the scratch program folder, holding the given File elements.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ScratchFolder.h"

inline void WriteGuiLanguageFile(const CScratchFolder& home, const std::string& files) {
    std::filesystem::create_directories(home.File("Data/Language/Default"));
    std::ofstream(home.File("Data/Language/Default/gui.xml"))
        << "<Translation><Files>" << files << "</Files></Translation>";
}
