/*
 * Turns a plain disk image into tracks and writes such tracks as disk-image files in memory.
 * TracksOf takes the geometry from the boot sector and copies the sectors out; a test may then
 * change numbers, records or flags, or let ChooseTdEncodings pick encodings, before BuildImageDisk
 * or BuildTeleDisk writes them. The writers take the records and flags as given, so a damaged
 * track comes out damaged. Dsktrans stands apart and drives the external tool through the shell.
 */
#include "tests/support/sector_disk_builder.h"

#include <algorithm>
#include <numeric>

#include "tests/support/lzhuf_encoder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& to, std::span<const std::uint8_t> bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

void Append16(Bytes& to, std::size_t value) {
  to.push_back(static_cast<std::uint8_t>(value & 0xFF));
  to.push_back(static_cast<std::uint8_t>(value >> 8));
}

bool AllOneByte(const Bytes& data) {
  return !data.empty() &&
         std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data.front(); });
}

// Encoding 1: pairs of bytes, each run of equal pairs one entry.
Bytes EncodePattern(const Bytes& data) {
  Bytes out;
  // Takes whole pairs, so the data needs an even length. AA BB AA BB CC DD becomes 02 00 AA BB 01
  // 00 CC DD: a 16-bit count, low byte first, then the pair.
  for (std::size_t at = 0; at + 1 < data.size();) {
    std::size_t count = 1;
    while (at + 2 * count + 1 < data.size() && data[at + 2 * count] == data[at] &&
           data[at + 2 * count + 1] == data[at + 1]) {
      ++count;
    }
    Append16(out, count);
    out.push_back(data[at]);
    out.push_back(data[at + 1]);
    at += 2 * count;
  }
  return out;
}

// Encoding 2: runs of a repeated pair as (1, r, pair), everything else in
// literal blocks of at most 255 bytes.
Bytes EncodeRunLength(const Bytes& data) {
  Bytes out;
  Bytes literal;
  auto flush = [&] {
    // The length has one byte, so 600 pending bytes go out as blocks of 255, 255 and 90; with
    // nothing pending, nothing is written.
    for (std::size_t at = 0; at < literal.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, literal.size() - at);
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), literal.begin() + static_cast<std::ptrdiff_t>(at),
                 literal.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    literal.clear();
  };
  for (std::size_t at = 0; at < data.size();) {
    std::size_t repeats = 1;
    while (at + 2 * repeats + 1 < data.size() && repeats < 255 &&
           data[at + 2 * repeats] == data[at] && data[at + 2 * repeats + 1] == data[at + 1]) {
      ++repeats;
    }
    // An entry takes four bytes, as many as two raw pairs, so it saves space from three repeats
    // on.
    if (repeats >= 3 && at + 1 < data.size()) {
      flush();
      out.push_back(1);
      out.push_back(static_cast<std::uint8_t>(repeats));
      out.push_back(data[at]);
      out.push_back(data[at + 1]);
      at += 2 * repeats;
    } else {
      literal.push_back(data[at]);
      // Moves on by one byte, not by a pair, so a run can begin at an odd offset: 01 AA BB AA BB
      // AA BB becomes 00 01 01, then 01 03 AA BB.
      ++at;
    }
  }
  flush();
  return out;
}

std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

std::string MissingDsktrans() {
  return HaveCommand("dsktrans") ? std::string() : std::string("dsktrans");
}

bool Dsktrans(const std::string& in, const std::string& in_type, const std::string& out,
              const std::string& out_type, const std::optional<std::string>& comment,
              bool stubborn) {
  std::string command = std::string("dsktrans ") + (stubborn ? "-stubborn " : "") + "-itype " +
                        ShellQuote(in_type) + " " + ShellQuote(in) + " -otype " +
                        ShellQuote(out_type) + " " + ShellQuote(out);
  if (comment) command += " -comment " + ShellQuote(*comment);
  return RunCommand(command + " </dev/null >/dev/null 2>&1") == 0;
}

PlainGeometry GeometryOf(std::span<const std::uint8_t> plain) {
  PlainGeometry g;
  g.sectors = Le16(plain, 24);
  g.heads = Le16(plain, 26);
  std::size_t total = Le16(plain, 19);
  if (total == 0) total = Le16(plain, 32) | std::size_t{Le16(plain, 34)} << 16;
  // With no sectors or heads the division is skipped, cylinders stays 0 and TracksOf returns no
  // tracks. Otherwise 2880 sectors, 18 to a track on 2 heads, give 80 cylinders; a partial last
  // one is dropped.
  if (g.sectors != 0 && g.heads != 0) {
    g.cylinders = static_cast<int>(total / static_cast<std::size_t>(g.sectors * g.heads));
  }
  return g;
}

std::vector<BuiltTrack> TracksOf(std::span<const std::uint8_t> plain, int interleave) {
  const PlainGeometry g = GeometryOf(plain);
  // Where each sector goes: the next free slot interleave steps on.
  std::vector<int> order(static_cast<std::size_t>(g.sectors), 0);
  // Zero marks a free slot, as numbers start at 1. With 8 sectors and an interleave of 2, sectors
  // 1 to 4 take slots 0, 2, 4 and 6, sector 5 finds slot 0 taken and moves to 1, and the track
  // reads 1 5 2 6 3 7 4 8.
  int slot = 0;
  for (int number = 1; number <= g.sectors; ++number) {
    while (order[static_cast<std::size_t>(slot)] != 0) slot = (slot + 1) % g.sectors;
    order[static_cast<std::size_t>(slot)] = number;
    slot = (slot + interleave) % g.sectors;
  }
  std::vector<BuiltTrack> tracks;
  for (int c = 0; c < g.cylinders; ++c) {
    for (int h = 0; h < g.heads; ++h) {
      BuiltTrack track;
      track.cylinder = static_cast<std::uint8_t>(c);
      track.head = static_cast<std::uint8_t>(h);
      for (const int number : order) {
        // The plain image runs by cylinder, head, then sector. With 2 heads and 18 sectors,
        // cylinder 1, head 0, sector 3 is block (1 * 2 + 0) * 18 + 2 = 38, at byte 19456.
        const std::size_t at = ((static_cast<std::size_t>(c) * static_cast<std::size_t>(g.heads) +
                                 static_cast<std::size_t>(h)) *
                                    static_cast<std::size_t>(g.sectors) +
                                static_cast<std::size_t>(number - 1)) *
                               512;
        BuiltSector sector;
        sector.number = static_cast<std::uint8_t>(number);
        sector.data.assign(plain.begin() + static_cast<std::ptrdiff_t>(at),
                           plain.begin() + static_cast<std::ptrdiff_t>(at + 512));
        track.sectors.push_back(sector);
      }
      tracks.push_back(track);
    }
  }
  return tracks;
}

void ChooseTdEncodings(std::vector<BuiltTrack>& tracks) {
  // Runs on across tracks, and one-pair sectors do not advance it, so raw and run-length alternate
  // over the whole disk.
  std::size_t others = 0;
  for (BuiltTrack& track : tracks) {
    for (BuiltSector& sector : track.sectors) {
      bool one_pair = sector.data.size() >= 2;
      for (std::size_t i = 2; one_pair && i < sector.data.size(); ++i) {
        one_pair = sector.data[i] == sector.data[i % 2];
      }
      sector.td_encoding = one_pair ? 1 : (others++ % 2 == 0 ? 0 : 2);
    }
  }
}

std::vector<std::uint8_t> BuildImageDisk(const std::vector<BuiltTrack>& tracks,
                                         const ImdOptions& options) {
  const std::string line = "IMD 1.18: 01/02/2003 04:05:06\r\n";
  Bytes out(line.begin(), line.end());
  out.insert(out.end(), options.comment.begin(), options.comment.end());
  out.push_back(0x1A);
  for (const BuiltTrack& track : tracks) {
    out.push_back(options.mode);
    out.push_back(track.cylinder);
    std::uint8_t head = track.head;
    // The top two bits announce the optional maps that follow the sector numbers; a bit without
    // its map, or the reverse, would make a reader lose its place.
    if (options.cylinder_map) head |= 0x80;
    if (options.head_map) head |= 0x40;
    out.push_back(head);
    out.push_back(static_cast<std::uint8_t>(track.sectors.size()));
    // One code serves the whole track, taken from its first sector, so a track of mixed sizes
    // needs the size table.
    const std::uint8_t code = track.sectors.empty() ? 2 : track.sectors.front().size_code;
    out.push_back(options.size_table ? 0xFF : code);
    for (const BuiltSector& s : track.sectors) out.push_back(s.number);
    if (options.cylinder_map) {
      for (std::size_t i = 0; i < track.sectors.size(); ++i) out.push_back(track.cylinder);
    }
    if (options.head_map) {
      for (std::size_t i = 0; i < track.sectors.size(); ++i) out.push_back(track.head);
    }
    if (options.size_table) {
      for (const BuiltSector& s : track.sectors) Append16(out, std::size_t{128} << s.size_code);
    }
    for (const BuiltSector& s : track.sectors) {
      std::uint8_t record = s.imd_record;
      // Records 1, 3, 5, 7 have a compressed form one above.
      const bool compress = options.compress && record % 2 == 1 && AllOneByte(s.data);
      if (compress) ++record;
      out.push_back(record);
      if (record == 0) continue;
      // An even record stores one byte for the whole sector. A test can also set one itself; then
      // just the first data byte is kept.
      if (record % 2 == 0) {
        out.push_back(s.data.empty() ? 0 : s.data.front());
      } else {
        Append(out, s.data);
      }
    }
  }
  return out;
}

std::uint16_t TdCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (const std::uint8_t byte : bytes) {
    // Works from the top bit down with no final step, so an earlier result passed as crc continues
    // over further bytes. The single byte 01h gives A097h: seven zero bits leave 0, and the last
    // bit brings in the polynomial.
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 15) ^ ((byte >> bit) & 1)) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= 0xA097;
    }
  }
  return crc;
}

std::vector<std::uint8_t> BuildTeleDisk(const std::vector<BuiltTrack>& tracks,
                                        const TdOptions& options) {
  Bytes header = {static_cast<std::uint8_t>(options.advanced ? 't' : 'T'),
                  static_cast<std::uint8_t>(options.advanced ? 'd' : 'D'),
                  0,
                  0x2A,
                  options.version,
                  2,
                  4,
                  static_cast<std::uint8_t>(options.comment ? 0x80 : 0),
                  0,
                  options.sides};
  Append16(header, TdCrc(header));

  Bytes body;
  if (options.comment) {
    Bytes block;
    Append16(block, options.comment->size());
    Append(block, Bytes{103, 0, 2, 3, 4, 5});
    block.insert(block.end(), options.comment->begin(), options.comment->end());
    Append16(body, TdCrc(block));
    Append(body, block);
  }
  for (const BuiltTrack& track : tracks) {
    const Bytes track_header = {static_cast<std::uint8_t>(track.sectors.size()), track.cylinder,
                                track.head};
    Append(body, track_header);
    body.push_back(static_cast<std::uint8_t>(TdCrc(track_header) & 0xFF));
    for (const BuiltSector& s : track.sectors) {
      const Bytes sector_header = {track.cylinder, track.head, s.number, s.size_code, s.td_flags};
      Append(body, sector_header);
      // Taken over the data before encoding, and written even when the flags leave the data out.
      body.push_back(static_cast<std::uint8_t>(TdCrc(s.data) & 0xFF));
      if ((s.td_flags & 0x30) != 0) continue;
      Bytes encoded = s.td_encoding == 1   ? EncodePattern(s.data)
                      : s.td_encoding == 2 ? EncodeRunLength(s.data)
                                           : s.data;
      // The length counts the encoding byte too: 512 raw bytes give 513, written 01 02.
      Append16(body, encoded.size() + 1);
      body.push_back(s.td_encoding);
      Append(body, encoded);
    }
  }
  // Stands where the next track's sector count would, so a track must have fewer than 255 sectors.
  body.push_back(0xFF);
  if (options.advanced) body = EncodeLzhuf(body);
  Append(header, body);
  return header;
}

void FixCopyQmSum(std::vector<std::uint8_t>& file) {
  file[132] = 0;
  const unsigned sum = std::accumulate(file.begin(), file.begin() + 132, 0u);
  // A sum of 510 leaves 254 and gives 2; the outer remainder turns 256 into 0 when the sum is
  // already a multiple of 256.
  file[132] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

}  // namespace kestra
