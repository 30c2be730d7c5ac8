// ImageDisk, TeleDisk and CopyQM files, disks without a BPB and plain
// images behind a header, run through the real binary in both command
// lines: what comes out must be what mcopy takes from the source image.
// The files are written by libdsk's dsktrans, an independent writer, or by
// the test support where a case needs what dsktrans does not write.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/sector_disk_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class SectorKindsRunTest : public TempDirTest {
 protected:
  // A disk of kilobytes with files of several sizes, one in a folder.
  void MakeSource(const std::string& kilobytes) {
    ASSERT_TRUE(MakeImage("source.img", kilobytes));
    WriteFile("files/A.TXT", "first file\n");
    WriteFile("files/Long name.txt", std::string(3000, 'x'));
    std::string big;
    for (int i = 0; i < 6000; ++i) big += static_cast<char>('a' + i % 26);
    WriteFile("files/DIR/BIG.BIN", big);
    ASSERT_EQ(CaptureSplit("mcopy -s -m -i source.img files/* ::").status, 0);
    ASSERT_EQ(CaptureSplit("mkdir ref && mcopy -s -m -n -i source.img '::*' ref/").status, 0);
  }

  // Runs kestra with arguments (a shell line) here.
  KestraResult Kestra(const std::string& arguments) {
    return CaptureSplit("TZ=UTC timeout 60 " + ShellQuote(KestraBinary()) + " " + arguments);
  }

  // The tree at out holds exactly what mcopy took from the source.
  void ExpectSameAsMcopy(const std::string& out) {
    const KestraResult diff = CaptureSplit("diff -r ref " + ShellQuote(out));
    EXPECT_EQ(diff.status, 0) << diff.output;
  }

  void ExpectSameBytes(const std::string& a, const std::string& b) {
    EXPECT_EQ(CaptureSplit("cmp " + ShellQuote(a) + " " + ShellQuote(b)).status, 0)
        << a << " " << b;
  }
};

struct FixtureCase {
  const char* kind;       // dsktrans's output type
  const char* extension;  // of the file
  const char* kind_line;  // the classic command line's
};

const FixtureCase kFixtures[] = {
    {"imd", "IMD", " is a IMD file."},
    {"tele", "TD0", " is a TD0 file."},
    {"copyqm", "CQM", " is a CQM file."},
};

const char* const kSizes[] = {"160", "180", "320", "360", "720", "1200", "1440", "2880"};

// Every floppy size in every kind, with and without a comment: listed,
// extracted in both command lines and kept as a plain image equal to the
// source.
TEST_F(SectorKindsRunTest, EveryFixtureComesOutAsMcopyTakesItFromTheSource) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  for (const char* size : kSizes) {
    for (const FixtureCase& fixture : kFixtures) {
      for (const bool comment : {false, true}) {
        SCOPED_TRACE(std::string(fixture.kind) + " " + size + (comment ? " with a comment" : ""));
        std::filesystem::remove_all(Dir() / "ref");
        MakeSource(size);
        const std::string name = std::string("DISK.") + fixture.extension;
        ASSERT_TRUE(
            Dsktrans("source.img", "raw", name, fixture.kind,
                     comment ? std::optional<std::string>("made for a test") : std::nullopt));

        const KestraResult linux = Kestra("-o linux " + name);
        EXPECT_EQ(linux.status, 0) << linux.output << linux.errors.size();
        ExpectSameAsMcopy("linux");

        const KestraResult classic = Kestra(name + " CLASSIC");
        EXPECT_EQ(classic.status, 0) << classic.output;
        EXPECT_NE(classic.output.find(name + fixture.kind_line), std::string::npos)
            << classic.output;
        EXPECT_NE(classic.output.find("  Changed successfully!"), std::string::npos);
        ExpectSameAsMcopy("CLASSIC");

        const KestraResult kept = Kestra("-c -o kept " + name);
        EXPECT_EQ(kept.status, 0) << kept.output;
        ExpectSameBytes("kept/DISK.IMA", "source.img");

        std::filesystem::remove_all(Dir() / "linux");
        std::filesystem::remove_all(Dir() / "CLASSIC");
        std::filesystem::remove_all(Dir() / "kept");
        std::filesystem::remove(Dir() / name);
        std::filesystem::remove(Dir() / "source.img");
        std::filesystem::remove_all(Dir() / "files");
      }
    }
  }
}

// TeleDisk's advanced compression, by the test support's LZHUF encoder;
// libdsk reads it back to the same plain image first.
TEST_F(SectorKindsRunTest, AdvancedTeleDiskComesOutAsMcopyTakesIt) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  MakeSource("1440");
  const Bytes plain = ReadFileBytes("source.img");
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  ChooseTdEncodings(tracks);
  WriteBytes("ADV.TD0", BuildTeleDisk(tracks, TdOptions{true, 21, std::nullopt, 2}));
  ASSERT_TRUE(Dsktrans("ADV.TD0", "tele", "back.img", "raw"));
  ExpectSameBytes("back.img", "source.img");
  const KestraResult run = Kestra("-o out ADV.TD0");
  EXPECT_EQ(run.status, 0) << run.output;
  ExpectSameAsMcopy("out");
}

// A track read with CRC errors: its sectors are zeros, one line says how
// many, the files that reach them are damaged and the run fails; a file
// elsewhere comes out whole.
TEST_F(SectorKindsRunTest, SectorsReadWithAnErrorMakeTheFilesOnThemDamaged) {
  SKIP_WITHOUT_MTOOLS();
  MakeSource("1440");
  const Bytes plain = ReadFileBytes("source.img");
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  // Cylinder 1, head 0: past the root directory, where the data begins.
  for (BuiltTrack& track : tracks) {
    if (track.cylinder != 1 || track.head != 0) continue;
    for (BuiltSector& sector : track.sectors) sector.imd_record = 5;
  }
  ImdOptions options;
  options.compress = false;
  WriteBytes("BAD.IMD", BuildImageDisk(tracks, options));
  const KestraResult test = Kestra("-t BAD.IMD");
  EXPECT_EQ(test.status, 1) << test.output;
  bool said = false;
  for (const std::string& line : test.errors)
    said = said || line.find("18 sectors are damaged") != std::string::npos;
  EXPECT_TRUE(said) << test.output;
  const KestraResult classic = Kestra("BAD.IMD OUT");
  EXPECT_NE(classic.output.find("Damaged file"), std::string::npos) << classic.output;
  EXPECT_EQ(ReadFile("OUT/A.TXT"), "first file\n");
}

struct RefusalCase {
  const char* title;
  const char* name;
  Bytes (*make)(const Bytes& plain);
  const char* reason;
};

const RefusalCase kRefusals[] = {
    {"TeleDisk 1.x advanced compression", "OLD.TD0",
     [](const Bytes& plain) {
       std::vector<BuiltTrack> tracks = TracksOf(plain);
       return BuildTeleDisk(tracks, TdOptions{true, 10, std::nullopt, 2});
     },
     "TeleDisk 1.x advanced compression"},
    {"sectors of 256 bytes", "SMALL.IMD",
     [](const Bytes& plain) {
       std::vector<BuiltTrack> tracks = TracksOf(plain);
       for (BuiltTrack& track : tracks) {
         for (BuiltSector& sector : track.sectors) {
           sector.size_code = 1;
           sector.data.resize(256);
         }
       }
       return BuildImageDisk(tracks);
     },
     "sectors of 256 bytes"},
};

// A file of these kinds that is no FAT12 floppy is refused with a line
// that says what it holds, in both command lines, and the run fails.
TEST_F(SectorKindsRunTest, FilesThatAreNoFloppyAreRefusedWithTheirReason) {
  SKIP_WITHOUT_MTOOLS();
  MakeSource("1440");
  const Bytes plain = ReadFileBytes("source.img");
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.title);
    WriteBytes(c.name, c.make(plain));
    const KestraResult linux = Kestra(std::string("-l ") + c.name);
    EXPECT_EQ(linux.status, 1) << linux.output;
    EXPECT_EQ(linux.output, std::string(c.name) + ": failed\n");  // one line, once
    bool said = false;
    for (const std::string& line : linux.errors)
      said = said || line.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << "no reason on standard error";
    const KestraResult classic = Kestra(std::string(c.name) + " OUT /L");
    EXPECT_NE(classic.output.find(c.reason), std::string::npos) << classic.output;
  }
}

// A 360 KB disk whose boot sector holds no BPB: read with the geometry its
// media byte stands for, said in one line.
TEST_F(SectorKindsRunTest, ADiskWithoutABpbIsReadByItsMediaByte) {
  SKIP_WITHOUT_MTOOLS();
  MakeSource("360");
  Bytes image = ReadFileBytes("source.img");
  std::fill(image.begin() + 3, image.begin() + 62, std::uint8_t{0});  // no BPB, no OEM name
  WriteBytes("NOBPB.IMG", image);
  const KestraResult classic = Kestra("NOBPB.IMG OUT");
  EXPECT_EQ(classic.status, 0) << classic.output;
  EXPECT_NE(classic.output.find("NOBPB.IMG is a uncompress IMG file."), std::string::npos)
      << classic.output;
  EXPECT_NE(classic.output.find("40 cylinders, 2 heads, 9 sectors a track"), std::string::npos)
      << classic.output;
  ExpectSameAsMcopy("OUT");
  // -c copies it as it is: a disk without a BPB stays one.
  const KestraResult kept = Kestra("-c -o kept NOBPB.IMG");
  EXPECT_EQ(kept.status, 0) << kept.output;
  ExpectSameBytes("kept/NOBPB.IMA", "NOBPB.IMG");
}

// A plain image after a header of 4 KB: read in place, the offset said.
TEST_F(SectorKindsRunTest, APlainImageBehindAHeaderIsReadInPlace) {
  SKIP_WITHOUT_MTOOLS();
  MakeSource("1440");
  Bytes file(4096, 0x41);
  const Bytes image = ReadFileBytes("source.img");
  file.insert(file.end(), image.begin(), image.end());
  WriteBytes("HEADED.IMG", file);
  const KestraResult classic = Kestra("HEADED.IMG OUT");
  EXPECT_EQ(classic.status, 0) << classic.output;
  EXPECT_NE(classic.output.find("HEADED.IMG is a uncompress IMG file."), std::string::npos);
  EXPECT_NE(classic.output.find("after a header of 4096 bytes"), std::string::npos)
      << classic.output;
  ExpectSameAsMcopy("OUT");
  const KestraResult linux = Kestra("-o linux HEADED.IMG");
  EXPECT_EQ(linux.status, 0) << linux.output;
  ExpectSameAsMcopy("linux");
  // -c writes the plain image without the header.
  const KestraResult kept = Kestra("-c -o kept HEADED.IMG");
  EXPECT_EQ(kept.status, 0) << kept.output;
  ExpectSameBytes("kept/HEADED.IMA", "source.img");
}

// Inside archives they are members like any other, and the JSON names
// their kind.
TEST_F(SectorKindsRunTest, InArchivesTheyAreMembersOfTheirKind) {
  SKIP_WITHOUT_MTOOLS();
  SKIP_WITHOUT_DSKTRANS();
  MakeSource("720");
  ASSERT_TRUE(Dsktrans("source.img", "raw", "DISK1.TD0", "tele"));
  ASSERT_TRUE(Dsktrans("source.img", "raw", "disk.imd", "imd"));
  ASSERT_EQ(CaptureSplit("zip -q set.zip DISK1.TD0 && gzip disk.imd").status, 0);
  const KestraResult run = Kestra("--json -l set.zip disk.imd.gz");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(R"("path":"set.zip/DISK1.TD0","kind":"teledisk","outcome":"listed")"),
            std::string::npos)
      << run.output;
  EXPECT_NE(
      run.output.find(R"("path":"disk.imd.gz/disk.imd","kind":"imagedisk","outcome":"listed")"),
      std::string::npos)
      << run.output;
}

}  // namespace

}  // namespace kestra
