#include "service/guilink/wire/GuiHandshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/crypto/QelGostCipher.h"
#include "service/guilink/wire/GuiBlockReader.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

namespace {

const uint8_t kSecret[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Both ends of one link after the handshake, each with its two directions.
struct Link {
    CGuiHandshake service{kSecret}, gui{kSecret};
    CGuiLinkCipher serviceSend{kGuiDirectionToGui}, serviceRecv{kGuiDirectionToService};
    CGuiLinkCipher guiSend{kGuiDirectionToService}, guiRecv{kGuiDirectionToGui};

    bool Shake() {
        std::string answer;
        if (gui.GuiAnswer(service.ServiceHello(), &answer, guiSend, guiRecv) != CGuiHandshake::eGuiCheckOk)
            return false;
        return service.ServiceCheckAnswer(answer, serviceSend, serviceRecv);
    }
};

// The body a receiver gets from the framed bytes through its reader.
std::string Receive(const std::string& framed, CGuiLinkCipher& recv, uint32_t* type) {
    CGuiBlockReader r(true);
    EXPECT_EQ(r.Append(framed.data(), framed.size()), CGuiBlockReader::eNeedMore);
    std::string body;
    EXPECT_EQ(r.Next(type, &body), CGuiBlockReader::eBlock);
    if (GuiBlockEnciphered(*type))
        recv.Decipher(body);
    return body;
}

TEST(GuiHandshake, BothEndsAgreeOnKeysAndTheCountersStartAtZero) {
    Link l;
    ASSERT_TRUE(l.Shake());
    EXPECT_EQ(0, memcmp(l.serviceSend.Key(), l.guiRecv.Key(), 32));
    EXPECT_EQ(0, memcmp(l.guiSend.Key(), l.serviceRecv.Key(), 32));
    EXPECT_NE(0, memcmp(l.serviceSend.Key(), l.serviceRecv.Key(), 32));
    for (auto* c : {&l.serviceSend, &l.serviceRecv, &l.guiSend, &l.guiRecv})
        EXPECT_EQ(c->Counter(), 0u);

    // the first service block is enciphered from counter 0, direction 1
    const std::string config = "<Config/>";
    const std::string framed = l.serviceSend.Frame(eGuiBlockConfig, config);
    ASSERT_EQ(framed.size(), 8 + config.size());
    EXPECT_EQ(framed.substr(0, 8), std::string("\0\0\0\x09\0\0\0\x01", 8));
    const uint8_t iv[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    std::string plain = framed.substr(8);
    g_QelGostCipher.DecryptCfb(l.serviceSend.Key(), plain.data(), plain.size(), iv, nullptr);
    EXPECT_EQ(plain, config);
    uint32_t type = 0;
    EXPECT_EQ(Receive(framed, l.guiRecv, &type), config);
    EXPECT_EQ(type, 1u);

    // the GUI's first block: counter 0, direction 2
    const uint8_t iv2[8] = {0, 0, 0, 0, 0, 0, 0, 2};
    std::string cmd = l.guiSend.Frame(eGuiBlockCommands, "<GuiCommands/>").substr(8);
    g_QelGostCipher.DecryptCfb(l.guiSend.Key(), cmd.data(), cmd.size(), iv2, nullptr);
    EXPECT_EQ(cmd, "<GuiCommands/>");
}

TEST(GuiHandshake, EmptyBodiesKeepTheCountersInStep) {
    Link l;
    ASSERT_TRUE(l.Shake());
    const char* bodies[] = {"first", "", "", "after two empty bodies", ""};
    uint32_t type;
    for (const char* b : bodies) {
        std::string out;
        l.serviceSend.AppendFrame(out, eGuiBlockEvent, b);
        EXPECT_EQ(Receive(out, l.guiRecv, &type), b);
    }
    EXPECT_EQ(l.serviceSend.Counter(), 5u);
    EXPECT_EQ(l.guiRecv.Counter(), 5u);
    // the handshake's own type moves no counter and is sent as it is
    EXPECT_EQ(l.serviceSend.Frame(eGuiBlockKeyExchange, "raw").substr(8), "raw");
    EXPECT_EQ(l.serviceSend.Counter(), 5u);
}

TEST(GuiHandshake, CounterWrapsTheSameWayAtBothEnds) {
    Link l;
    ASSERT_TRUE(l.Shake());
    l.serviceSend.SetCounter(0xFFFFFFFF);
    l.guiRecv.SetCounter(0xFFFFFFFF);
    uint32_t type;
    EXPECT_EQ(Receive(l.serviceSend.Frame(eGuiBlockState, "last"), l.guiRecv, &type), "last");
    EXPECT_EQ(l.serviceSend.Counter(), 0u);
    EXPECT_EQ(l.guiRecv.Counter(), 0u);
    EXPECT_EQ(Receive(l.serviceSend.Frame(eGuiBlockState, "wrapped"), l.guiRecv, &type), "wrapped");
    // a receiver a counter behind reads noise
    l.guiRecv.SetCounter(0);
    EXPECT_NE(Receive(l.serviceSend.Frame(eGuiBlockState, "out of step"), l.guiRecv, &type), "out of step");
}

TEST(GuiHandshake, MismatchedTextsSecretsOrSizesFail) {
    // the GUI's copy of the service name differs: the GUI refuses S3
    {
        Link l;
        l.gui.SetNames(std::string(kGuiServiceNameText) + "!", kGuiClientNameText);
        std::string answer;
        EXPECT_EQ(l.gui.GuiAnswer(l.service.ServiceHello(), &answer, l.guiSend, l.guiRecv),
                  CGuiHandshake::eGuiCheckFailed);
    }
    // the GUI name differs in one byte: the service refuses T
    {
        Link l;
        std::string name = kGuiClientNameText;
        name[0] ^= 1;
        l.gui.SetNames(kGuiServiceNameText, name);
        std::string answer;
        ASSERT_EQ(l.gui.GuiAnswer(l.service.ServiceHello(), &answer, l.guiSend, l.guiRecv),
                  CGuiHandshake::eGuiCheckOk);
        EXPECT_FALSE(l.service.ServiceCheckAnswer(answer, l.serviceSend, l.serviceRecv));
    }
    // another installation's secret: both ends refuse
    {
        uint8_t other[32];
        memcpy(other, kSecret, 32);
        other[31] ^= 0x80;
        CGuiHandshake service(kSecret), gui(other);
        CGuiLinkCipher s1(1), s2(2), g1(2), g2(1);
        std::string answer;
        const std::string hello = service.ServiceHello();
        EXPECT_EQ(gui.GuiAnswer(hello, &answer, g1, g2), CGuiHandshake::eGuiCheckFailed);
        // a client that skips the S3 check and answers with keys of its own
        // making still cannot make T
        CGuiHandshake forger(other);
        forger.SetNames(kGuiServiceNameText, kGuiClientNameText);
        std::string forged = hello;
        // it recomputes S3 with its secret so that its own check passes
        CGuiHandshake own(other);
        std::string ownHello = own.ServiceHello();
        memcpy(forged.data(), ownHello.data(), 160);
        ASSERT_EQ(forger.GuiAnswer(forged, &answer, g1, g2), CGuiHandshake::eGuiCheckOk);
        EXPECT_FALSE(service.ServiceCheckAnswer(answer, s1, s2));
    }
    // sizes
    {
        Link l;
        std::string answer;
        std::string hello = l.service.ServiceHello();
        EXPECT_EQ(l.gui.GuiAnswer(hello.substr(0, 159), &answer, l.guiSend, l.guiRecv),
                  CGuiHandshake::eGuiCheckSize);
        EXPECT_EQ(l.gui.GuiAnswer(hello + "x", &answer, l.guiSend, l.guiRecv), CGuiHandshake::eGuiCheckSize);
        ASSERT_EQ(l.gui.GuiAnswer(hello, &answer, l.guiSend, l.guiRecv), CGuiHandshake::eGuiCheckOk);
        EXPECT_FALSE(l.service.ServiceCheckAnswer(answer.substr(0, 63), l.serviceSend, l.serviceRecv));
        EXPECT_FALSE(l.service.ServiceCheckAnswer(answer + "x", l.serviceSend, l.serviceRecv));
        std::string bad = answer;
        bad[40] ^= 1;
        EXPECT_FALSE(l.service.ServiceCheckAnswer(bad, l.serviceSend, l.serviceRecv));
        EXPECT_TRUE(l.service.ServiceCheckAnswer(answer, l.serviceSend, l.serviceRecv));
    }
    EXPECT_STREQ(CGuiHandshake::GuiCheckText(CGuiHandshake::eGuiCheckFailed), "Authentification failure");
}

TEST(GuiHandshake, EachConnectionDrawsFreshValues) {
    CGuiHandshake a(kSecret), b(kSecret);
    const std::string ha = a.ServiceHello(), hb = b.ServiceHello();
    ASSERT_EQ(ha.size(), 160u);
    EXPECT_NE(ha, hb);
    // S3 is not the secret or any of the values sent
    for (int i = 0; i < 4; i++)
        EXPECT_NE(ha.substr(size_t(i) * 32, 32), ha.substr(128, 32));
}

} // namespace
