// The plain image of the sector readers goes out a cylinder a write, with a
// step of progress a track; the floppy geometries it takes.
#include "formats/sector_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/formats/io_doubles.h"
#include "tests/support/first_difference.h"

namespace kestra {

namespace {

// Each write's offset and size.
class WriteLog : public ByteSink {
 public:
  // The request is noted before it is passed on, with the size asked for and not the size written.
  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(offset, bytes.size());
    return sink.WriteAt(offset, bytes);
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  // Open to the test because StepLog keeps a reference to its bytes; the log must therefore
  // outlive the StepLog.
  MemorySink sink;
};

// The sector number is added because the index alone repeats every 256 bytes and would make all
// sectors alike. Byte 0 of sector 1 is 1 + 512, stored as 1, where sector 0 has 0.
SectorImage Image(FloppyGeometry geometry) {
  SectorImage image;
  image.geometry = geometry;
  image.bytes.resize(std::size_t{geometry.Sectors()} * 512);
  for (std::size_t i = 0; i < image.bytes.size(); ++i) {
    image.bytes[i] = static_cast<std::uint8_t>(i / 512 + i);
  }
  return image;
}

TEST(WriteSectorImageTest, APieceAWriteAndAStepATrack) {
  for (const FloppyGeometry geometry :
       {FloppyGeometry{40, 1, 8}, FloppyGeometry{80, 2, 18}, FloppyGeometry{80, 2, 36}}) {
    const SectorImage image = Image(geometry);
    WriteLog log;
    StepLog steps(log.sink.Bytes());
    ASSERT_TRUE(WriteSectorImage(image, log, steps));
    EXPECT_EQ(FirstDifference(log.sink.Bytes(), image.bytes), "");
    const std::size_t total = image.bytes.size();
    const std::size_t track_bytes = std::size_t{geometry.sectors_per_track} * 512;
    // The division rounds up, so a short last piece counts as a write of its own.
    ASSERT_EQ(log.writes.size(), (total + kWritePiece - 1) / kWritePiece);
    for (std::size_t w = 0; w < log.writes.size(); ++w) {
      EXPECT_EQ(log.writes[w], std::make_pair(std::uint64_t{w * kWritePiece},
                                              std::min(kWritePiece, total - w * kWritePiece)));
    }
    ASSERT_EQ(steps.steps.size(), geometry.Tracks());
    // Zero means the start was announced before the first step; an empty optional would mean it
    // was not announced at all.
    EXPECT_EQ(steps.steps_before_start, std::optional<std::size_t>(0));
    for (std::size_t t = 0; t < steps.steps.size(); ++t) {
      EXPECT_DOUBLE_EQ(steps.steps[t].fraction, double(t + 1) / geometry.Tracks());
      // The piece that holds the track's end is written before its step.
      const std::size_t pieces = ((t + 1) * track_bytes + kWritePiece - 1) / kWritePiece;
      // Whole pieces are on the sink by then, so the count may run ahead of the track. If a piece
      // held two tracks, the first and second steps would both see one piece. The minimum covers a
      // short last piece.
      EXPECT_EQ(steps.steps[t].written, std::min(pieces * kWritePiece, total));
    }
  }
}

TEST(WriteSectorImageTest, StopsAtAFullDisk) {
  const SectorImage image = Image({80, 2, 18});
  // The limit is no multiple of 512 (195 sectors are 99840 bytes), so it falls inside a sector and
  // one write comes out short. The bytes that fit must stay.
  LimitedSink sink(100000);
  NoProgress quiet;
  EXPECT_FALSE(WriteSectorImage(image, sink, quiet));
  EXPECT_EQ(sink.Bytes().size(), 100000u);
}

TEST(IsFloppyGeometryTest, TheFat12Floppies) {
  for (const FloppyGeometry g :
       {FloppyGeometry{40, 1, 8}, FloppyGeometry{40, 1, 9}, FloppyGeometry{40, 2, 8},
        FloppyGeometry{40, 2, 9}, FloppyGeometry{80, 2, 9}, FloppyGeometry{80, 2, 15},
        FloppyGeometry{80, 2, 18}, FloppyGeometry{80, 2, 21}, FloppyGeometry{80, 2, 36}}) {
    EXPECT_TRUE(IsFloppyGeometry(g)) << DescribeGeometry(g);
  }
  // Near misses: one side too few, a cylinder or a sector too many, an 8-inch layout, and nothing
  // at all.
  for (const FloppyGeometry g :
       {FloppyGeometry{80, 1, 9}, FloppyGeometry{41, 2, 9}, FloppyGeometry{80, 2, 10},
        FloppyGeometry{77, 2, 26}, FloppyGeometry{0, 0, 0}}) {
    EXPECT_FALSE(IsFloppyGeometry(g)) << DescribeGeometry(g);
  }
  // Counts of one take the singular.
  EXPECT_EQ(DescribeGeometry({40, 1, 1}), "40 cylinders, 1 head, 1 sector a track");
}

}  // namespace

}  // namespace kestra
