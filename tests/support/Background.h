#pragma once
// A peer program for tests and benchmarks, started in the background by
// argument vector (its output to /dev/null) and stopped with SIGTERM, then
// awaited, when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class CZtBackground {
public:
    explicit CZtBackground(const std::vector<std::string>& argv) {
        // The argument vector is made before the fork: the child of a
        // threaded process must not allocate.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~CZtBackground() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    CZtBackground(const CZtBackground&) = delete;
    CZtBackground& operator=(const CZtBackground&) = delete;

    pid_t m_Pid = -1;
};
