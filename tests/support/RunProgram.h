#pragma once
// Runs a program of a test or benchmark by argument vector, capturing what
// it prints, with a time limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Runs a program by argument vector; its standard output (and error, when
// asked) goes to *out. Answers the exit code, -1 when it could not run or
// was killed at the time limit.
inline int ZtRunProgram(const std::vector<std::string>& argv, std::string* out, int timeoutSec = 60,
                        bool withErrors = false) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    // built before the fork: the child of a threaded process may not allocate
    // (another thread can hold the allocator's lock at the fork)
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        if (withErrors)
            ::dup2(pipeFds[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    bool killed = false;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out)
        *out = text;
    if (killed || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
