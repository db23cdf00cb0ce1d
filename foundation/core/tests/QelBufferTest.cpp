#include "foundation/core/QelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "foundation/core/QelThrowFlag.h"

namespace {

void* NoMemory(size_t) {
    return nullptr;
}

// Makes every buffer allocation fail while it lives.
struct NoMemoryScope {
    QelBufferAllocator previous = QelBufferSetAllocator(&NoMemory);
    ~NoMemoryScope() { QelBufferSetAllocator(previous); }
};

std::string Text(const CQelString& s) {
    return std::string(s.View());
}

} // namespace

TEST(QelBufferTest, RoomDoublesFromTheNeededLength) {
    struct Case {
        uint64_t room;
        int32_t first, second;
        uint64_t wantRoom;
    } cases[] = {
        {0, 10, 0, 32},                                  // at least 32
        {0, 20, 0, 40},                                  // twice the need
        {1024, 100, 1000, 2200}, {1024, 100, 924, 1024}, // fits exactly
        {16, 16, 1, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.room << "+" << c.first << "+" << c.second);
        CQelBuffer buffer(c.room, -1);
        std::string want(size_t(c.first), 'a');
        want += std::string(size_t(c.second), 'b');
        buffer.Append(want.data(), c.first);
        buffer.Append(want.data() + c.first, c.second);
        EXPECT_EQ(buffer.Room(), c.wantRoom);
        EXPECT_EQ(buffer.Length(), want.size());
        EXPECT_TRUE(buffer.IsOk());
        EXPECT_EQ(Text(buffer.ToString()), want);
    }
}

TEST(QelBufferTest, AppendingNothingChangesNothing) {
    CQelBuffer buffer(0, -1);
    buffer.Append("abc", 0);
    buffer.Append("abc", -5);
    buffer.Append(nullptr, 3);
    buffer.AppendString(CQelString());
    buffer.AppendString(CQelString(""));
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_EQ(buffer.Room(), 0u);
    EXPECT_TRUE(buffer.IsOk());
    EXPECT_FALSE(buffer.GetString().IsNotNull());
    EXPECT_FALSE(buffer.ToString().IsNotNull());
    {
        NoMemoryScope noMemory;
        buffer.Append("abc", 0); // even a failing allocator is not reached
    }
    EXPECT_TRUE(buffer.IsOk());
}

TEST(QelBufferTest, ManyAppendsKeepEveryByteInOrder) {
    std::mt19937 random(7);
    CQelBuffer buffer(0, 1);
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        std::string piece(random() % 97, '\0');
        for (char& c : piece)
            c = char(random());
        if (i % 3)
            buffer.Append(piece.data(), int32_t(piece.size()));
        else
            buffer.AppendString(CQelString(piece.data(), int32_t(piece.size())));
        want += piece;
    }
    EXPECT_EQ(buffer.Length(), want.size());
    EXPECT_EQ(Text(buffer.ToString()), want);
}

TEST(QelBufferTest, GetStringViewsTheBytesAndToStringCopiesThem) {
    CQelBuffer buffer(8, -1);
    buffer.Append("a\0b", 3);
    CQelString view = buffer.GetString();
    EXPECT_EQ(view.CStr(), buffer.Data());
    EXPECT_EQ(view.Length(), 3);
    EXPECT_EQ(view.GetImp()->m_Flags & 1, 1u);
    CQelString copy = buffer.ToString();
    EXPECT_NE(copy.CStr(), buffer.Data());
    EXPECT_EQ(copy, CQelString("a\0b", 3)); // zero bytes kept
    EXPECT_EQ(copy.CStr()[3], 0);           // and terminated, unlike the view
    EXPECT_EQ(buffer.Length(), 3u);
    buffer.Append("cd", 2);
    EXPECT_EQ(copy, CQelString("a\0b", 3)); // the copy does not follow the buffer
    EXPECT_EQ(Text(buffer.ToString()), std::string("a\0bcd", 5));
}

TEST(QelBufferTest, AFailedGrowthInNonThrowingModeIsRememberedAndOnlyCounted) {
    for (int32_t mode : {-1, 0}) {
        SCOPED_TRACE(mode);
        CQelBuffer buffer(4, mode);
        buffer.Append("abc", 3);
        {
            NoMemoryScope noMemory;
            buffer.Append("defgh", 5);
        }
        EXPECT_FALSE(buffer.IsOk());
        buffer.Append("12345", 5);
        buffer.Append("1234567", 7);
        EXPECT_FALSE(buffer.IsOk());
        EXPECT_EQ(buffer.Length(), 20u);
        EXPECT_FALSE(buffer.GetString().IsNotNull());
        EXPECT_FALSE(buffer.ToString().IsNotNull());
    }
}

TEST(QelBufferTest, ThrowingModeThrowsAndLeavesTheBufferAsItWas) {
    struct Case {
        int32_t mode;
        bool flag;
        bool throws;
    } cases[] = {{1, false, true}, {0, true, true}, {0, false, false}, {-1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flag " << c.flag);
        CQelBuffer buffer(4, c.mode);
        buffer.Append("abc", 3);
        g_QelThrowFlag = c.flag;
        bool threw = false;
        {
            NoMemoryScope noMemory;
            try {
                buffer.Append("defgh", 5);
            } catch (const char* message) {
                threw = true;
                EXPECT_STREQ(message, "Memory allocation error");
            }
        }
        g_QelThrowFlag = false;
        EXPECT_EQ(threw, c.throws);
        if (c.throws) {
            EXPECT_TRUE(buffer.IsOk());
            EXPECT_EQ(buffer.Length(), 3u);
            EXPECT_EQ(buffer.Room(), 4u);
            EXPECT_EQ(buffer.ToString(), "abc");
            buffer.Append("de", 2); // and it goes on normally
            EXPECT_EQ(buffer.ToString(), "abcde");
        } else {
            EXPECT_FALSE(buffer.IsOk());
            EXPECT_EQ(buffer.Length(), 8u);
        }
    }
}

TEST(QelBufferTest, ConstructionWithoutMemory) {
    NoMemoryScope noMemory;
    CQelBuffer quiet(64, -1);
    EXPECT_FALSE(quiet.IsOk());
    EXPECT_EQ(quiet.Room(), 0u);
    quiet.Append("x", 1);
    EXPECT_EQ(quiet.Length(), 1u);
    EXPECT_FALSE(quiet.ToString().IsNotNull());
    EXPECT_THROW(CQelBuffer(64, 1), const char*);
    CQelBuffer empty(0, 1); // a room of 0 needs no memory
    EXPECT_TRUE(empty.IsOk());
}
