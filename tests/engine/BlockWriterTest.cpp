// The engine's block writer: every byte lands in order whatever the block
// and piece sizes, and the first failure sticks with its reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>

#include "SystemFiles.h"
#include "TestFiles.h"
#include "os/KWriter.h"

using namespace testfiles;

TEST(BlockWriter, BytesLandInOrderAcrossBlocks) {
    struct Case {
        size_t block;
        size_t piece;
        size_t total;
    } cases[] = {{7, 3, 100}, {8, 8, 64}, {5, 12, 61}, {1 << 20, 4099, 3 << 20}, {16, 1, 33}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir / "out";
        const int fd = CreateOutput(path);
        ASSERT_GE(fd, 0);
        Bytes expected;
        {
            kfile::BlockWriter writer(fd, c.block);
            for (size_t at = 0; at < c.total; at += c.piece) {
                const size_t n = std::min(c.piece, c.total - at);
                unsigned char *room = writer.Reserve(n);
                ASSERT_NE(room, nullptr);
                for (size_t i = 0; i < n; ++i)
                    room[i] = static_cast<unsigned char>((at + i) * 7 + (at + i) / 251);
                expected.insert(expected.end(), room, room + n);
                writer.Commit(n);
            }
            ASSERT_TRUE(writer.Finish());
            EXPECT_EQ(writer.Written(), c.total);
            EXPECT_EQ(writer.Error(), 0);
        }
        CloseOutput(fd);
        EXPECT_EQ(ReadAll(path), expected) << c.block << "/" << c.piece;
    }
}

// The file size limit makes the kernel refuse a write with EFBIG; the writer
// must report it, keep reporting it, and hand out no more room.
TEST(BlockWriter, FirstFailureSticksWithItsReason) {
    TempDir dir;
    const std::string path = dir / "out";
#ifdef _WIN32
    // No file size limit here: a descriptor open only for reading makes the
    // system refuse the first write instead, with EACCES.
    WriteAll(path, {});
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    {
        kfile::BlockWriter writer(fd, 1000);
        const Bytes piece(600, 0xAB);
        bool failed = false;
        for (int i = 0; i < 20 && !failed; ++i) failed = !writer.Write(piece.data(), piece.size());
        EXPECT_TRUE(failed);
        EXPECT_EQ(writer.Error(), EACCES);
        EXPECT_EQ(writer.Reserve(1), nullptr);
        EXPECT_FALSE(writer.Finish());
        EXPECT_EQ(writer.Error(), EACCES);
    }
    _close(fd);
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        kfile::BlockWriter writer(fd, 1000);
        const Bytes piece(600, 0xAB);
        bool failed = false;
        for (int i = 0; i < 20 && !failed; ++i) failed = !writer.Write(piece.data(), piece.size());
        const bool ok = failed && writer.Error() == EFBIG && writer.Reserve(1) == nullptr &&
                        !writer.Finish() && writer.Error() == EFBIG;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
