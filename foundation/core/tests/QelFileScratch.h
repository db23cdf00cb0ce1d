#pragma once
// A scratch program folder for the file tests: made fresh for each test,
// named by ZELTRANE_HOME, made the current folder, removed afterwards.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

class QelFileScratch : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_OldCwd = cwd;
        ASSERT_EQ(chdir(m_Home.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(m_OldCwd.c_str()), 0); }

    // Files are named relative to the scratch folder.
    void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(m_Home + "/" + name, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& name) {
        std::ifstream in(m_Home + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) {
        struct stat st;
        return stat((m_Home + "/" + name).c_str(), &st) == 0;
    }
    unsigned ModeOf(const std::string& name) {
        struct stat st;
        return stat((m_Home + "/" + name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    CScratchFolder m_Scratch{CScratchFolder::eHome, "zt-files"};
    const std::string m_Home = m_Scratch.Path();
    std::string m_OldCwd;
};
