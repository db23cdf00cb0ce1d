#include "foundation/core/tests/PythonOracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

std::vector<std::string> RunPythonOracle(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& lines) {
    char path[] = "/tmp/zt_oracle_inXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    {
        std::ofstream out(path);
        for (const auto& line : lines)
            out << line << "\n";
    }
    close(fd);
    std::string command = "python3 ";
    if (program.size() > 3 && program.compare(program.size() - 3, 3, ".py") == 0) {
        const char* src = getenv("ZT_SOURCE_DIR");
        command += Quote(std::string(src ? src : ".") + "/" + program);
    } else {
        command += "-c ";
        command += Quote(program);
    }
    for (const auto& arg : args) {
        command += ' ';
        command += Quote(arg);
    }
    command += " < ";
    command += path;
    std::vector<std::string> answers;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, pipe)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            answers.push_back(s);
        }
        pclose(pipe);
    }
    unlink(path);
    return answers;
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
