#include "service/guilink/wire/GuiClientLink.h"

#include <gtest/gtest.h>

#include <string>

#include "service/guilink/wire/GuiStateDeflate.h"

namespace {

const uint8_t kSecret[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4,
                             3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8};

// The service's end, in process.
struct Service {
    CGuiHandshake handshake{kSecret};
    CGuiLinkCipher send{kGuiDirectionToGui}, recv{kGuiDirectionToService};
    std::string Hello() { return send.Frame(eGuiBlockKeyExchange, handshake.ServiceHello()); }
    bool TakeAnswer(const std::string& framed) {
        CGuiBlockReader r(true);
        uint32_t type;
        std::string body;
        return r.Append(framed.data(), framed.size()) == CGuiBlockReader::eNeedMore &&
               r.Next(&type, &body) == CGuiBlockReader::eBlock && type == eGuiBlockKeyExchange &&
               handshake.ServiceCheckAnswer(body, send, recv);
    }
};

TEST(GuiClientLink, HandshakeThenConfigurationThenRunningBlocksByteByByte) {
    Service s;
    CGuiClientLink gui(kSecret);
    CGuiClientLink::Blocks blocks;
    std::string out, fault;
    const std::string hello = s.Hello();
    for (char c : hello)
        ASSERT_TRUE(gui.Receive(&c, 1, &blocks, &out, &fault)) << fault;
    ASSERT_TRUE(s.TakeAnswer(out));
    EXPECT_EQ(gui.State(), CGuiClientLink::eAwaitingConfig);
    // framed in order: each frame moves the service's counter
    std::string stream = s.send.Frame(1, "<Config/>");
    stream += s.send.Frame(2, "<FirewallStateInfo/>");
    stream += s.send.Frame(9, "");
    stream += s.send.Frame(54, "<r/>");
    for (char c : stream)
        ASSERT_TRUE(gui.Receive(&c, 1, &blocks, &out, &fault)) << fault;
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], std::make_pair(uint32_t(1), std::string("<Config/>")));
    EXPECT_EQ(blocks[1].second, "<FirewallStateInfo/>");
    EXPECT_EQ(blocks[2], std::make_pair(uint32_t(9), std::string()));
    EXPECT_EQ(blocks[3].second, "<r/>");
    // the GUI's own blocks reach the service deciphered: first the options
    // it queued once the configuration came, then its command
    const size_t answer = kGuiHeaderSize + kGuiAnswerSize;
    ASSERT_GT(out.size(), answer + kGuiHeaderSize);
    EXPECT_EQ(out.substr(answer, 8), GuiBlockHeader(eGuiBlockCommands, uint32_t(out.size() - answer - 8)));
    std::string options = out.substr(answer + 8);
    s.recv.Decipher(options);
    EXPECT_EQ(options, kGuiLinkOptionsCommand);
    std::string cmd = gui.Frame(eGuiBlockCommands, "<GuiCommands/>");
    std::string body = cmd.substr(8);
    s.recv.Decipher(body);
    EXPECT_EQ(body, "<GuiCommands/>");
    EXPECT_EQ(gui.Frame(eGuiBlockState, "x"), "") << "the GUI sends only 101 and 102";
}

// A compressed state block is handed out as the block 2 it stands for; one
// that does not inflate ends the link.
TEST(GuiClientLink, CompressedStateIsHandedOutAsBlockTwo) {
    Service s;
    CGuiClientLink gui(kSecret);
    CGuiClientLink::Blocks blocks;
    std::string out, fault;
    const std::string hello = s.Hello();
    ASSERT_TRUE(gui.Receive(hello.data(), hello.size(), &blocks, &out, &fault)) << fault;
    ASSERT_TRUE(s.TakeAnswer(out));
    std::string document = "<FirewallStateInfo>";
    for (int i = 0; i < 2000; i++)
        document += "<conn id1=\"" + std::to_string(i) + "\" Protocol=\"HTTP\" Rule=\"Allow web\"/>";
    document += "</FirewallStateInfo>";
    std::string stream = s.send.Frame(eGuiBlockConfig, "<Config/>");
    stream += s.send.Frame(eGuiBlockStateDeflated, GuiDeflateState(document));
    stream += s.send.Frame(eGuiBlockState, "<FirewallStateInfo/>");
    ASSERT_TRUE(gui.Receive(stream.data(), stream.size(), &blocks, &out, &fault)) << fault;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].first, uint32_t(eGuiBlockState));
    EXPECT_EQ(blocks[1].second, document);
    EXPECT_EQ(blocks[2].second, "<FirewallStateInfo/>");

    std::string bad = GuiDeflateState(document);
    bad.resize(bad.size() / 2);
    const std::string framed = s.send.Frame(eGuiBlockStateDeflated, bad);
    EXPECT_FALSE(gui.Receive(framed.data(), framed.size(), &blocks, &out, &fault));
    EXPECT_EQ(fault, "Bad compressed state block");
    EXPECT_EQ(blocks.size(), 3u);
}

TEST(GuiClientLink, EachStateEndsTheLinkOnWhatItDoesNotAccept) {
    struct Case {
        const char* what;
        int shake; // 0 none, 1 handshake, 2 handshake and block 1
        uint32_t type;
        std::string body;
        bool secretDiffers;
        const char* fault;
    };
    const Case cases[] = {
        {"a first block of another type", 0, 1, "x", false,
         "Authentification failure (data size error, possible versions are mismatch)"},
        {"a key block of 159 bytes", 0, 123, std::string(159, 'k'), false,
         "Authentification failure (data size error, possible versions are mismatch)"},
        {"another installation's service", 0, 0, "", true, "Authentification failure"},
        {"a state before the configuration", 1, 2, "<s/>", false, "Unknown block"},
        {"a block of a type the GUI sends (101)", 2, 101, "", false, "Unknown block"},
        {"a reserved block 124", 2, 124, "", false, "Unknown block"},
        {"a type above 1000 is no reader fault here", 2, 1001, "", false, "Unknown block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Service s;
        uint8_t other[32];
        memcpy(other, kSecret, 32);
        other[5] ^= 0x40;
        CGuiClientLink gui(c.secretDiffers ? other : kSecret);
        CGuiClientLink::Blocks blocks;
        std::string out, fault, bytes;
        if (c.shake >= 1 || c.secretDiffers)
            bytes = s.Hello();
        if (!c.secretDiffers) {
            if (c.shake >= 1) {
                ASSERT_TRUE(gui.Receive(bytes.data(), bytes.size(), &blocks, &out, &fault)) << fault;
            }
            if (c.shake >= 2) {
                const std::string config = s.send.Frame(1, "<Config/>");
                ASSERT_TRUE(gui.Receive(config.data(), config.size(), &blocks, &out, &fault)) << fault;
            }
            bytes = c.shake >= 1 ? s.send.Frame(c.type, c.body)
                                 : GuiBlockHeader(c.type, uint32_t(c.body.size())) + c.body;
        }
        EXPECT_FALSE(gui.Receive(bytes.data(), bytes.size(), &blocks, &out, &fault));
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(gui.State(), CGuiClientLink::eEnded);
    }
    // the reader's faults, with their texts
    CGuiClientLink gui(kSecret);
    CGuiClientLink::Blocks blocks;
    std::string out, fault;
    const std::string h = GuiBlockHeader(123, 0x7FFFFFF1);
    EXPECT_FALSE(gui.Receive(h.data(), h.size(), &blocks, &out, &fault));
    EXPECT_EQ(fault, "Bad block length");
}

} // namespace
