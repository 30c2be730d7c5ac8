// What the tests of the sector-level kinds share: a reading checked against
// the plain image it should give, and libdsk's reading of a file compared
// with it sector by sector.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/sector_image.h"
#include "tests/formats/floppy_images.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/sector_disk_builder.h"

namespace kestra {

// A floppy of every size, with and without a comment, as libdsk writes it.
struct WriterCase {
  std::string title;
  std::string kilobytes;
  std::optional<std::string> comment;
};

inline std::vector<WriterCase> WriterCases() {
  std::vector<WriterCase> cases;
  for (const std::string& size : kFloppySizes) {
    cases.push_back({size + " KB", size, std::nullopt});
    cases.push_back({size + " KB with a comment", size, "Disk " + size + ", side A"});
  }
  return cases;
}

inline std::string Describe(const DiskReading& reading) {
  return reading.image ? "an image" : "refused: " + reading.refusal;
}

// The plain image as libdsk reads file (of its type), going on past the
// sectors it cannot read; empty when it cannot read the file.
inline Bytes LibdskPlain(const Bytes& file, const std::string& type) {
  const std::string in = "libdsk-in." + type;
  const std::string out = "libdsk-out.img";
  std::remove(out.c_str());
  if (!WriteFileBytes(in, file) || !Dsktrans(in, type, out, "raw", std::nullopt, true)) return {};
  return ReadFileBytes(out);
}

// Where two images of the same size part, sectors in skip left out (libdsk
// fills a sector it could not read with a byte of its own).
inline std::string DifferenceOutside(const Bytes& got, const Bytes& want,
                                     const std::set<std::size_t>& skip) {
  if (got.size() != want.size()) {
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  }
  for (std::size_t at = 0; at < got.size(); ++at) {
    if (got[at] != want[at] && skip.count(at / 512) == 0) {
      return "first difference at byte " + std::to_string(at);
    }
  }
  return {};
}

inline std::size_t SectorIndex(const FloppyGeometry& g, const DamagedSector& d) {
  return (std::size_t{d.cylinder} * g.heads + d.head) * g.sectors_per_track + d.sector - 1;
}

inline std::vector<std::tuple<int, int, int, int>> Damage(const SectorImage& image) {
  std::vector<std::tuple<int, int, int, int>> list;
  for (const DamagedSector& d : image.damaged) {
    list.emplace_back(d.cylinder, d.head, d.sector, d.faults);
  }
  return list;
}

}  // namespace kestra
