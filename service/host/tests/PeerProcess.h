#pragma once
// Runs host_peer.py (a loopback HTTP or HTTPS peer) for one test and reads
// what it recorded; the peer is killed when the object goes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class CPeerProcess {
public:
    CPeerProcess(const std::string& record, const std::vector<std::string>& args) : m_Record(record) {
        std::string script = std::string(std::getenv("ZT_SOURCE_DIR") ? std::getenv("ZT_SOURCE_DIR") : ".") +
                             "/service/host/tests/host_peer.py";
        int out[2];
        if (pipe(out) != 0)
            return;
        // built before the fork: the child of a threaded process may not allocate
        std::vector<char*> argv{const_cast<char*>("python3"), script.data(), m_Record.data()};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        char line[32] = "";
        FILE* f = fdopen(out[0], "r");
        if (f && std::fgets(line, sizeof line, f))
            m_Port = std::atoi(line);
        if (f)
            std::fclose(f);
    }
    ~CPeerProcess() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            int status;
            waitpid(m_Pid, &status, 0);
        }
    }
    int Port() const { return m_Port; }
    std::string Recorded() const {
        std::ifstream in(m_Record);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string m_Record;
    pid_t m_Pid = -1;
    int m_Port = 0;
};
