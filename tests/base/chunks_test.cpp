/*
 * Checks the chunked string store: a list spreads its bytes over pool chunks of 56 bytes each,
 * appends fill the last chunk before taking a new one, released chunks return to the pool and are
 * handed out again before the pool's arena grows, and copies out of a list go to a whole buffer,
 * to a fixed buffer cut at a character edge, or to a zero-terminated string in an arena.
 */
#include "base/chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

class ChunkTest : public ::testing::Test {
  protected:
    StringChunkPool pool;
    void SetUp() override { stringChunkPoolInit(&pool); }
    // Copies into a buffer of exactly the list's length, which is enough by the rule
    // CopyToASmallBufferIsFatal checks.
    std::string text(const StringChunkList &l) {
        std::string s(l.length, '\0');
        stringChunkCopyToBuffer(l, (u8 *)s.data(), (u32)s.size());
        return s;
    }
    // The String borrows the bytes of t and owns nothing, so t must outlive every use of it;
    // length and capacity are both the text's size.
    String s(const std::string &t) { return String{(u32)t.size(), (u32)t.size(), (u8 *)t.data()}; }
};

// The counts are the length divided by 56, rounded up: 112 bytes fill two chunks and 113 need a
// third; an empty text takes no chunk at all and leaves first null.
TEST_F(ChunkTest, AllocTakesOneChunkPer56Bytes) {
    struct Case {
        size_t length;
        u64 chunks;
    } cases[] = {{0, 0}, {1, 1}, {56, 1}, {57, 2}, {112, 2}, {113, 3}};
    for (const Case &c : cases) {
        std::string t(c.length, 'x');
        for (size_t i = 0; i < t.size(); i++)
            t[i] = (char)('a' + i % 26);
        StringChunkList l = allocStringChunkList(&pool, s(t));
        EXPECT_EQ(l.chunkCount, c.chunks) << c.length;
        EXPECT_EQ(l.length, c.length);
        EXPECT_EQ(l.first == nullptr, c.length == 0);
        EXPECT_EQ(text(l), t);
        releaseStringChunkList(&pool, &l);
        EXPECT_EQ(l.first, nullptr);
        EXPECT_EQ(l.chunkCount, 0u);
    }
}

// An initialised list starts with one empty chunk; 200 appended bytes fill it and then need three
// more (168 < 200 <= 224), four in all.
TEST_F(ChunkTest, AppendFillsTheLastChunkBeforeTakingNew) {
    struct Case {
        size_t appended;
        u64 chunksAfter;
    } cases[] = {{10, 1}, {55, 1}, {56, 1}, {57, 2}, {200, 4}};
    for (const Case &c : cases) {
        StringChunkList l = stringChunkListInit(&pool);
        EXPECT_EQ(l.chunkCount, 1u);
        EXPECT_EQ(l.length, 0u);
        std::string t(c.appended, 'q');
        t.back() = 'Z';
        stringChunkListAppend(&pool, &l, s(t));
        EXPECT_EQ(l.chunkCount, c.chunksAfter) << c.appended;
        EXPECT_EQ(text(l), t);
        releaseStringChunkList(&pool, &l);
    }
}

TEST_F(ChunkTest, AppendAcrossChunkBoundariesKeepsEveryByte) {
    // Starts from the empty, chunkless list, so the first append must take a chunk from nothing.
    StringChunkList l = allocStringChunkList(&pool, s(""));
    std::string expected;
    for (int i = 0; i < 40; i++) {
        std::string piece(i % 13, (char)('A' + i % 26));
        expected += piece;
        stringChunkListAppend(&pool, &l, s(piece));
    }
    EXPECT_EQ(text(l), expected);
    // (n + 55) / 56 is n / 56 rounded up: however the pieces fall, no chunk is left partly empty
    // before the last one.
    EXPECT_EQ(l.chunkCount, (expected.size() + 55) / 56);
    Arena a;
    arenaInit(&a);
    String joined = stringChunkToString(&a, l);
    EXPECT_EQ(std::string((char *)joined.data, joined.length), expected);
    EXPECT_TRUE(stringChunkListEqString(l, s(expected)));
}

TEST_F(ChunkTest, ReleasedChunksAreReused) {
    StringChunkList l = allocStringChunkList(&pool, s(std::string(150, 'a')));
    // The arena's position after three chunks were taken for 150 bytes; handing the same three
    // back for the second list must not move it.
    u64 used = pool.arena.position;
    releaseStringChunkList(&pool, &l);
    StringChunkList m = allocStringChunkList(&pool, s(std::string(150, 'b')));
    EXPECT_EQ(pool.arena.position, used);
    EXPECT_EQ(text(m), std::string(150, 'b'));
}

TEST_F(ChunkTest, ToStringPadsWithZeros) {
    Arena a;
    arenaInit(&a);
    StringChunkList l = allocStringChunkList(&pool, s("hello"));
    String t = stringChunkToString(&a, l);
    EXPECT_EQ(t.length, 5u);
    // The capacity is one more than the length, for the zero terminator.
    EXPECT_EQ(t.capacity, 6u);
    EXPECT_EQ(t.data[5], 0);
    String p = stringChunkToStringWithPadding(&a, l, 10);
    // The padding adds room past the terminator: 5 + 10 + 1 = 16.
    EXPECT_EQ(p.capacity, 16u);
    EXPECT_FALSE(stringChunkListEqString(l, s("hell")));
    EXPECT_FALSE(stringChunkListEqString(l, s("hello!")));
    EXPECT_FALSE(stringChunkListEqString(l, s("hellO")));
}

// Both threads take, grow and give back lists from one pool at once; each list must still read
// back as its own thread's 60 to 258 bytes.
TEST_F(ChunkTest, TwoThreadsShareThePool) {
    auto work = [&](char c) {
        for (int i = 0; i < 2000; i++) {
            std::string t(30 + i % 100, c);
            StringChunkList l = allocStringChunkList(&pool, s(t));
            stringChunkListAppend(&pool, &l, s(t));
            EXPECT_EQ(text(l), t + t);
            releaseStringChunkList(&pool, &l);
        }
    };
    std::thread t1(work, 'x'), t2(work, 'y');
    t1.join();
    t2.join();
}

TEST_F(ChunkTest, CopyToASmallBufferIsFatal) {
    StringChunkList l = allocStringChunkList(&pool, s("too long"));
    u8 small[4];
    // The death test runs the copy in a child process and matches "do not fit" against what it
    // prints before ending.
    EXPECT_DEATH(stringChunkCopyToBuffer(l, small, sizeof(small)), "do not fit");
}

// A received text meets a fixed buffer: whatever its length, the copy is the longest whole-character
// prefix that fits, and nothing is written past the buffer (each buffer is allocated exactly).
TEST_F(ChunkTest, CopyCutKeepsWholeCharactersAndNeverPassesTheCapacity) {
    const std::string two = "\xc3\xa9", three = "\xe2\x82\xac", four = "\xf0\x9f\x90\x89";
    auto repeat = [](const std::string &c, size_t n) {
        std::string out;
        while (n-- > 0)
            out += c;
        return out;
    };
    struct Case {
        std::string text;
        u32 capacity;
        size_t copied;
    };
    // Worked cuts: 50 two-byte characters take 100 bytes, and the 51st would need 102; 18
    // three-byte characters take 54 of 56; 63 four-byte characters take 252 of 255, and 127 take
    // 508 of 511.
    const Case cases[] = {
        {"short", 16, 5},
        {"exact", 5, 5},
        {"", 4, 0},
        {"ascii cut", 5, 5},
        {repeat(two, 100), 101, 100},              // the 51st character would be split
        {repeat(three, 100), 56, 54},              // cut at a chunk's end, inside a character
        {repeat(three, 100), 58, 57},              // the split character spans two chunks
        {repeat(four, 100), 255, 252},             // a name buffer
        {repeat(four, 2048), 511, 508},            // an 8 KiB description into a 512-byte field
        {"a" + repeat(four, 3), 4, 1},             // no room for the first long character
        {repeat(four, 3), 3, 0},                   // nothing fits
        {std::string("x\x80\x80\x80\x80y"), 5, 5}, // malformed: stray continuations are kept as bytes
    };
    for (const Case &c : cases) {
        StringChunkList l = allocStringChunkList(&pool, s(c.text));
        std::vector<u8> buffer(c.capacity);
        u32 n = stringChunkCopyCut(l, buffer.data(), (u32)buffer.size());
        EXPECT_EQ(n, c.copied) << c.text.size() << " bytes into " << c.capacity;
        EXPECT_EQ(std::string((const char *)buffer.data(), n), c.text.substr(0, c.copied));
        // The buffer starts zeroed, so any byte written past the returned count, such as the start
        // of a cut character, shows up here.
        for (u32 i = n; i < c.capacity; i++)
            EXPECT_EQ(buffer[i], 0) << "half a character left at " << i;
        releaseStringChunkList(&pool, &l);
    }
}
