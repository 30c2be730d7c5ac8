// Writes the hand-made cases of the damaged-image corpus: mtools images
// patched one fault each (deleted entries pointing where no file can be
// too), compressed IMG and DDI files cut at every field
// of their headers, ImageDisk, TeleDisk and CopyQM files whole and damaged,
// and archives of images made by zip, 7zz, tar and the
// compressors, whole, cut, encrypted and past their limits. Run from the test build as
//
//   make_corpus tests/corpus
//
// It overwrites only the files it makes ("made-*"); the findings of the
// fuzzers sit beside them under their own names. Plain images are written in
// the readers' compact form: trailing zero bytes left off (the fuzzer and the
// corpus test put them back up to the size the boot sector states).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cimg_encoder.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/little_endian.h"
#include "tests/support/lzhuf_encoder.h"
#include "tests/support/sector_disk_builder.h"
#include "tests/support/temp_dir.h"

using namespace kestra;  // NOLINT(google-build-using-namespace)

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the cases into the corpus, making its images in a scratch directory.
class CorpusWriter {
 public:
  CorpusWriter(fs::path corpus, fs::path work)
      : corpus_(std::move(corpus)), work_(std::move(work)) {}

  // One case for the fuzzer of target; compact leaves trailing zeros off.
  void Save(const std::string& target, const std::string& name, Bytes bytes, bool compact) const;
  void SaveImage(const std::string& name, const std::string& image) const;
  // Returns a path that the next call with the same size deletes and rebuilds, so read or copy the
  // image before asking for another.
  std::string BaseImage(const std::string& kilobytes) const;
  void PatchedImage(const std::string& name, const std::string& kilobytes,
                    const std::function<void(const std::string&)>& patch) const;
  void SaveCuts(const std::string& name, const Bytes& file,
                const std::vector<std::size_t>& cuts) const;

 private:
  // Cases land in one subdirectory per fuzzer target, such as image_reader or archive.
  fs::path corpus_;
  // Scratch directory that main makes and removes; nothing in it belongs to the corpus.
  fs::path work_;
};

void CorpusWriter::Save(const std::string& target, const std::string& name, Bytes bytes,
                        bool compact) const {
  // Stripping works on the by-value copy, so the caller's bytes keep their zeros. Input that is
  // all zeros is saved as an empty file.
  if (compact) {
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  }
  fs::create_directories(corpus_ / target);
  if (!WriteFileBytes((corpus_ / target / ("made-" + name)).string(), bytes)) {
    std::fprintf(stderr, "make_corpus: cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

// Reader images are the ones saved compact. The other targets keep every byte, because there the
// exact file length is part of the case.
void CorpusWriter::SaveImage(const std::string& name, const std::string& image) const {
  Save("image_reader", name, ReadFileBytes(image), true);
}

void WriteHostFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::exit(1);
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

// A small mtools image: files of a few clusters, a long name, a subdirectory
// with a subdirectory, a read-only and a hidden file.
std::string CorpusWriter::BaseImage(const std::string& kilobytes) const {
  // One content tree per image size, emptied first, so repeated calls always start from the same
  // files.
  const fs::path content = work_ / ("content" + kilobytes);
  fs::remove_all(content);
  WriteHostFile(content / "A.TXT", "a");
  // 2600 bytes need several clusters, three where a cluster is 1024 bytes. The loop cases rely on
  // this file having a chain to damage.
  WriteHostFile(content / "BIG.BIN", std::string(2600, 'b'));
  WriteHostFile(content / "DOCS" / "IN.TXT", "in");
  WriteHostFile(content / "DOCS" / "SUB" / "DEEP.TXT", "deep");
  WriteHostFile(content / "A long file name.text", std::string(700, 'l'));
  WriteHostFile(content / "Z.TXT", "z");
  std::string image = (work_ / ("base" + kilobytes + ".img")).string();
  // The old image goes first, so files from an earlier build cannot be mixed into the new one.
  fs::remove(image);
  // Attributes are set after the copy, because mtools addresses the files inside the image by
  // their "::" names.
  if (!MakeImage(image, kilobytes) || !CopyTreeIntoImage(image, content.string()) ||
      !SetImageAttr(image, "+r", "::A.TXT") || !SetImageAttr(image, "+h", "::Z.TXT")) {
    std::fprintf(stderr, "make_corpus: mtools failed\n");
    std::exit(1);
  }
  return image;
}

// A fresh copy of the base image with one patch applied.
void CorpusWriter::PatchedImage(const std::string& name, const std::string& kilobytes,
                                const std::function<void(const std::string&)>& patch) const {
  // The patch edits this copy through its path, in place. The base is rebuilt for each case, so no
  // patch can leak into the next one.
  const std::string image = (work_ / (name + ".img")).string();
  fs::copy_file(BaseImage(kilobytes), image, fs::copy_options::overwrite_existing);
  patch(image);
  SaveImage(name, image);
}

// Finds an entry by its raw 11 name bytes: eight of name and three of extension, padded with
// spaces and without the dot. Offset 0 is the boot sector and can hold no entry, so it stands for
// "not found". Callers add 11 for the attributes, 26 for the first cluster and 28 for the size.
std::uint32_t Entry(const std::string& image, const char* name11) {
  const std::uint32_t at = FindShortEntry(image, name11);
  if (at == 0) {
    std::fprintf(stderr, "make_corpus: no entry %s\n", name11);
    std::exit(1);
  }
  return at;
}

// Fills root entries from the first free one to the end with entry.
void FillRoot(const std::string& image, const Bytes& entry, bool vary_names) {
  const ImageGeometry g = ReadGeometry(image);
  std::uint32_t at = g.root_offset;
  while (at < g.root_offset + g.root_bytes && ReadImageBytes(image, at, 1)[0] != 0) at += 32;
  // The scan before this stops at the first entry whose first byte is 0, the mark of a slot never
  // used. Filling on from there leaves no such mark, so a reader has to stop at the end of the
  // root itself.
  for (unsigned n = 0; at < g.root_offset + g.root_bytes; at += 32, ++n) {
    Bytes e = entry;
    if (vary_names) {
      // Three digits go into the last places of the eight-byte base name: n = 12 turns "FILL" into
      // "FILL 012". The names repeat after 1000 entries.
      e[5] = static_cast<std::uint8_t>('0' + n / 100 % 10);
      e[6] = static_cast<std::uint8_t>('0' + n / 10 % 10);
      e[7] = static_cast<std::uint8_t>('0' + n % 10);
    }
    PatchImage(image, at, e);
  }
}

// Builds one long-name directory entry: attribute 0x0F and thirteen UTF-16 characters in three
// groups (five, six and two), whose high bytes stay 0. The ordinal is the place in the set, with
// 0x40 added on the entry stored first, so 0x54 announces a set of 20 and 0x01 a lone piece
// without a beginning.
Bytes LongNameEntry(std::uint8_t ordinal) {
  Bytes e(32, 0);
  e[0] = ordinal;
  for (std::size_t i = 1; i < 11; i += 2) e[i] = 'x';
  e[11] = 0x0F;
  for (std::size_t i = 14; i < 26; i += 2) e[i] = 'y';
  e[28] = 'z';
  e[30] = 'z';
  return e;
}

// Builds a 32-byte directory entry. name11 must have at least 11 characters, since exactly that
// many are copied. Times and the remaining fields stay 0, and cluster and size are stored
// little-endian.
Bytes ShortEntry(const char* name11, std::uint8_t attributes, std::uint16_t cluster,
                 std::uint32_t size) {
  Bytes e(32, 0);
  for (std::size_t i = 0; i < 11; ++i) e[i] = static_cast<std::uint8_t>(name11[i]);
  e[11] = attributes;
  Put16(e, 26, cluster);
  Put32(e, 28, size);
  return e;
}

// Boot sectors whose fields say what the image cannot hold.
void MakeBootSectorCases(const CorpusWriter& out) {
  // Byte 13 is the number of sectors per cluster; 0 would make it a zero divisor in any cluster
  // count.
  out.PatchedImage("zero-sectors-per-cluster", "720",
                   [](const std::string& image) { PatchImage(image, 13, {0}); });
  // 127 sectors of 512 bytes make a cluster of 65024 bytes, just under 64 KiB, and the count is
  // not a power of two.
  out.PatchedImage("largest-cluster", "1440",
                   [](const std::string& image) { PatchImage(image, 13, {127}); });
  out.PatchedImage("file-size-7fffffff", "720", [](const std::string& image) {
    // The largest signed 32-bit size, while the chain still has only the clusters of 2600 bytes.
    PatchImage32(image, Entry(image, "BIG     BIN") + 28, 0x7FFFFFFF);
  });
  out.PatchedImage("file-size-negative", "720", [](const std::string& image) {
    // Read as signed 32-bit numbers, these two sizes are -1 and -2147483648.
    PatchImage32(image, Entry(image, "BIG     BIN") + 28, 0xFFFFFFFF);
    PatchImage32(image, Entry(image, "A       TXT") + 28, 0x80000000);
  });
  // Bytes 17 and 18 count the root entries. 4096 entries of 32 bytes take 131072 bytes, or 256
  // sectors.
  out.PatchedImage("root-of-4096-entries", "1440",
                   [](const std::string& image) { PatchImage16(image, 17, 4096); });
  // 2047 entries take 65504 bytes, which is 127 sectors and 480 bytes, so the root does not end on
  // a sector boundary.
  out.PatchedImage("root-of-2047-entries", "1440",
                   [](const std::string& image) { PatchImage16(image, 17, 2047); });
  out.PatchedImage("root-of-no-entries", "720",
                   [](const std::string& image) { PatchImage16(image, 17, 0); });
  out.PatchedImage("no-fat-copies", "720",
                   [](const std::string& image) { PatchImage(image, 16, {0}); });
  out.PatchedImage("255-fat-copies", "720",
                   [](const std::string& image) { PatchImage(image, 16, {255}); });
  // With no reserved sectors the first FAT would begin on the boot sector itself.
  out.PatchedImage("no-reserved-sectors", "720",
                   [](const std::string& image) { PatchImage16(image, 14, 0); });
  // 2000 reserved sectors exceed the 1440 sectors of the whole disk, so even the first FAT starts
  // outside it.
  out.PatchedImage("fat-past-the-end", "720",
                   [](const std::string& image) { PatchImage16(image, 14, 2000); });
  out.PatchedImage("data-past-the-end", "720", [](const std::string& image) {
    // The stated total and the file length agree on 20 sectors, or 10240 bytes, but the directory
    // and FAT still describe files laid out on the full disk.
    PatchImage16(image, 19, 20);
    fs::resize_file(image, std::uintmax_t{20} * 512);
  });
  out.PatchedImage("32-bit-total", "720", [](const std::string& image) {
    // A 16-bit total of 0 sends readers to the 32-bit field at offset 32. It gets the usual 1440,
    // so the disk is described consistently.
    PatchImage16(image, 19, 0);
    PatchImage32(image, 32, 1440);
  });
}

// The base images, and chains and directories that loop, end early or point
// outside the image.
void MakeReaderCases(const CorpusWriter& out) {
  out.SaveImage("mtools-720k", out.BaseImage("720"));
  out.SaveImage("mtools-1440k", out.BaseImage("1440"));
  out.PatchedImage("fat-cycle", "720", [](const std::string& image) {
    // On a freshly filled image the clusters of a file follow each other. Pointing the second one
    // back at the first gives first, first + 1, first and so on, without an end mark.
    const std::uint16_t first = EntryCluster(image, Entry(image, "BIG     BIN"));
    SetFatEntry(image, static_cast<std::uint16_t>(first + 1), first);
  });
  out.PatchedImage("fat-self-loop", "1440", [](const std::string& image) {
    const std::uint16_t first = EntryCluster(image, Entry(image, "BIG     BIN"));
    SetFatEntry(image, first, first);
    // With the size raised as well, a reader counting bytes gets no early stop from the true 2600
    // and has to notice the loop some other way.
    PatchImage32(image, Entry(image, "BIG     BIN") + 28, 0x7FFFFFFF);
  });
  out.PatchedImage("directory-chain-cycle", "720", [](const std::string& image) {
    // DOCS links to itself, so following its chain yields the same entries over and over.
    const std::uint16_t docs = EntryCluster(image, Entry(image, "DOCS       "));
    SetFatEntry(image, docs, docs);
  });
  out.PatchedImage("directory-tree-cycle", "720", [](const std::string& image) {
    // Here each FAT chain ends properly and the tree is what loops: SUB opens DOCS again, giving
    // DOCS/SUB/SUB/SUB and so on.
    const std::uint16_t docs = EntryCluster(image, Entry(image, "DOCS       "));
    PatchImage16(image, Entry(image, "SUB        ") + 26, docs);
  });
  out.PatchedImage("directory-is-the-root", "720", [](const std::string& image) {
    // Cluster 0 is how ".." entries name the root, so DOCS leads back to the directory that
    // contains it.
    PatchImage16(image, Entry(image, "DOCS       ") + 26, 0);
  });
  out.PatchedImage("file-made-a-directory", "720", [](const std::string& image) {
    // Its 2600 bytes of 'b' now read as 81 directory entries, each with the attribute byte 0x62.
    PatchImage(image, Entry(image, "BIG     BIN") + 11, {0x10});
  });
  out.PatchedImage("long-name-set-past-the-root-end", "720", [](const std::string& image) {
    // The root is filled first, because a slot starting with 0 would end the listing before the
    // last entry is reached. That last entry then announces a set of 20 with no room for the other
    // 19.
    FillRoot(image, ShortEntry("FILL       ", 0x20, 0, 0), true);
    const ImageGeometry g = ReadGeometry(image);
    PatchImage(image, g.root_offset + g.root_bytes - 32, LongNameEntry(0x54));
  });
  out.PatchedImage("stray-long-names-to-the-root-end", "720",
                   [](const std::string& image) { FillRoot(image, LongNameEntry(0x01), false); });
  out.PatchedImage("long-name-set-past-a-cluster-end", "720", [](const std::string& image) {
    // The last entry of the DOCS cluster starts a set of 20.
    const ImageGeometry g = ReadGeometry(image);
    const std::uint16_t docs = EntryCluster(image, Entry(image, "DOCS       "));
    // In a cluster of 1024 bytes this is offset 992, the last of 32 slots, so the set would have
    // to go on in a further cluster.
    PatchImage(image, ClusterStart(g, docs) + g.cluster_bytes - 32, LongNameEntry(0x54));
  });
  out.PatchedImage("clusters-past-the-fat", "720", [](const std::string& image) {
    // 0xFEF and 0xFEE lie below the reserved and end-of-chain values of FAT12, so they look like
    // ordinary clusters. As numbers 4079 and 4078 they are far beyond what a 720 KB disk has.
    PatchImage16(image, Entry(image, "BIG     BIN") + 26, 0xFEF);
    PatchImage16(image, Entry(image, "DOCS       ") + 26, 0xFEE);
  });
  out.PatchedImage("chain-into-clusters-past-the-fat", "720", [](const std::string& image) {
    const std::uint16_t first = EntryCluster(image, Entry(image, "BIG     BIN"));
    // The first cluster is still valid here, so the bad number shows up only when the chain is
    // followed.
    SetFatEntry(image, first, 0xFEF);
  });
  out.PatchedImage("root-full-of-files", "720", [](const std::string& image) {
    // Each filler file claims 1000 bytes at cluster 2, so many live entries share the same data.
    FillRoot(image, ShortEntry("FILL       ", 0x20, 2, 1000), true);
  });
  out.PatchedImage("dot-names-in-the-root", "720", [](const std::string& image) {
    // Only the eight name bytes change, so this entry becomes ".." with the extension TXT still
    // there. DOCS has nothing but spaces after its name and becomes a bare ".".
    PatchImage(image, Entry(image, "A       TXT"), {'.', '.', ' ', ' ', ' ', ' ', ' ', ' '});
    PatchImage(image, Entry(image, "DOCS       "), {'.', ' ', ' ', ' '});
  });
  out.PatchedImage("long-name-climbing-out", "720", [](const std::string& image) {
    // The offset passed is that of the short entry, found by the alias mtools gives the long name.
    // The new long name contains path separators, which a short name could not.
    PatchLongName(image, Entry(image, "ALONGF~1TEX"), u"../../x");
  });
  out.PatchedImage("label-and-directory-bits", "720", [](const std::string& image) {
    // 0x18 sets the volume label bit 0x08 and the directory bit 0x10 together.
    PatchImage(image, Entry(image, "DOCS       ") + 11, {0x18});
  });
  // Directories nested one per cluster, deeper than the walks go.
  out.PatchedImage("nested-300-deep", "1440", [](const std::string& image) {
    const ImageGeometry g = ReadGeometry(image);
    const std::uint32_t root_entry = Entry(image, "DOCS       ");
    // The chain of directories starts at cluster 100, above the few clusters the base files use.
    // DOCS gives up its old contents for it.
    PatchImage16(image, root_entry + 26, 100);
    for (std::uint16_t level = 0; level < 300; ++level) {
      const auto cluster = static_cast<std::uint16_t>(100 + level);
      // The end mark makes each directory exactly one cluster long. Level 0 fills cluster 100 with
      // an entry for 101, and level 299 fills 399 with an entry for 400, which the loop does not
      // write.
      SetFatEntry(image, cluster, 0xFFF);
      PatchImage(image, ClusterStart(g, cluster),
                 ShortEntry("D          ", 0x10, static_cast<std::uint16_t>(cluster + 1), 0));
    }
  });
}

// Every prefix of file that ends at one of the cuts (and the whole file).
void CorpusWriter::SaveCuts(const std::string& name, const Bytes& file,
                            const std::vector<std::size_t>& cuts) const {
  for (const std::size_t cut : cuts) {
    // A cut at or past the file size writes nothing, so a caller that wants the whole file in the
    // corpus saves it itself. A cut at 0 gives an empty file.
    if (cut >= file.size()) continue;
    Save("image_converter", name + "-cut-at-" + std::to_string(cut),
         Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), false);
  }
}

void MakeCompressedCases(const CorpusWriter& out, const Bytes& plain) {
  const Bytes long_form = EncodeCompressedImg(plain);
  out.Save("image_converter", "compressed-long-form", long_form, false);
  CimgOptions short_options;
  short_options.long_form = false;
  const Bytes short_form = EncodeCompressedImg(plain, short_options);
  out.Save("image_converter", "compressed-short-form", short_form, false);
  CimgOptions extra;
  extra.extra_tracks = 3;
  out.Save("image_converter", "compressed-extra-tracks", EncodeCompressedImg(plain, extra), false);

  // Header fields: FF 18, 12 bytes, cylinders, sectors, map; then the first
  // record's length and body.
  out.SaveCuts("compressed-long-form", long_form,
               {0, 1, 2, 8, 14, 15, 16, 100, 183, 184, 185, 186, 300});
  out.SaveCuts("compressed-short-form", short_form, {0, 1, 2, 80, 165, 166, 167, 168, 300});
  // One byte after the last record checks how leftover input is treated.
  Bytes appended = long_form;
  appended.push_back(0);
  out.Save("image_converter", "compressed-one-byte-more", appended, false);

  // Each patch gets its own copy of the intact long form, so a case differs from a valid file only
  // by what its patch does.
  auto with = [&](const char* name, const std::function<void(Bytes&)>& patch) {
    Bytes file = long_form;
    patch(file);
    out.Save("image_converter", std::string("compressed-") + name, file, false);
  };
  // Byte 16 is the first byte of the track map. The hand-built headers below use 0 for an all-zero
  // track and 1 for a stored one; 2 is neither.
  with("map-byte-2", [](Bytes& f) { f[16] = 2; });
  // The map covers bytes 16 to 183, which is 168 tracks, far fewer than 255 cylinders need.
  with("cylinders-past-the-map", [](Bytes& f) { f[14] = 255; });
  with("no-sectors-per-track", [](Bytes& f) { f[15] = 0; });
  // The track size in bytes is what matters in these three: 127 sectors are 65024 bytes and still
  // fit 16 bits, 128 are exactly 65536 and wrap to 0, and 255 are 130560.
  with("127-sectors-per-track", [](Bytes& f) { f[15] = 127; });
  with("128-sectors-per-track", [](Bytes& f) { f[15] = 128; });
  with("255-sectors-per-track", [](Bytes& f) { f[15] = 255; });
  // The first stored record: length, then the marker and items.
  with("run-cut-by-the-body-end", [](Bytes& f) {
    // The length is little-endian and the body starts at 186, so its last byte is at 186 + length
    // - 1; a length of 100 gives 285. A marker there opens a run that has no room for its value
    // and count.
    const std::uint16_t length = static_cast<std::uint16_t>(f[184] | f[185] << 8);
    f[186 + length - 1] = f[186];  // the marker as the last byte
  });
  with("run-past-the-track", [](Bytes& f) {
    // The body's first byte defines the marker. Repeating it at 187 opens a run, followed by the
    // value 0x55 and the count 255.
    f[187] = f[186];
    f[188] = 0x55;
    f[189] = 255;  // more output than a track holds, if repeated
  });
  // A header with an all-zero map: only zero tracks.
  Bytes empty(184, 0);  // the long header
  empty[0] = 0xFF;
  // Cylinders 0 to 79 of 18 sectors each, and since the map stays zero no record follows the
  // 184-byte header.
  empty[1] = 0x18;
  empty[14] = 79;
  empty[15] = 18;
  out.Save("image_converter", "compressed-all-zero-map", empty, false);
  Bytes body_only_marker = empty;
  // One track is now marked as stored. Its record has length 1 (the bytes 1, 0) and a body of just
  // the marker 0xAA, with no items after it.
  body_only_marker[16] = 1;
  body_only_marker.insert(body_only_marker.end(), {1, 0, 0xAA});
  out.Save("image_converter", "compressed-body-only-marker", body_only_marker, false);
}

void MakeDdiCases(const CorpusWriter& out, const Bytes& plain) {
  for (std::uint8_t type = 1; type <= 4; ++type) {
    out.Save("image_converter", "ddi-im-type-" + std::to_string(type), MakeImDdi(plain, type, 36),
             false);
  }
  // The header fills a whole track, 18 sectors or 9216 bytes. Boot sector field n is therefore at
  // 9216 + n in the patches below.
  const Bytes im = MakeImDdi(plain, 4, 36);
  // "IM", 8 bytes, the type, the rest of the track; the boot sector after it.
  out.SaveCuts("ddi-im", im, {0, 1, 2, 6, 10, 11, 512, 9216, 9227, 9240, 9278, 9728});
  auto im_with = [&](const char* name, const std::function<void(Bytes&)>& patch) {
    Bytes file = im;
    patch(file);
    out.Save("image_converter", std::string("ddi-im-") + name, file, false);
  };
  // 0 and 5 lie just outside the types 1 to 4 saved above.
  im_with("type-0", [](Bytes& f) { f[10] = 0; });
  im_with("type-5", [](Bytes& f) { f[10] = 5; });
  im_with("one-byte-more", [](Bytes& f) { f.push_back(0); });
  // Only the 16-bit total is cleared; unlike in the 32-bit-total reader case, nothing is put into
  // the field at 32.
  im_with("no-16-bit-total", [](Bytes& f) { Put16(f, 9216 + 19, 0); });
  im_with("no-heads", [](Bytes& f) { Put16(f, 9216 + 26, 0); });
  // One side of 40 tracks of 9 sectors (360 sectors), and one sector more.
  Bytes small_disk(plain.begin(), plain.begin() + std::ptrdiff_t{361} * 512);
  // The fields must agree among themselves: 9 sectors on 1 side for 40 tracks make 360. The copy
  // holds 361 sectors, so exactly one is too many.
  Put16(small_disk, 19, 360);
  Put16(small_disk, 24, 9);
  Put16(small_disk, 26, 1);
  out.Save("image_converter", "ddi-im-more-data-than-the-disk", MakeImDdi(small_disk, 1), false);

  // 160 tracks are 80 cylinders of two sides, and 36 sectors per cylinder are 18 on each side. The
  // boot sector begins at 1280 here, so its fields are at 1280 + n.
  const Bytes msd = MakeMsdDdi(plain, 160, 36, 36);
  out.Save("image_converter", "ddi-msd", msd, false);
  // The text, 47 bytes, tracks, 8 bytes, sectors per cylinder, the rest; the boot sector.
  out.SaveCuts("ddi-msd", msd,
               {0, 10, 19, 20, 67, 68, 69, 77, 78, 79, 1280, 1291, 1300, 1341, 1342});
  auto msd_with = [&](const char* name, const std::function<void(Bytes&)>& patch) {
    Bytes file = msd;
    patch(file);
    out.Save("image_converter", std::string("ddi-msd-") + name, file, false);
  };
  msd_with("no-heads", [](Bytes& f) { Put16(f, 1280 + 26, 0); });
  msd_with("no-tracks", [](Bytes& f) { Put16(f, 67, 0); });
  // One sector per cylinder split over two heads gives 0 per track in integer division.
  msd_with("fewer-sectors-than-heads", [](Bytes& f) { Put16(f, 77, 1); });
  msd_with("no-sectors-anywhere", [](Bytes& f) {
    // The header's count is too small to divide, and both boot sector fields it could be worked
    // out from are 0 as well.
    Put16(f, 77, 1);
    Put16(f, 1280 + 24, 0);
    Put16(f, 1280 + 19, 0);
  });
  msd_with("huge-geometry", [](Bytes& f) {
    // 65535 times 65535 is 4294836225, which just fits an unsigned 32-bit number; multiplied by
    // the 512 bytes of a sector it no longer does.
    Put16(f, 67, 0xFFFF);
    Put16(f, 77, 0xFFFF);
  });
}

void MakeConverterCases(const CorpusWriter& out) {
  const Bytes plain = ReadFileBytes(out.BaseImage("1440"));
  MakeCompressedCases(out, plain);
  MakeDdiCases(out, plain);
  // Plain images cut short, and one byte too long.
  out.SaveCuts("plain", plain, {0, 11, 511, 512, 513, 4096, 20000});
  // A disk of 64 sectors, and one byte more.
  Bytes longer(plain.begin(), plain.begin() + std::ptrdiff_t{64} * 512);
  // The total is lowered to 64 to match the shortened data, so the file is 32769 bytes against a
  // stated 32768 and the extra byte is its only fault.
  Put16(longer, 19, 64);
  longer.push_back(0);
  out.Save("image_converter", "plain-one-byte-more", longer, false);
}

void MakeTextCases(const CorpusWriter& out) {
  // In GBK 0x81 is a lead byte and 0x5C a valid second byte, so in "\x81\x5C" the backslash code
  // belongs to a character and separates nothing. A colon cannot be a second byte, which makes
  // "\x81:" a broken pair.
  const char* const paths[] = {
      "C:\\IMAGES\\DISK1.IMG", "DISK1.IMG", "A:DISK1", "  *.IMG  ", "C:\\DIR.X\\FILE",
      "DISK.V1.IMG",           ".IMG",      "C:\\",    "A:B:C",     "\x81\x5C\\x.y",
      "\x81:\\\x81\\",         "   "};
  unsigned n = 0;
  for (const char* path : paths) {
    // One byte goes before the path and differs from case to case: 3, 20, 37 and so on up to 190
    // for the twelfth path, so it never overflows.
    Bytes input{static_cast<std::uint8_t>(3 + n * 17)};
    for (const char* c = path; *c != '\0'; ++c) input.push_back(static_cast<std::uint8_t>(*c));
    out.Save("text", "path-" + std::to_string(n++), input, false);
  }
}

void MakeDirectoryCases(const CorpusWriter& out) {
  const std::string image = out.BaseImage("720");
  const ImageGeometry g = ReadGeometry(image);
  // The raw root area is saved with its trailing zeros, so the unused slots remain part of the
  // input.
  out.Save("dir_entry", "mtools-root", ReadImageBytes(image, g.root_offset, g.root_bytes), false);
  // Room for four entries. The long-name entry goes into the last one, at offset 96, and the 19
  // that should follow it lie beyond the input.
  Bytes set_past_the_end(std::size_t{32} * 4, 0);
  const Bytes part = LongNameEntry(0x54);
  std::copy(part.begin(), part.end(), set_past_the_end.begin() + 96);
  out.Save("dir_entry", "long-name-set-past-the-end", set_past_the_end, false);
  Bytes strays;
  // Eight pieces with neither a short entry nor a zero slot after them, so only the end of the
  // input stops the walk.
  for (int i = 0; i < 8; ++i) {
    const Bytes stray = LongNameEntry(0x01);
    strays.insert(strays.end(), stray.begin(), stray.end());
  }
  out.Save("dir_entry", "stray-long-names-to-the-end", strays, false);
}

// Writes entry into the root's first free slot, deleted.
void AddDeletedEntry(const std::string& image, Bytes entry) {
  // Repeated calls fill successive slots, because the 0xE5 written here is not 0 and the next scan
  // passes over it. The root must still have a free slot.
  const ImageGeometry g = ReadGeometry(image);
  std::uint32_t at = g.root_offset;
  while (at < g.root_offset + g.root_bytes && ReadImageBytes(image, at, 1)[0] != 0) at += 32;
  // 0xE5 replaces the first character of the name, as a DOS deletion does, so "PAST" keeps only
  // "AST". Cluster and size stay readable.
  entry[0] = 0xE5;
  PatchImage(image, at, entry);
}

// A cluster no file of the base image reaches.
constexpr std::uint16_t kFreeCluster = 40;

// Deleted entries as mtools leaves them, and deleted entries that point
// where no deleted file can be.
void MakeDeletedCases(const CorpusWriter& out) {
  out.PatchedImage("deleted-by-mtools", "720", [](const std::string& image) {
    // mdeltree also removes what DOCS contains, so deleted entries remain inside a deleted
    // directory too.
    if (!DeleteFromImage(image, "::A long file name.text") ||
        !DeleteFromImage(image, "::BIG.BIN") || RunMtool("mdeltree", image, {"::DOCS"}) != 0) {
      std::fprintf(stderr, "make_corpus: mtools failed\n");
      std::exit(1);
    }
  });
  out.PatchedImage("deleted-past-the-disk", "720", [](const std::string& image) {
    // 0xFEE is an ordinary number beyond the disk, while 0xFF0 is the first of the reserved FAT12
    // values.
    AddDeletedEntry(image, ShortEntry("PAST    BIN", 0x20, 0xFEE, 5000));
    AddDeletedEntry(image, ShortEntry("PASTDIR    ", 0x10, 0xFF0, 0));
  });
  out.PatchedImage("deleted-into-the-fats", "720", [](const std::string& image) {
    // Data clusters are numbered from 2, so a start worked out as (n - 2) clusters into the data
    // area falls before that area for 0 and 1.
    AddDeletedEntry(image, ShortEntry("ZERO    BIN", 0x20, 0, 5000));
    AddDeletedEntry(image, ShortEntry("ONE        ", 0x10, 1, 0));
  });
  out.PatchedImage("deleted-at-a-live-directory", "720", [](const std::string& image) {
    const std::uint16_t docs = EntryCluster(image, Entry(image, "DOCS       "));
    // Both entries claim a cluster that the live DOCS still owns, once as a directory and once as
    // a file.
    AddDeletedEntry(image, ShortEntry("ATDOCS     ", 0x10, docs, 0));
    AddDeletedEntry(image, ShortEntry("ATDOCS  BIN", 0x20, docs, 3000));
  });
  out.PatchedImage("deleted-directory-pointing-back", "720", [](const std::string& image) {
    const ImageGeometry g = ReadGeometry(image);
    // Only the contents of the cluster are written. Its FAT entry stays free, as it is for a
    // directory that has been deleted.
    const std::uint32_t at = ClusterStart(g, kFreeCluster);
    const std::uint16_t docs = EntryCluster(image, Entry(image, "DOCS       "));
    PatchImage(image, at, ShortEntry(".          ", 0x10, kFreeCluster, 0));
    PatchImage(image, at + 32, ShortEntry("..         ", 0x10, 0, 0));
    // The third entry leads back to its own cluster and the fourth to the live DOCS. The deleted
    // LOOP in the root is the way in, so an undelete walk meets both a cycle and a directory still
    // in use.
    Bytes self = ShortEntry("SELF       ", 0x10, kFreeCluster, 0);
    self[0] = 0xE5;
    PatchImage(image, at + 64, self);
    Bytes live = ShortEntry("LIVE       ", 0x10, docs, 0);
    live[0] = 0xE5;
    PatchImage(image, at + 96, live);
    AddDeletedEntry(image, ShortEntry("LOOP       ", 0x10, kFreeCluster, 0));
  });
}

// Each archive is made from the 720 KB base image beside a DDI and a
// compressed IMG of it, all called CASE, so that /C keeps only CASE.IMA.
void MakeArchiveCases(const CorpusWriter& out, const fs::path& work) {
  const fs::path dir = work / "archives";
  fs::create_directories(dir);
  const Bytes plain = ReadFileBytes(out.BaseImage("720"));
  if (!WriteFileBytes((dir / "CASE.IMA").string(), plain) ||
      !WriteFileBytes((dir / "CASE.DDI").string(), MakeImDdi(plain, 3)) ||
      !WriteFileBytes((dir / "CASE.IMG").string(), EncodeCompressedImg(plain))) {
    std::exit(1);
  }
  // Each command runs in the archives directory through the shell, and must leave its result as
  // OUT or as OUT with an extension. The tool is named separately so that it can be looked up
  // first.
  const struct {
    const char* tool;
    const char* name;
    const char* command;  // makes OUT from the images
  } cases[] = {
      {"zip", "zip-of-three-kinds", "zip -q OUT CASE.IMA CASE.DDI CASE.IMG"},
      {"zip", "zip-cut-in-the-data", "zip -q W.ZIP CASE.IMA && head -c 600 W.ZIP > OUT"},
      {"zip", "zip-cut-in-a-header", "zip -q W.ZIP CASE.IMA && head -c 40 W.ZIP > OUT"},
      {"zip", "zip-inside-a-zip", "zip -q IN.ZIP CASE.DDI && zip -q OUT IN.ZIP"},
      {"zip", "zip-inside-a-zip-inside-a-zip",
       "zip -q IN.ZIP CASE.DDI && zip -q MID.ZIP IN.ZIP && zip -q OUT MID.ZIP"},
      {"zip", "zip-encrypted", "zip -q -P secret OUT CASE.IMA"},
      {"zip", "zip-member-past-the-limit",
       "head -c 70000000 /dev/zero > CASE.BIN && zip -q -Z bzip2 OUT CASE.BIN CASE.DDI"},
      {"7zz", "7z-of-three-kinds", "7zz a -bd -bb0 -t7z OUT CASE.IMA CASE.DDI CASE.IMG >/dev/null"},
      {"7zz", "7z-cut-in-the-data",
       "7zz a -bd -bb0 -t7z W.7Z CASE.IMA >/dev/null && head -c 200 W.7Z > OUT"},
      {"7zz", "7z-encrypted-headers",
       "7zz a -bd -bb0 -t7z -psecret -mhe=on OUT CASE.IMA >/dev/null"},
      {"7zz", "7z-dictionary-past-the-limit",
       "head -c 70000000 /dev/zero > W.BIN && "
       "7zz a -bd -bb0 -t7z -md=128m OUT CASE.IMA W.BIN >/dev/null"},
      {"tar", "tar-gz", "tar -czf OUT CASE.IMA CASE.IMG"},
      {"gzip", "gz", "gzip -c CASE.DDI > OUT"},
      {"xz", "xz-cut", "xz -c CASE.IMA | head -c 300 > OUT"},
      {"bzip2", "bz2-bomb", "yes | head -c 100000000 | bzip2 -9 > OUT"},
      {"zstd", "zst", "zstd -q -c CASE.IMG > OUT"},
  };
  for (const auto& c : cases) {
    // Without the tool the case is skipped, and a file saved by an earlier run stays in the
    // corpus.
    if (!HaveCommand(c.tool)) {
      std::fprintf(stderr, "make_corpus: no %s, %s left as it was\n", c.tool, c.name);
      continue;
    }
    // zip and 7zz add their own extension to OUT.
    const std::string command = "cd " + ShellQuote(dir.string()) +
                                " && rm -f OUT OUT.* W.* IN.* MID.* && " + c.command +
                                " && { [ -e OUT ] || mv OUT.* OUT; }";
    // Leftovers are removed first because zip and 7zz would add to an existing archive. The shell
    // reports only the last command of a pipeline, so xz or yes being stopped by head does not
    // count as a failure.
    if (RunCommand(command) != 0) {
      std::fprintf(stderr, "make_corpus: %s failed\n", c.name);
      std::exit(1);
    }
    // Trailing zeros stay here: a zip file without a comment ends in a zero length field, and
    // stripping it would damage the archive.
    out.Save("archive", c.name, ReadFileBytes((dir / "OUT").string()), false);
  }
}

// The sector-level kinds of a small disk: as libdsk writes them, as the
// tests' writers make them (interleave, damaged records, duplicates,
// advanced compression), cut and patched; and the two plain kinds without a
// usable first sector.
void MakeSectorImageCases(const CorpusWriter& out, const fs::path& work) {
  const std::string image = out.BaseImage("160");
  const Bytes plain = ReadFileBytes(image);
  auto save = [&](const std::string& name, const Bytes& bytes) {
    out.Save("sector_image", name, bytes, false);
  };
  // An empty answer means dsktrans can be used. Otherwise its cases are skipped and their old
  // files kept.
  if (MissingDsktrans().empty()) {
    for (const char* type : {"imd", "tele", "copyqm"}) {
      const std::string file = (work / (std::string("libdsk.") + type)).string();
      if (!Dsktrans(image, "raw", file, type, std::string("made by libdsk"))) std::exit(1);
      save(std::string("libdsk-") + type, ReadFileBytes(file));
      Bytes cut = ReadFileBytes(file);
      cut.resize(cut.size() / 2);
      save(std::string("libdsk-") + type + "-cut", cut);
    }
    Bytes lying = ReadFileBytes((work / "libdsk.copyqm").string());
    Put16(lying, 0x0B, 1000);
    // The header checksum is redone after the patch, so a reader gets past it and has to deal with
    // the false count.
    FixCopyQmSum(lying);
    save("libdsk-copyqm-counts-lie", lying);
  } else {
    std::fprintf(stderr, "make_corpus: no dsktrans, its cases left as they were\n");
  }

  // Each kind of damage goes on its own track, from 1 to 7, and track 0 with the boot sector stays
  // whole. One track list then feeds both writers.
  std::vector<BuiltTrack> tracks = TracksOf(plain, 3);
  ChooseTdEncodings(tracks);
  tracks[1].sectors[2].imd_record = 5;
  tracks[1].sectors[3].imd_record = 0;
  tracks[2].sectors[0].imd_record = 3;
  // A second copy of the same sector makes its number appear twice on the track.
  tracks[3].sectors.push_back(tracks[3].sectors[0]);
  tracks[4].sectors[1].td_flags = 0x02;
  tracks[5].sectors[1].td_flags = 0x10;
  tracks[6].sectors[1].td_flags = 0x20;
  tracks[7].sectors[1].td_flags = 0x01;
  // The copy is taken after the flag was set, so both sectors carry 0x01.
  tracks[7].sectors.push_back(tracks[7].sectors[1]);
  ImdOptions imd;
  imd.comment = "interleave 3";
  imd.cylinder_map = true;
  imd.head_map = true;
  imd.size_table = true;
  save("imd-damaged", BuildImageDisk(tracks, imd));
  TdOptions td;
  // The explicit length keeps the NUL as part of the comment; built from the literal alone, the
  // string would stop before it.
  td.comment = std::string("comment\0", 8);
  save("td0-damaged", BuildTeleDisk(tracks, td));
  td.advanced = true;
  const Bytes advanced = BuildTeleDisk(tracks, td);
  save("td0-advanced", advanced);
  Bytes bad_stream = advanced;
  // The first 12 bytes are the header with its checksum, so damage from 12 to 23 reaches only the
  // packed stream. XOR with a value other than 0 changes every byte it touches.
  for (std::size_t i = 12; i < 24; ++i) bad_stream[i] ^= 0x5A;
  save("td0-advanced-bad-stream", bad_stream);
  Bytes cut = advanced;
  cut.resize(cut.size() / 3);
  save("td0-advanced-cut", cut);
  Bytes old = advanced;
  old[4] = 15;
  // The checksum covers the first 10 bytes, among them the changed byte 4, and is stored right
  // after them at 10. Without the new sum the header would fail its check.
  const std::uint16_t crc = TdCrc(std::span(old).first(10));
  Put16(old, 10, crc);
  save("td0-version-1", old);

  Bytes bare = plain;
  // The boot sector is wiped except for a jump opcode in its first byte. The length stays 163840
  // bytes, so the size is what still tells the format.
  std::fill_n(bare.begin(), 512, 0);
  bare[0] = 0xEB;
  save("no-bpb-160k", bare);
  // 4096 bytes of 'A' push the boot sector to offset 4096, and nothing usable is left at offset 0.
  Bytes behind(4096, 0x41);
  behind.insert(behind.end(), plain.begin(), plain.end());
  save("behind-a-header", behind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
    return 2;
  }
  // mkdtemp replaces the six X in place, so the path is read from pattern only after the call.
  std::string pattern = (fs::temp_directory_path() / "kestra-corpus-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work = pattern;
  const CorpusWriter out(fs::absolute(argv[1]), work);
  // The groups do not depend on each other's order, since each builds the base images it needs.
  MakeReaderCases(out);
  MakeBootSectorCases(out);
  MakeConverterCases(out);
  MakeTextCases(out);
  MakeDirectoryCases(out);
  MakeDeletedCases(out);
  MakeArchiveCases(out, work);
  MakeSectorImageCases(out, work);
  fs::remove_all(work);
  return 0;
}
