#include "dosfile/file_handles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <array>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dosfile/attributes.h"
#include "dosfile/dos_time.h"
#include "dosfile/flags.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

constexpr DosHandle kNoHandle = 0xBEEF;

// Opens path with the services and expects success.
DosHandle OpenOk(const ShortString& path, std::uint8_t mode) {
  DosHandle handle = kNoHandle;
  DosfOpen(path, handle, mode, kOpenExisting);
  EXPECT_TRUE(DosfOk()) << path;
  return handle;
}

struct stat StatOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(stat(path, &st), 0) << path;
  return st;
}

TEST_F(DosfileTest, OpenFindsTheFileInAnyCase) {
  WriteFile("disk.img", "content");
  const DosHandle handle = OpenOk("DISK.IMG", kAccessRead);
  std::array<char, 16> buffer{};
  std::uint32_t count = buffer.size();
  DosfRead(handle, count, buffer.data());
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(std::string(buffer.data(), count), "content");
  DosfClose(handle);
  EXPECT_TRUE(DosfOk());
}

TEST_F(DosfileTest, OpenNeverCreatesWithActionZero) {
  DosHandle handle = kNoHandle;
  DosfLastOk = true;
  DosfOpen("NEW.TXT", handle, kAccessReadWrite, kOpenExisting);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_TRUE(fs::is_empty(Dir()));

  DosfOpen("NEW.TXT", handle, kAccessReadWrite, kOpenOrCreate);
  EXPECT_TRUE(DosfOk());
  EXPECT_NE(handle, kNoHandle);
  DosfClose(handle);
  EXPECT_TRUE(fs::exists("NEW.TXT"));
}

TEST_F(DosfileTest, OpenRefusesWhatIsNoRegularFile) {
  fs::create_directory("dir");
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  for (const char* refused : {"DIR", "DANGLING", "MISSING\\X", "X:\\FILE", ".."}) {
    DosHandle handle = kNoHandle;
    DosfLastOk = true;
    DosfOpen(refused, handle, kAccessRead, kOpenExisting);
    EXPECT_FALSE(DosfOk()) << refused;
    EXPECT_EQ(handle, kNoHandle) << refused;
  }
}

TEST_F(DosfileTest, ALinkToAFileIsThatFile) {
  WriteFile("target.img", "target");
  ASSERT_EQ(symlink("target.img", "link.img"), 0);
  const DosHandle handle = OpenOk("LINK.IMG", kAccessRead);
  char buffer[6];
  std::uint32_t count = sizeof buffer;
  DosfRead(handle, count, buffer);
  EXPECT_EQ(std::string(buffer, count), "target");
  DosfClose(handle);
}

TEST_F(DosfileTest, CreateNeverFollowsADanglingLink) {
  ASSERT_EQ(symlink("sentinel-target", "dangling"), 0);
  DosHandle handle = kNoHandle;
  DosfCreate("DANGLING", handle, kAccessWrite, 0);
  EXPECT_FALSE(DosfOk());
  EXPECT_FALSE(fs::exists("sentinel-target"));
}

// A FIFO without a writer would block an ordinary open forever.
TEST_F(DosfileTest, OpenOfAFifoFailsAtOnce) {
  ASSERT_EQ(mkfifo("pipe.img", 0644), 0);
  const std::vector<std::function<void(DosHandle&)>> opens = {
      [](DosHandle& h) { DosfOpen("PIPE.IMG", h, kAccessRead, kOpenExisting); },
      [](DosHandle& h) { DosfOpen("pipe.img", h, kAccessWrite, kOpenOrCreate); },
      [](DosHandle& h) { DosfCreate("pipe.img", h, kAccessWrite, kAttrArchive); }};
  for (const auto& open_it : opens) {
    EXPECT_EXIT(
        {
          alarm(10);  // ends the child if the open blocks
          DosHandle handle = kNoHandle;
          open_it(handle);
          _exit(!DosfOk() && handle == kNoHandle ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(DosfileTest, AReadOnlyFileStaysUnchangedAlsoForRoot) {
  WriteFile("locked.txt", "keep");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);
  for (const std::uint8_t mode : {kAccessWrite, kAccessReadWrite}) {
    DosHandle handle = kNoHandle;
    DosfOpen("LOCKED.TXT", handle, mode, kOpenExisting);
    EXPECT_FALSE(DosfOk());
    EXPECT_EQ(handle, kNoHandle);
    for (const std::uint8_t attributes : {0, 0x20}) {
      DosfCreate("locked.txt", handle, mode, attributes);
      EXPECT_FALSE(DosfOk());
      EXPECT_EQ(handle, kNoHandle);
    }
  }
  EXPECT_EQ(ReadFile("locked.txt"), "keep");
  const DosHandle reader = OpenOk("locked.txt", kAccessRead);
  DosfClose(reader);
}

TEST_F(DosfileTest, CreateEmptiesTheFileOfAnySpelling) {
  WriteFile("readme.txt", "old content");
  DosHandle handle = kNoHandle;
  DosfCreate("README.TXT", handle, kAccessWrite, 0);
  ASSERT_TRUE(DosfOk());
  std::uint32_t count = 3;
  DosfWrite(handle, count, "new");
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(count, 3u);
  DosfClose(handle);
  EXPECT_EQ(ReadFile("readme.txt"), "new");
  EXPECT_FALSE(fs::exists("README.TXT"));
}

TEST_F(DosfileTest, CreateAppliesTheAttributes) {
  DosHandle handle = kNoHandle;
  DosfCreate("plain.txt", handle, kAccessWrite, 0);
  DosfClose(handle);
  DosfCreate("locked.txt", handle, kAccessWrite, kAttrReadOnly);
  ASSERT_TRUE(DosfOk());
  std::uint32_t count = 4;
  DosfWrite(handle, count, "data");  // the creating handle may still write
  EXPECT_TRUE(DosfOk());
  DosfClose(handle);
  EXPECT_EQ(ReadFile("locked.txt"), "data");
  EXPECT_EQ(Permissions("locked.txt") & 0222, 0u);
  DosfCreate("archive.txt", handle, kAccessWrite, kAttrArchive);
  DosfClose(handle);
  if (!HaveUserXattrs()) GTEST_SKIP() << "the temporary directory takes no user xattrs";
  EXPECT_EQ(StoredAttributes("plain.txt"), "");
  EXPECT_EQ(StoredAttributes("archive.txt"), "0x20");
}

TEST_F(DosfileTest, GbkNamesBecomeUtf8HostNames) {
  DosHandle handle = kNoHandle;
  DosfCreate("\x81\x5C.TXT", handle, kAccessWrite, 0);  // U+4E57
  ASSERT_TRUE(DosfOk());
  DosfClose(handle);
  EXPECT_TRUE(fs::exists("\xE4\xB9\x97.TXT"));
  DosfCreate("\xFF.TXT", handle, kAccessWrite, 0);  // no GBK character: passes unchanged
  ASSERT_TRUE(DosfOk());
  DosfClose(handle);
  EXPECT_TRUE(fs::exists("\xFF.TXT"));
}

class ReadWriteTest : public DosfileTest {
 protected:
  void SetUp() override {
    DosfileTest::SetUp();
    WriteFile("data.bin", "0123456789");
    handle_ = OpenOk("data.bin", kAccessReadWrite);
  }
  void TearDown() override {
    DosfClose(handle_);
    DosfileTest::TearDown();
  }
  DosHandle handle_ = kNoHandle;
};

TEST_F(ReadWriteTest, ReadingStopsAtTheEnd) {
  std::int32_t position = 7;
  DosfSeek(handle_, position, kSeekStart);
  std::string buffer(8, '#');
  std::uint32_t count = buffer.size();
  DosfRead(handle_, count, buffer.data());
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer, "789#####");  // only the bytes read change

  count = buffer.size();
  DosfRead(handle_, count, buffer.data());
  EXPECT_TRUE(DosfOk());  // the end of the file is no failure
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, "789#####");
}

TEST_F(ReadWriteTest, SeekGivesTheAbsolutePosition) {
  std::int32_t position = 0;
  DosfSeek(handle_, position, kSeekEnd);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(position, 10);
  position = 4;
  DosfSeek(handle_, position, kSeekStart);
  EXPECT_EQ(position, 4);
  position = -1;
  DosfSeek(handle_, position, kSeekCurrent);
  EXPECT_EQ(position, 3);

  for (const auto& [offset, origin] :
       {std::pair<std::int32_t, std::uint8_t>{-1, kSeekStart}, {-11, kSeekEnd}, {0, 3}}) {
    position = offset;
    DosfSeek(handle_, position, origin);
    EXPECT_FALSE(DosfOk());
    EXPECT_EQ(position, offset);
  }
  char c = 0;
  std::uint32_t count = 1;
  DosfRead(handle_, count, &c);
  EXPECT_EQ(c, '3');  // failed seeks did not move
}

TEST_F(ReadWriteTest, ClosedHandlesFail) {
  DosfClose(handle_);
  std::string buffer = "unchanged";
  std::uint32_t count = 4;
  DosfRead(handle_, count, buffer.data());
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(buffer, "unchanged");
  DosfWrite(handle_, count, "abcd");
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(count, 4u);
  std::int32_t position = 5;
  DosfSeek(handle_, position, kSeekStart);
  EXPECT_FALSE(DosfOk());
  EXPECT_EQ(position, 5);
  DosfClose(handle_);
  EXPECT_FALSE(DosfOk());
  handle_ = OpenOk("data.bin", kAccessRead);  // for the fixture's close
}

// A track of a 2.88 MB disk (36 sectors) and more pass in one call each.
TEST_F(DosfileTest, TransfersHaveNoSizeLimit) {
  for (const std::uint32_t size : {18'432u, 16'385u, 3'000'000u}) {
    std::vector<unsigned char> data(size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
    DosHandle handle = kNoHandle;
    DosfCreate("track.bin", handle, kAccessReadWrite, 0);
    std::uint32_t count = size;
    DosfWrite(handle, count, data.data());
    EXPECT_TRUE(DosfOk());
    EXPECT_EQ(count, size);
    std::int32_t position = 0;
    DosfSeek(handle, position, kSeekStart);
    std::vector<unsigned char> back(size);
    count = size;
    DosfRead(handle, count, back.data());
    EXPECT_TRUE(DosfOk());
    EXPECT_EQ(count, size);
    EXPECT_EQ(back, data);
    DosfClose(handle);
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
  for (const bool write_first : {false, true}) {
    DosHandle handle = kNoHandle;
    DosfCreate("file.txt", handle, kAccessWrite, kAttrArchive);
    if (write_first) {
      std::uint32_t count = 5;
      DosfWrite(handle, count, "hello");
    }
    DosfSetFileTime(handle, c.stamp);
    EXPECT_TRUE(DosfOk());
    DosfClose(handle);
    EXPECT_EQ(StatOf("file.txt").st_mtime, c.host_time);

    handle = OpenOk("file.txt", kAccessRead);
    std::uint32_t stamp = 0;
    DosfGetFileTime(handle, stamp);
    EXPECT_TRUE(DosfOk());
    EXPECT_EQ(stamp, c.stamp);
    DosfClose(handle);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, FileTimeTest,
                         ::testing::Values(StampCase{"UTC0", 0x2A4320A3, 981173106},
                                           StampCase{"CST-8", 0x2A4320A3, 981144306},
                                           StampCase{"EST5EDT,M3.2.0,M11.1.0", 0x2AE16000,
                                                     994003200}));

TEST_F(DosfileTest, AStampWithoutDateIsTheStartOf1980) {
  ScopedTimeZone zone("UTC0");
  DosHandle handle = kNoHandle;
  DosfCreate("file.txt", handle, kAccessWrite, 0);
  DosfSetFileTime(handle, 0x2A0320A3);  // month 0
  EXPECT_TRUE(DosfOk());
  DosfClose(handle);
  EXPECT_EQ(StatOf("file.txt").st_mtime, 315532800);
}

TEST_F(DosfileTest, AccessDateTakesTheDateOnly) {
  ScopedTimeZone zone("UTC0");
  WriteFile("file.txt", "x");
  const DosHandle handle = OpenOk("file.txt", kAccessRead);
  DosfSetFileTime(handle, 0x2AE16000);
  DosfSetAccessDate(handle, 0x2A4320A3);
  EXPECT_TRUE(DosfOk());
  std::uint32_t stamp = 0;
  DosfGetAccessDate(handle, stamp);
  EXPECT_TRUE(DosfOk());
  EXPECT_EQ(stamp, 0x2A430000u);
  DosfClose(handle);
  const struct stat st = StatOf("file.txt");
  EXPECT_EQ(st.st_atime, 981158400);  // 2001-02-03 00:00:00
  EXPECT_EQ(st.st_mtime, 993988800);  // the write time is left alone
}

TEST_F(DosfileTest, CreationTimeCannotBeSet) {
  WriteFile("file.txt", "x");
  const struct stat before = StatOf("file.txt");
  const DosHandle handle = OpenOk("file.txt", kAccessWrite);
  DosfLastOk = true;
  DosfSetCreationTime(handle, 0x2A4320A3, 50);
  EXPECT_FALSE(DosfOk());
  DosfClose(handle);
  const struct stat after = StatOf("file.txt");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile("file.txt"), "x");
}

TEST_F(DosfileTest, CreationTimeIsTheBirthTime) {
  const std::time_t start = std::time(nullptr);
  WriteFile("file.txt", "x");
  const std::time_t end = std::time(nullptr);
  const DosHandle handle = OpenOk("file.txt", kAccessRead);
  std::uint32_t stamp = 0;
  std::uint8_t hundredths = 255;
  DosfGetCreationTime(handle, stamp, hundredths);
  const bool ok = DosfOk();
  DosfClose(handle);
  if (!ok) GTEST_SKIP() << "the temporary directory's file system keeps no birth times";
  // The clocks may differ by a tick; stamps grow with time.
  EXPECT_GE(stamp, PackDosStamp(start - 2));
  EXPECT_LE(stamp, PackDosStamp(end + 2));
  EXPECT_LT(hundredths, 200);
}

TEST_F(DosfileTest, LongNameOnlyServicesFailWithoutLongNames) {
  WriteFile("file.txt", "x");
  const struct stat before = StatOf("file.txt");
  const DosHandle handle = OpenOk("file.txt", kAccessWrite);
  LfnAvailable = false;
  std::uint32_t stamp = 0x12345678;
  std::uint8_t hundredths = 77;
  const std::vector<std::function<void()>> services = {
      [&] { DosfGetAccessDate(handle, stamp); }, [&] { DosfSetAccessDate(handle, 0x2A4320A3); },
      [&] { DosfGetCreationTime(handle, stamp, hundredths); },
      [&] { DosfSetCreationTime(handle, 0x2A4320A3, 50); }};
  for (const auto& service : services) {
    DosfLastOk = true;
    service();
    EXPECT_FALSE(DosfOk());
  }
  EXPECT_EQ(stamp, 0x12345678u);
  EXPECT_EQ(hundredths, 77);
  DosfClose(handle);
  const struct stat after = StatOf("file.txt");
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

}  // namespace

}  // namespace kestra
