// The CGI bridge program as the web server starts it: pipes on descriptors
// 3 to 6 named by /proc paths, the CGI environment, and a shell script as
// the program. Checks what the program sees (its environment, input,
// descriptors, limits and account), its exit code, the time limit, and the
// refusals of a program outside its folder and of a missing account.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

namespace {

struct SRun {
    int m_Code = -1;
    std::string m_Out;
    std::string m_Replies; // what the program wrote on its control output
    double m_Seconds = 0;
};

class CgiBridgeTest : public ::testing::Test {
protected:
    CgiBridgeTest() : m_Dir(CScratchFolder::eNone, "zt-cgi") {
        // the unprivileged account must reach the program
        ::chmod(m_Dir.Path().c_str(), 0755);
        std::filesystem::create_directories(m_Dir.File("cgi"));
        ::chmod(m_Dir.File("cgi").c_str(), 0755);
    }
    std::string Script(const std::string& name, const std::string& body) {
        std::string path = m_Dir.File("cgi/" + name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Runs the bridge with the four pipes (control ones when asked) and the
    // variables given; the body goes to the program's input.
    SRun Run(std::vector<std::string> env, const std::string& body = "", bool ctlIn = true,
             bool ctlOut = true, const std::string& commands = "") {
        int p[4][2];
        for (auto& pp : p)
            EXPECT_EQ(::pipe2(pp, O_CLOEXEC), 0);
        // an inherited descriptor the bridge must close
        int leak = ::open("/dev/null", O_RDONLY);
        env.push_back("ZELTRANE_HTTP_CGI_PIPE_INPUT_NAME=/proc/self/fd/3");
        env.push_back("ZELTRANE_HTTP_CGI_PIPE_OUTPUT_NAME=/proc/self/fd/4");
        if (ctlIn)
            env.push_back("ZELTRANE_HTTP_CGI_CTRL_PIPE_INPUT_NAME=/proc/self/fd/5");
        if (ctlOut)
            env.push_back("ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME=/proc/self/fd/6");
        env.push_back("ZELTRANE_CGI_BRIDGE_LOG=" + m_Dir.File("cgi_log.txt"));
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        auto start = std::chrono::steady_clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            int ends[4] = {p[0][0], p[1][1], p[2][0], p[3][1]};
            int moved[4];
            for (int i = 0; i < 4; i++)
                moved[i] = ::fcntl(ends[i], F_DUPFD, 20);
            for (int i = 0; i < 4; i++)
                ::dup2(moved[i], 3 + i);
            char* argv[] = {const_cast<char*>(ZT_RUNSCRIPT), nullptr};
            ::execve(ZT_RUNSCRIPT, argv, envp.data());
            ::_exit(99);
        }
        ::close(leak);
        ::close(p[0][0]);
        ::close(p[1][1]);
        ::close(p[2][0]);
        ::close(p[3][1]);
        SRun run;
        (void)!::write(p[0][1], body.data(), body.size());
        ::close(p[0][1]);
        (void)!::write(p[2][1], commands.data(), commands.size());
        ::close(p[2][1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(p[1][0], buf, sizeof buf)) > 0)
            run.m_Out.append(buf, size_t(n));
        while ((n = ::read(p[3][0], buf, sizeof buf)) > 0)
            run.m_Replies.append(buf, size_t(n));
        ::close(p[1][0]);
        ::close(p[3][0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.m_Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.m_Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return run;
    }
    std::vector<std::string> Env(const std::string& program) {
        return {"ZELTRANE_HTTP_RUNSCRIPTNAME=" + program, "ZELTRANE_HTTP_CGI_DIR=" + m_Dir.File("cgi"),
                "QUERY_STRING=a=1&b=2"};
    }
    std::string Log() {
        std::ifstream f(m_Dir.File("cgi_log.txt"));
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    CScratchFolder m_Dir;
};

TEST_F(CgiBridgeTest, TheProgramGetsItsEnvironmentInputAndOnlyItsDescriptors) {
    std::string program = Script("env.sh", "echo \"cwd=$(pwd)\"\nenv | sort\necho \"input=$(cat)\"\n"
                                           "ls /proc/self/fd | sort -n | tr '\\n' ' '\necho\n"
                                           "echo \"limits=$(ulimit -t) $(ulimit -n) $(ulimit -v)\"\n"
                                           "echo userid >&4\nexit 0\n");
    auto env = Env(program);
    env.push_back("ZELTRANE_CGI_BRIDGE_CPU=7");
    env.push_back("ZELTRANE_CGI_BRIDGE_FILES=33");
    env.push_back("ZELTRANE_CGI_BRIDGE_MEMORY=268435456");
    SRun run = Run(env, "the body");
    EXPECT_EQ(run.m_Code, 0) << Log();
    EXPECT_NE(run.m_Out.find("cwd=" + m_Dir.File("cgi") + "\n"), std::string::npos) << run.m_Out;
    EXPECT_NE(run.m_Out.find("QUERY_STRING=a=1&b=2\n"), std::string::npos);
    EXPECT_NE(run.m_Out.find("input=the body\n"), std::string::npos);
    // the control channel by descriptor number; the bridge's own settings gone
    EXPECT_NE(run.m_Out.find("ZELTRANE_HTTP_CGI_CTRL_PIPE_INPUT_NAME=3\n"), std::string::npos);
    EXPECT_NE(run.m_Out.find("ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME=4\n"), std::string::npos);
    EXPECT_EQ(run.m_Out.find("ZELTRANE_CGI_BRIDGE_"), std::string::npos);
    EXPECT_EQ(run.m_Out.find("ZELTRANE_HTTP_CGI_PIPE_"), std::string::npos);
    // 0-2, the two control pipes, and the one ls opens for its listing
    EXPECT_NE(run.m_Out.find("\n0 1 2 3 4 5 \n"), std::string::npos) << run.m_Out;
    EXPECT_NE(run.m_Out.find("limits=7 33 262144\n"), std::string::npos) << run.m_Out;
    EXPECT_EQ(run.m_Replies, "userid\n");
    EXPECT_NE(Log().find("Exit code: 0"), std::string::npos);
}

TEST_F(CgiBridgeTest, ExitCodesTimeLimitAndRefusals) {
    Script("seven.sh", "exit 7\n");
    Script("sleeps.sh", "sleep 30 &\nsleep 30\n");
    std::filesystem::create_directories(m_Dir.File("other"));
    std::ofstream(m_Dir.File("other/out.sh")) << "#!/bin/sh\necho escaped\n";
    ::chmod(m_Dir.File("other/out.sh").c_str(), 0755);
    std::filesystem::create_symlink(m_Dir.File("other/out.sh"), m_Dir.File("cgi/link.sh"));
    struct SCase {
        const char* name;
        std::vector<std::string> env;
        int code;
    } cases[] = {
        {"the program's code", Env(m_Dir.File("cgi/seven.sh")), 7},
        {"no program variable", {"ZELTRANE_HTTP_CGI_DIR=" + m_Dir.File("cgi")}, 2},
        {"a program outside the folder", Env(m_Dir.File("other/out.sh")), 125},
        {"a link out of the folder", Env(m_Dir.File("cgi/link.sh")), 125},
        {"dot-dot out of the folder", Env(m_Dir.File("cgi/../other/out.sh")), 125},
        {"no such program", Env(m_Dir.File("cgi/none.sh")), 125},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SRun run = Run(c.env);
        EXPECT_EQ(run.m_Code, c.code) << Log();
        EXPECT_EQ(run.m_Out.find("escaped"), std::string::npos);
    }
    // past its time the program is ended with what it started
    auto env = Env(m_Dir.File("cgi/sleeps.sh"));
    env.push_back("ZELTRANE_CGI_BRIDGE_RUN_MS=300");
    SRun run = Run(env);
    EXPECT_EQ(run.m_Code, 1);
    EXPECT_LT(run.m_Seconds, 10); // the output's end came without the background sleep
    EXPECT_NE(Log().find("the program ran past 300 ms: ended"), std::string::npos);
}

// What the program leaves behind is ended with it, even a process that left
// its process group and session; the processes are bounded; its error
// output adds at most the run's share to the log.
TEST_F(CgiBridgeTest, WhatTheProgramStartsEndsWithItAndItsErrorsAreCapped) {
    const std::string pidFile = m_Dir.File("escaped.pid");
    std::ofstream(pidFile) << "";
    ::chmod(pidFile.c_str(), 0666);
    Script("escapes.sh", "setsid sh -c 'echo $$ >" + pidFile +
                             "; exec sleep 60' </dev/null >/dev/null 2>&1 &\n"
                             "while [ ! -s " +
                             pidFile +
                             " ]; do sleep 0.01; done\n"
                             "echo \"nproc=$(awk '/^Max processes/ {print $3}' /proc/self/limits)\"\n");
    auto env = Env(m_Dir.File("cgi/escapes.sh"));
    env.push_back("ZELTRANE_CGI_BRIDGE_PROCESSES=20");
    SRun run = Run(env);
    EXPECT_EQ(run.m_Code, 0) << Log();
    EXPECT_NE(run.m_Out.find("nproc=20\n"), std::string::npos) << run.m_Out;
    std::ifstream in(pidFile);
    pid_t escaped = 0;
    in >> escaped;
    ASSERT_GT(escaped, 0);
    // the bridge reaped it before it exited: the process is gone
    EXPECT_NE(::kill(escaped, 0), 0) << "the process that called setsid outlived its run";

    Script("noisy.sh", "head -c 3000000 /dev/zero | tr '\\0' e >&2\necho done\n");
    const auto before = std::filesystem::file_size(m_Dir.File("cgi_log.txt"));
    env = Env(m_Dir.File("cgi/noisy.sh"));
    env.push_back("ZELTRANE_CGI_BRIDGE_LOG_MOST=100000");
    run = Run(env);
    EXPECT_EQ(run.m_Code, 0);
    EXPECT_EQ(run.m_Out, "done\n"); // the program was not held back by its error output
    const auto grown = std::filesystem::file_size(m_Dir.File("cgi_log.txt")) - before;
    EXPECT_GE(grown, 100000u);
    EXPECT_LT(grown, 110000u);
    EXPECT_NE(Log().find("the program's error output passes 100000 bytes"), std::string::npos);
}

TEST_F(CgiBridgeTest, OneControlPipeSetsNoVariable) {
    std::string program = Script("ctl.sh", "env\n");
    SRun run = Run(Env(program), "", true, false);
    EXPECT_EQ(run.m_Code, 0);
    EXPECT_EQ(run.m_Out.find("ZELTRANE_HTTP_CGI_CTRL_PIPE"), std::string::npos) << run.m_Out;
    run = Run(Env(program), "", false, false);
    EXPECT_EQ(run.m_Code, 0);
    EXPECT_EQ(run.m_Out.find("ZELTRANE_HTTP_CGI_CTRL_PIPE"), std::string::npos);
}

TEST_F(CgiBridgeTest, AsRootTheProgramRunsUnderTheCgiAccountOrNotAtAll) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change accounts";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string program = Script("id.sh", "echo \"uid=$(id -u) gid=$(id -g) groups=$(id -G)\"\n");
    SRun run = Run(Env(program));
    EXPECT_EQ(run.m_Code, 0) << Log();
    EXPECT_EQ(run.m_Out, "uid=" + std::to_string(nobody->pw_uid) + " gid=" + std::to_string(nobody->pw_gid) +
                             " groups=" + std::to_string(nobody->pw_gid) + "\n");
    struct SCase {
        const char* account;
        const char* log;
    } cases[] = {{"zt-no-such-account", "is missing"}, {"root", "is privileged"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.account);
        auto env = Env(program);
        env.push_back(std::string("ZELTRANE_CGI_BRIDGE_ACCOUNT=") + c.account);
        run = Run(env);
        EXPECT_EQ(run.m_Code, 125);
        EXPECT_EQ(run.m_Out, "");
        EXPECT_NE(Log().find(c.log), std::string::npos);
    }
}

} // namespace
