#include "foundation/crypto/LongInt2.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>

#include "foundation/crypto/MyExponent5.h"

namespace {

struct Case {
    int32_t size;
    const char *a, *b, *m, *e, *sum, *diff, *prod, *quot, *rest, *pow, *inv, *half, *amodm, *square;
};

const Case kCases[] = {
#include "LongInt2Cases.inc"
};

std::string Hex(const LongInt2& x) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int32_t i = x.GetByteLength() - 1; i >= 0; i--) {
        s += d[x.GetData()[i] >> 4];
        s += d[x.GetData()[i] & 15];
    }
    return s.empty() ? "00" : s;
}

std::string Norm(const char* hex) {
    std::string s(hex);
    while (s.size() > 2 && s.compare(0, 2, "00") == 0)
        s.erase(0, 2);
    return s;
}

LongInt2 Num(int32_t size, const char* hex) {
    LongInt2 x(size);
    EXPECT_GE(x.FromHex(hex), 0) << hex;
    return x;
}

// Guard reports go to the standard output and <program folder>/logs.
class ScratchHome : public ::testing::Test {
protected:
    void SetUp() override {
        m_Home =
            std::filesystem::temp_directory_path() / ("zt-longint-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_Home);
        setenv("ZELTRANE_HOME", m_Home.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZELTRANE_HOME");
        std::filesystem::remove_all(m_Home);
    }
    std::string Report() {
        std::ifstream in(m_Home / "logs" / "LongInt2.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path m_Home;
};

using LongInt2Test = ScratchHome;

} // namespace

TEST_F(LongInt2Test, ArithmeticAgreesWithPython) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes: a=" + c.a + " b=" + c.b + " m=" + c.m);
        int32_t n = c.size;
        LongInt2 a = Num(n, c.a), b = Num(n, c.b), m = Num(n, c.m);
        if (c.sum) {
            LongInt2 s(a);
            s += b;
            EXPECT_EQ(Hex(s), Norm(c.sum));
        } else {
            LongInt2 s(a);
            EXPECT_THROW(s += b, const char*);
        }
        LongInt2 d(a);
        d -= b;
        EXPECT_EQ(Hex(d), Norm(c.diff));
        LongInt2 p(2 * n), sq(2 * n), copy(a);
        p.Multiply(a, b);
        EXPECT_EQ(Hex(p), Norm(c.prod));
        sq.Multiply(a, a);
        EXPECT_EQ(Hex(sq), Norm(c.square));
        sq.Multiply(a, copy);
        EXPECT_EQ(Hex(sq), Norm(c.square));
        if (!b.IsZero()) {
            LongInt2 q(n), r(n), rest(n);
            q.Divide(a, b, &r);
            rest.CalcRest(a, b);
            EXPECT_EQ(Hex(q), Norm(c.quot));
            EXPECT_EQ(Hex(r), Norm(c.rest));
            EXPECT_EQ(Hex(rest), Norm(c.rest));
            LongInt2 inPlace(a);
            inPlace.Divide(inPlace, b, nullptr); // the result may be an argument
            EXPECT_EQ(Hex(inPlace), Norm(c.quot));
        }
        LongInt2 amodm(n), power(n), inv(n);
        amodm.CalcRest(a, m);
        EXPECT_EQ(Hex(amodm), Norm(c.amodm));
        CMyExponent5 engine(m);
        engine.PowerMod(a, Num(n, c.e), power);
        EXPECT_EQ(Hex(power), Norm(c.pow));
        int rc = inv.ModInverse(amodm, m);
        if (c.inv) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Hex(inv), Norm(c.inv));
        } else {
            EXPECT_EQ(rc, 2);
        }
        // Shifts against multiplication and division by powers of two.
        LongInt2 h = Num(n, c.half), shifted(h), back(n);
        int bits = (n / 2) * 8 - 3 > 0 ? (n / 2) * 8 - 3 : 1;
        shifted <<= bits;
        back.Assign(shifted);
        back >>= bits;
        EXPECT_EQ(Hex(back), Hex(h));
    }
    EXPECT_EQ(Report(), "");
}

TEST_F(LongInt2Test, HexInput) {
    struct {
        int32_t size;
        const char* text;
        int32_t result;
        const char* value;
    } cases[] = {
        {2, "0A0B", 2, "0a0b"},     {2, "0a0", -1, nullptr}, {2, "0G", -1, nullptr},
        {2, "010203", -1, nullptr}, {4, "", 0, "00"},        {4, "00ff", 2, "ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LongInt2 x(c.size);
        x.GetData()[0] = 0x77;
        EXPECT_EQ(x.FromHex(c.text), c.result);
        EXPECT_EQ(Hex(x), c.value ? c.value : "77");
    }
    LongInt2 x(2);
    x.FromHex("0A0B");
    EXPECT_EQ(x.GetData()[0], 0x0B);
    EXPECT_EQ(x.GetData()[1], 0x0A);
}

TEST_F(LongInt2Test, OverflowAndUnderflowThrowTheirTexts) {
    {
        LongInt2 x(3), one(1);
        x.FromHex("FFFFFF");
        one.GetData()[0] = 1;
        try {
            x += one;
            ADD_FAILURE() << "no overflow";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Overflow in LongInt2 & LongInt2::operator += (const LongInt2 &Second)");
        }
        EXPECT_EQ(Hex(x), "00"); // the sum modulo 2^24
        LongInt2 big(8);
        big.FromHex("0100000000000000");
        try {
            x += big;
            ADD_FAILURE() << "no size refusal";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Size2 > Size1 in LongInt2 & LongInt2::operator += (const LongInt2 &Second)");
        }
    }
    {
        LongInt2 five(3), seven(3);
        five.GetData()[0] = 5;
        seven.GetData()[0] = 7;
        try {
            five -= seven;
            ADD_FAILURE() << "no underflow";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Underflow in LongInt2 & LongInt2::operator -= (const LongInt2 &Second)");
        }
    }
    {
        LongInt2 wide(16), narrow(2);
        wide.GetData()[0] = 5;
        narrow = wide;
        EXPECT_EQ(Hex(narrow), "05");
        wide.FromHex("010000");
        EXPECT_THROW(narrow = wide, const char*);
        EXPECT_EQ(Hex(narrow), "05");
        LongInt2 p(2);
        EXPECT_THROW(p.Multiply(wide, wide), const char*);
        LongInt2 s(2);
        s.FromHex("0100");
        EXPECT_THROW(s <<= 8, const char*);
        s <<= 7; // bits leaving the top are dropped
        EXPECT_EQ(Hex(s), "8000");
    }
    // None of these damaged a guard: the destructors reported nothing.
    EXPECT_EQ(Report(), "");
}

TEST_F(LongInt2Test, DivisionEdges) {
    LongInt2 a(8), d(8), q(8), r(8), zero(8);
    a.FromHex("05");
    d.FromHex("0100000000");
    r.CalcRest(a, d);
    EXPECT_EQ(Hex(r), "05");
    q.Divide(a, d, nullptr);
    EXPECT_EQ(Hex(q), "00");
    EXPECT_THROW(q.Divide(a, zero, nullptr), const char*);
    try {
        r.CalcRest(a, zero);
    } catch (const char* text) {
        EXPECT_STREQ(text, "LongInt2::CalcRest() - Divider==0");
    }
    LongInt2 small(2);
    try {
        small.CalcRest(a, d);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "LongInt2::CalcRest() - ThisSize < RealDividerSize");
    }
    // Divisors with a top byte of 1 make the estimate one too large.
    a.FromHex("ffffffffffffffff");
    d.FromHex("01ff");
    q.Divide(a, d, &r);
    EXPECT_EQ(Hex(q), "80402010080402");
    EXPECT_EQ(Hex(r), "01");
}

TEST_F(LongInt2Test, ModInverseAndShifts) {
    struct {
        const char *a, *m;
        int rc;
        const char* inv;
    } cases[] = {{"03", "07", 0, "05"}, {"05", "07", 0, "03"},    {"02", "04", 2, nullptr},
                 {"01", "07", 0, "01"}, {"00", "07", 2, nullptr}, {"0100", "07", 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " mod " + c.m);
        LongInt2 a = Num(4, c.a), m = Num(4, c.m), inv(4);
        EXPECT_EQ(inv.ModInverse(a, m), c.rc);
        if (c.inv) {
            EXPECT_EQ(Hex(inv), c.inv);
        }
    }
    LongInt2 x(4);
    x.FromHex("12345678");
    x >>= 32;
    EXPECT_EQ(Hex(x), "00");
    x.FromHex("00345678");
    x >>= -8;
    EXPECT_EQ(Hex(x), "34567800");
    x <<= -12;
    EXPECT_EQ(Hex(x), "034567");
}

TEST_F(LongInt2Test, DamagedGuardIsReportedOnDestruction) {
    testing::internal::CaptureStdout();
    {
        LongInt2 x(3);
        x.GetData()[3] = 1; // a faulty caller writes past the value
    }
    {
        LongInt2 y(4);
        y.GetData()[-1] = 1;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "LongInt2::~LongInt2(): overflow detected\nLongInt2::~LongInt2(): underflow detected\n");
    EXPECT_EQ(Report(), out);
}
