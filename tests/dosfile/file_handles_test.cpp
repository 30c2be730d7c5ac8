/*
 * Drives the handle services, from open and create through read, write and seek to the time
 * stamps, and checks the outcome both through the handle and on the host file. A handle comes from
 * an open or a create, carries the file position and must be closed by the test that got it; the
 * read-write fixture does this for its own tests. Stamps are local time, so the tests with fixed
 * host times set the time zone first. Extended attributes and birth times depend on the file
 * system, and the checks that need them are skipped where they are missing.
 */
#include "dosfile/file_handles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "disk/attributes.h"
#include "dosfile/dos_time.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// Stands in when an open fails, since EXPECT lets the test run on; the calls that follow then get
// a recognisable number instead of an uninitialised one.
constexpr DosHandle kNoHandle = 0xBEEF;

// Opens path with the services and expects success.
DosHandle OpenOk(const ShortString& path, std::uint8_t mode) {
  const auto handle = DosfOpen(path, mode, kOpenExisting);
  EXPECT_TRUE(handle) << path << ": " << handle.error();
  return handle.value_or(kNoHandle);
}

// Creates path for writing with the services and expects success.
DosHandle CreateOk(const ShortString& path, std::uint8_t attributes) {
  const auto handle = DosfCreate(path, kAccessWrite, attributes);
  EXPECT_TRUE(handle) << path << ": " << handle.error();
  return handle.value_or(kNoHandle);
}

// The struct keyword is needed because stat is also the name of a function. If the call fails, the
// test is marked as failed and the zeroed structure is returned.
struct stat StatOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(stat(path, &st), 0) << path;
  return st;
}

TEST_F(DosfileTest, OpenFindsTheFileInAnyCase) {
  WriteFile("disk.img", "content");
  const DosHandle handle = OpenOk("DISK.IMG", kAccessRead);
  std::array<char, 16> buffer{};
  // The buffer holds 16 bytes and the file 7, so the count must be 7 and has to bound the string
  // built from the buffer.
  const auto count = DosfRead(handle, buffer.data(), buffer.size());
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer.data(), *count), "content");
  EXPECT_TRUE(DosfClose(handle));
}

TEST_F(DosfileTest, OpenNeverCreatesWithActionZero) {
  EXPECT_EQ(DosfOpen("NEW.TXT", kAccessReadWrite, kOpenExisting).error(), ENOENT);
  // The whole directory is checked, not just NEW.TXT, so a file left under another spelling would
  // show up too.
  EXPECT_TRUE(fs::is_empty(Dir()));

  const auto handle = DosfOpen("NEW.TXT", kAccessReadWrite, kOpenOrCreate);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(DosfClose(*handle));
  EXPECT_TRUE(fs::exists("NEW.TXT"));
}

TEST_F(DosfileTest, OpenRefusesWhatIsNoRegularFile) {
  fs::create_directory("dir");
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  for (const auto& [refused, error] : {std::pair<const char*, int>{"DIR", EISDIR},
                                       {"DANGLING", ENOENT},
                                       {"MISSING\\X", ENOENT},
                                       {"X:\\FILE", ENOENT},
                                       {"..", EISDIR}}) {
    // A directory gives EISDIR, also when named "..", while a link to nothing, a missing parent
    // and an unknown drive all look like a missing file.
    EXPECT_EQ(DosfOpen(refused, kAccessRead, kOpenExisting).error(), error) << refused;
  }
}

TEST_F(DosfileTest, OpenRefusesUnknownModesAndActions) {
  WriteFile("file.txt", "x");
  EXPECT_EQ(DosfOpen("file.txt", 3, kOpenExisting).error(), EINVAL);
  EXPECT_EQ(DosfOpen("file.txt", kAccessRead, 0x02).error(), EINVAL);  // replace
  EXPECT_EQ(DosfOpen("file.txt", kAccessRead, 0x20).error(), EINVAL);
  // The attributes must be checked before the file is made, or the refused call would leave
  // new.txt behind.
  EXPECT_EQ(DosfCreate("new.txt", kAccessWrite, kAttrDirectory).error(), EINVAL);
  EXPECT_FALSE(fs::exists("new.txt"));
}

TEST_F(DosfileTest, ALinkToAFileIsThatFile) {
  WriteFile("target.img", "target");
  ASSERT_EQ(symlink("target.img", "link.img"), 0);
  const DosHandle handle = OpenOk("LINK.IMG", kAccessRead);
  char buffer[6];
  const auto count = DosfRead(handle, buffer, sizeof buffer);
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer, *count), "target");
  EXPECT_TRUE(DosfClose(handle));
}

TEST_F(DosfileTest, CreateNeverFollowsADanglingLink) {
  ASSERT_EQ(symlink("sentinel-target", "dangling"), 0);
  // An ordinary creating open on the host follows the link and makes its target, a file under a
  // name the caller never gave.
  EXPECT_EQ(DosfCreate("DANGLING", kAccessWrite, 0).error(), ENOENT);
  EXPECT_FALSE(fs::exists("sentinel-target"));
}

// A FIFO without a writer would block an ordinary open forever.
TEST_F(DosfileTest, OpenOfAFifoFailsAtOnce) {
  ASSERT_EQ(mkfifo("pipe.img", 0644), 0);
  // Three ways in are tried, for reading, for writing and for creating, since each could block on
  // its own. They are kept as functions so that each runs only inside its child process.
  const std::vector<std::function<Result<DosHandle>()>> opens = {
      [] { return DosfOpen("PIPE.IMG", kAccessRead, kOpenExisting); },
      [] { return DosfOpen("pipe.img", kAccessWrite, kOpenOrCreate); },
      [] { return DosfCreate("pipe.img", kAccessWrite, kAttrArchive); }};
  for (const auto& open_it : opens) {
    // The child keeps a blocked open from hanging the whole run. If the alarm ends it, it dies by
    // a signal and not with exit code 0, so the test fails. ENXIO is the one error that counts as
    // a pass.
    EXPECT_EXIT(
        {
          alarm(10);  // ends the child if the open blocks
          _exit(open_it().error() == ENXIO ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(DosfileTest, AReadOnlyFileStaysUnchangedAlsoForRoot) {
  WriteFile("locked.txt", "keep");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);
  // Root passes the host's permission check, so the services have to look at the write bits
  // themselves. Create is tried with and without the archive bit, because it must not empty the
  // file in either case.
  for (const std::uint8_t mode : {kAccessWrite, kAccessReadWrite}) {
    EXPECT_EQ(DosfOpen("LOCKED.TXT", mode, kOpenExisting).error(), EACCES);
    for (const std::uint8_t attributes : {std::uint8_t{0}, std::uint8_t{0x20}}) {
      EXPECT_EQ(DosfCreate("locked.txt", mode, attributes).error(), EACCES);
    }
  }
  EXPECT_EQ(ReadFile("locked.txt"), "keep");
  EXPECT_TRUE(DosfClose(OpenOk("locked.txt", kAccessRead)));
}

TEST_F(DosfileTest, CreateEmptiesTheFileOfAnySpelling) {
  WriteFile("readme.txt", "old content");
  const auto handle = DosfCreate("README.TXT", kAccessWrite, 0);
  ASSERT_TRUE(handle);
  // Three bytes go over eleven: had create not emptied the file, it would now read "new content".
  EXPECT_EQ(DosfWrite(*handle, "new", 3).value_or(0), 3u);
  EXPECT_TRUE(DosfClose(*handle));
  EXPECT_EQ(ReadFile("readme.txt"), "new");
  EXPECT_FALSE(fs::exists("README.TXT"));
}

TEST_F(DosfileTest, CreateAppliesTheAttributes) {
  EXPECT_TRUE(DosfClose(CreateOk("plain.txt", 0)));
  // The read-only attribute applies to later opens. The handle that created the file was opened
  // for writing and keeps that right until it is closed.
  const DosHandle handle = CreateOk("locked.txt", kAttrReadOnly);
  // the creating handle may still write
  EXPECT_EQ(DosfWrite(handle, "data", 4).value_or(0), 4u);
  EXPECT_TRUE(DosfClose(handle));
  EXPECT_EQ(ReadFile("locked.txt"), "data");
  EXPECT_EQ(Permissions("locked.txt") & 0222, 0u);
  EXPECT_TRUE(DosfClose(CreateOk("archive.txt", kAttrArchive)));
  // Placed after the checks that rest on permissions alone, so those still run where extended
  // attributes are not supported.
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  EXPECT_EQ(StoredAttributes("plain.txt"), "");
  EXPECT_EQ(StoredAttributes("archive.txt"), "0x20");
}

TEST_F(DosfileTest, GbkNamesBecomeUtf8HostNames) {
  // The byte 5C here is the second half of a GBK character and not a path separator. A path split
  // byte by byte would look for a directory named 81.
  EXPECT_TRUE(DosfClose(CreateOk("\x81\x5C.TXT", 0)));  // U+4E57
  EXPECT_TRUE(fs::exists("\xE4\xB9\x97.TXT"));
  // no GBK character: passes unchanged
  EXPECT_TRUE(DosfClose(CreateOk("\xFF.TXT", 0)));
  EXPECT_TRUE(fs::exists("\xFF.TXT"));
}

// Gives each test a ten-byte file open for reading and writing. TearDown expects the close to
// succeed, so a test that closes handle_ must put an open handle back.
class ReadWriteTest : public DosfileTest {
 protected:
  void SetUp() override {
    DosfileTest::SetUp();
    WriteFile("data.bin", "0123456789");
    handle_ = OpenOk("data.bin", kAccessReadWrite);
  }
  void TearDown() override {
    EXPECT_TRUE(DosfClose(handle_));
    DosfileTest::TearDown();
  }
  DosHandle handle_ = kNoHandle;
};

TEST_F(ReadWriteTest, ReadingStopsAtTheEnd) {
  // Of the 8 bytes asked for from position 7, only 3 are left. The # marks show that the rest of
  // the buffer stays untouched.
  ASSERT_EQ(DosfSeek(handle_, 7, kSeekStart).value_or(-1), 7);
  std::string buffer(8, '#');
  // The fallback 99 keeps a failed read from looking like a short one, or below like the end of
  // the file.
  EXPECT_EQ(DosfRead(handle_, buffer.data(), 8).value_or(99), 3u);
  EXPECT_EQ(buffer, "789#####");  // only the bytes read change
  // the end of the file is no failure
  EXPECT_EQ(DosfRead(handle_, buffer.data(), 8).value_or(99), 0u);
  EXPECT_EQ(buffer, "789#####");
}

TEST_F(ReadWriteTest, SeekGivesTheAbsolutePosition) {
  EXPECT_EQ(DosfSeek(handle_, 0, kSeekEnd).value_or(-1), 10);
  EXPECT_EQ(DosfSeek(handle_, 4, kSeekStart).value_or(-1), 4);
  // One back from 4 gives 3, the position that the failing seeks below must leave alone.
  EXPECT_EQ(DosfSeek(handle_, -1, kSeekCurrent).value_or(-1), 3);

  // From the end, -11 would land at -1 in a ten-byte file. Origin 3 does not exist. The offset 1
  // << 31 is 2147483648, one more than a signed 32-bit position can hold, and is told apart from a
  // negative target by EOVERFLOW.
  for (const auto& [offset, origin, error] :
       {std::tuple<std::int64_t, std::uint8_t, int>{-1, kSeekStart, EINVAL},
        {-11, kSeekEnd, EINVAL},
        {0, 3, EINVAL},
        {std::int64_t{1} << 31, kSeekStart, EOVERFLOW},
        {std::int64_t{1} << 31, kSeekCurrent, EOVERFLOW}}) {
    EXPECT_EQ(DosfSeek(handle_, offset, origin).error(), error) << offset;
  }
  char c = 0;
  EXPECT_EQ(DosfRead(handle_, &c, 1).value_or(0), 1u);
  EXPECT_EQ(c, '3');  // failed seeks did not move
}

TEST_F(ReadWriteTest, ClosedHandlesFail) {
  ASSERT_TRUE(DosfClose(handle_));
  std::string buffer = "unchanged";
  EXPECT_EQ(DosfRead(handle_, buffer.data(), 4).error(), EBADF);
  EXPECT_EQ(buffer, "unchanged");
  EXPECT_EQ(DosfWrite(handle_, "abcd", 4).error(), EBADF);
  EXPECT_EQ(DosfSeek(handle_, 5, kSeekStart).error(), EBADF);
  EXPECT_EQ(DosfClose(handle_).error(), EBADF);
  // The closed handle is replaced because TearDown would otherwise report its second close as a
  // failure.
  handle_ = OpenOk("data.bin", kAccessRead);  // for the fixture's close
}

// A track of a 2.88 MB disk (36 sectors) and more pass in one call each.
TEST_F(DosfileTest, TransfersHaveNoSizeLimit) {
  // 18432 is 36 sectors of 512 bytes, 16385 is one byte more than 16 KiB, and the last size is
  // larger than a whole 2.88 MB disk.
  for (const std::uint32_t size : {18'432u, 16'385u, 3'000'000u}) {
    std::vector<unsigned char> data(size);
    // The values run 7, 38, 69 and so on, and repeat only after 256 bytes, so a lost or shifted
    // piece shows unless the shift is a multiple of 256.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
    const auto handle = DosfCreate("track.bin", kAccessReadWrite, 0);
    ASSERT_TRUE(handle);
    EXPECT_EQ(DosfWrite(*handle, data.data(), size).value_or(0), size);
    // Writing leaves the position at the end, so without this the read would return 0 bytes.
    EXPECT_EQ(DosfSeek(*handle, 0, kSeekStart).value_or(-1), 0);
    std::vector<unsigned char> back(size);
    EXPECT_EQ(DosfRead(*handle, back.data(), size).value_or(0), size);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(DosfClose(*handle));
  }
}

// Stamps of 2001-02-03 04:05:06 and of 2001-07-01 12:00:00 with the host
// times they stand for in each zone.
struct StampCase {
  const char* zone;
  std::uint32_t stamp;
  std::time_t host_time;
};

std::ostream& operator<<(std::ostream& out, const StampCase& c) {
  return out << Printable(c.zone);
}

class FileTimeTest : public DosfileTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(FileTimeTest, WriteTimeStaysAfterClose) {
  const StampCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  // With a write before it, the stamp has to survive the close: the host's own update of the write
  // time must not replace it.
  for (const bool write_first : {false, true}) {
    DosHandle handle = CreateOk("file.txt", kAttrArchive);
    if (write_first) {
      EXPECT_TRUE(DosfWrite(handle, "hello", 5));
    }
    EXPECT_TRUE(DosfSetFileTime(handle, c.stamp));
    EXPECT_TRUE(DosfClose(handle));
    EXPECT_EQ(StatOf("file.txt").st_mtime, c.host_time);

    handle = OpenOk("file.txt", kAccessRead);
    EXPECT_EQ(DosfGetFileTime(handle).value_or(0), c.stamp);
    EXPECT_TRUE(DosfClose(handle));
  }
}

// In 0x2A4320A3 the date word 2A43 holds year 21 after 1980, month 2 and day 3; the time word 20A3
// holds 4 hours, 5 minutes and 3 two-second steps. CST-8 is 8 hours ahead of UTC, so its host time
// is 28800 smaller. The July stamp falls into summer time, 4 hours behind UTC and not 5: 993988800
// + 14400 = 994003200.
INSTANTIATE_TEST_SUITE_P(Zones, FileTimeTest,
                         ::testing::Values(StampCase{"UTC0", 0x2A4320A3, 981173106},
                                           StampCase{"CST-8", 0x2A4320A3, 981144306},
                                           StampCase{"EST5EDT,M3.2.0,M11.1.0", 0x2AE16000,
                                                     994003200}));

TEST_F(DosfileTest, AStampWithoutDateIsTheStartOf1980) {
  ScopedTimeZone zone("UTC0");
  const DosHandle handle = CreateOk("file.txt", 0);
  EXPECT_TRUE(DosfSetFileTime(handle, 0x2A0320A3));  // month 0
  EXPECT_TRUE(DosfClose(handle));
  // The valid time of day in the stamp is dropped along with the bad date: this is 1980-01-01
  // 00:00:00 UTC, not 04:05:06.
  EXPECT_EQ(StatOf("file.txt").st_mtime, 315532800);
}

TEST_F(DosfileTest, AccessDateTakesTheDateOnly) {
  ScopedTimeZone zone("UTC0");
  WriteFile("file.txt", "x");
  const DosHandle handle = OpenOk("file.txt", kAccessRead);
  // The write time gets a known value first, so that a change made by the access date call would
  // be seen below. A handle opened for reading is enough for both.
  EXPECT_TRUE(DosfSetFileTime(handle, 0x2AE16000));
  EXPECT_TRUE(DosfSetAccessDate(handle, 0x2A4320A3, LongNames::kAvailable));
  // The lower word, the time of day, is cleared: 0x2A4320A3 becomes 0x2A430000. In seconds,
  // 981173106 loses 14706 (4 h 5 min 6 s) and gives 981158400.
  EXPECT_EQ(DosfGetAccessDate(handle, LongNames::kAvailable).value_or(0), 0x2A430000u);
  EXPECT_TRUE(DosfClose(handle));
  const struct stat st = StatOf("file.txt");
  EXPECT_EQ(st.st_atime, 981158400);  // 2001-02-03 00:00:00
  EXPECT_EQ(st.st_mtime, 993988800);  // the write time is left alone
}

TEST_F(DosfileTest, CreationTimeCannotBeSet) {
  WriteFile("file.txt", "x");
  const struct stat before = StatOf("file.txt");
  const DosHandle handle = OpenOk("file.txt", kAccessWrite);
  EXPECT_EQ(
      DosfSetCreationTime(handle, CreationTime{0x2A4320A3, 50}, LongNames::kAvailable).error(),
      ENOTSUP);
  EXPECT_TRUE(DosfClose(handle));
  const struct stat after = StatOf("file.txt");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Nanoseconds are compared as well, since a write time set anew within the same second would
  // pass the check on seconds.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile("file.txt"), "x");
}

TEST_F(DosfileTest, CreationTimeIsTheBirthTime) {
  // The birth time is not known in advance, so the clock is read before and after the file is made
  // and the stamp must lie between the two.
  const std::time_t start = std::time(nullptr);
  WriteFile("file.txt", "x");
  const std::time_t end = std::time(nullptr);
  const DosHandle handle = OpenOk("file.txt", kAccessRead);
  const auto created = DosfGetCreationTime(handle, LongNames::kAvailable);
  EXPECT_TRUE(DosfClose(handle));
  if (!created) GTEST_SKIP() << "the temporary directory's file system keeps no birth times";
  // The clocks may differ by a tick; stamps grow with time.
  EXPECT_GE(created->stamp, PackDosStamp(start - 2));
  EXPECT_LE(created->stamp, PackDosStamp(end + 2));
  // A stamp counts in steps of two seconds, so the hundredths run from 0 to 199 and not only to
  // 99.
  EXPECT_LT(created->hundredths, 200);
}

TEST_F(DosfileTest, LongNameOnlyServicesFailWithoutLongNames) {
  WriteFile("file.txt", "x");
  const struct stat before = StatOf("file.txt");
  const DosHandle handle = OpenOk("file.txt", kAccessWrite);
  constexpr LongNames kClassic = LongNames::kUnavailable;
  // With long names unavailable these four fail with ENOSYS, whatever the file system could do.
  // Even the creation time setter gives ENOSYS here and not the ENOTSUP it gives with long names.
  EXPECT_EQ(DosfGetAccessDate(handle, kClassic).error(), ENOSYS);
  EXPECT_EQ(DosfSetAccessDate(handle, 0x2A4320A3, kClassic).error(), ENOSYS);
  EXPECT_EQ(DosfGetCreationTime(handle, kClassic).error(), ENOSYS);
  EXPECT_EQ(DosfSetCreationTime(handle, CreationTime{0x2A4320A3, 50}, kClassic).error(), ENOSYS);
  EXPECT_TRUE(DosfClose(handle));
  const struct stat after = StatOf("file.txt");
  // The refused access date call must not have touched the file, so its access time is compared
  // down to the nanosecond.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

}  // namespace

}  // namespace kestra
