#pragma once
// A scratch folder for one test: made fresh under the temporary folder and,
// on request, named as the program folder (ZELTRANE_HOME) and/or the run
// folder (ZELTRANE_RUN). When the fixture goes, the folder goes with
// everything in it, and the variables get their earlier values back (or are
// unset). A folder that cannot be made throws, which fails the test before
// anything is written elsewhere.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class CScratchFolder {
public:
    enum EUse : unsigned { eNone = 0, eHome = 1, eRun = 2 };

    explicit CScratchFolder(unsigned uses = eHome, const std::string& prefix = "zt-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder from " + pattern);
        m_Path = pattern;
        if (uses & eHome)
            Point("ZELTRANE_HOME");
        if (uses & eRun)
            Point("ZELTRANE_RUN");
    }
    ~CScratchFolder() {
        for (auto it = m_Saved.rbegin(); it != m_Saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    // The path of a file or folder inside, "a/b" relative to the folder.
    std::string File(const std::string& relative) const { return m_Path + "/" + relative; }
    // The whole bytes of a file inside; empty when it is missing.
    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(File(relative), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void Point(const char* variable) {
        const char* old = std::getenv(variable);
        m_Saved.emplace_back(variable, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(variable, m_Path.c_str(), 1);
    }

    std::string m_Path;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};
