// The readers of outside bytes (list files, resolv.conf, the language file,
// the configuration itself) take any bytes without harm: random and damaged
// inputs, a bounded number of rounds with a fixed seed.
#include <filesystem>
#include <random>

#include "foundation/core/QelFile.h"

#include "service/config/ResolvConf.h"
#include "service/config/TrString.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ParserRobustnessTest : public CConfigTest {
protected:
    std::string Noise(std::mt19937& random, size_t size) {
        static const char kAlphabet[] = "a./\r\n\\:-*, 0123456789<>\"=\xC3\xA9\xFF\xFE";
        std::string s;
        for (size_t i = 0; i < size; ++i)
            s += random() % 4 == 0 ? char(random()) : kAlphabet[random() % (sizeof(kAlphabet) - 1)];
        return s;
    }
};

TEST_F(ParserRobustnessTest, RandomBytes) {
    std::mt19937 random(1234);
    std::filesystem::create_directories(m_Home.File("Data/Language/Default"));
    auto config =
        Apply(R"(<Config><HttpCache><Cache Name="c"><UrlList><DomainListFromFile DomainFileName="h.txt"/>
        <UrlListFromFile UrlFileName="u.txt"/></UrlList></Cache></HttpCache></Config>)");
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::string bytes = Noise(random, random() % 600);
        WriteFile("h.txt", bytes);
        WriteFile("u.txt", bytes);
        WriteFile("Data/Language/Default/gui.xml", "<L><Files><File FileName=\"" + bytes +
                                                       "\"><String Src=\"" + bytes +
                                                       "\" TR=\"x\"/></File></Files></L>");
        // Force the reload: sizes may repeat.
        CQelFile::SetFileTimeUnix(m_Home.File("h.txt").c_str(), 1000000000 + round, 0);
        CQelFile::SetFileTimeUnix(m_Home.File("u.txt").c_str(), 1000000000 + round, 0);
        ASSERT_TRUE(config->SetConfig(config->GetConfigText(), nullptr, true));
        std::string probe = Noise(random, random() % 80);
        config->IsInFileList("h.txt", probe.c_str(), probe.c_str(), random());
        config->IsInFileList("u.txt", probe.c_str(), probe.c_str(), random());
        ZtResolvConf conf;
        EXPECT_TRUE(ZtParseResolvConf(CQelString(bytes.data(), int32_t(bytes.size())), conf));
        LoadTrStrings();
        TrString(probe.c_str(), bytes.c_str());
        UnLoadTrStrings();
        config->SetConfig(CQelString(bytes.data(), int32_t(bytes.size())), nullptr, false);
        config->SetConfig(CQelString(("<Config><Rules><Rule " + bytes + "/></Rules></Config>").c_str()),
                          nullptr, false);
        RuleMatchInfo m;
        config->MatchRules(int32_t(random()), CTcpHashKey{uint32_t(random()), uint32_t(random()), 1, 2}, m);
    }
}

} // namespace
