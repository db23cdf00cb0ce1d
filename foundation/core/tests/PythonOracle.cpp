#include "foundation/core/tests/PythonOracle.h"

#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<std::string> RunPythonOracle(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& lines) {
    char path[] = "/tmp/zt_oracle_inXXXXXX";
    int in = mkstemp(path);
    if (in < 0)
        return {};
    {
        std::ofstream out(path);
        for (const auto& line : lines)
            out << line << "\n";
    }
    std::vector<std::string> argv{"python3"};
    if (program.size() > 3 && program.compare(program.size() - 3, 3, ".py") == 0) {
        const char* src = getenv("ZT_SOURCE_DIR");
        argv.push_back(std::string(src ? src : ".") + "/" + program);
    } else {
        argv.push_back("-c");
        argv.push_back(program);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // python3 reads the query file on its standard input and answers on a pipe;
    // it is started with an argument vector, never through a shell.
    int pipeFds[2];
    std::string output;
    if (pipe(pipeFds) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t pid;
        lseek(in, 0, SEEK_SET);
        if (posix_spawnp(&pid, "python3", &actions, nullptr, cargv.data(), environ) == 0) {
            close(pipeFds[1]);
            char buf[65536];
            ssize_t n;
            while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
                output.append(buf, size_t(n));
            int status;
            waitpid(pid, &status, 0);
        } else {
            close(pipeFds[1]);
        }
        close(pipeFds[0]);
        posix_spawn_file_actions_destroy(&actions);
    }
    close(in);
    unlink(path);

    std::vector<std::string> answers;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from);
        std::string line = output.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        answers.push_back(line);
        from = end == std::string::npos ? output.size() : end + 1;
    }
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
