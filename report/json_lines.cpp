/*
 * Turns the events of one image's walk into JSON objects, each dumped on a line of its own. Each
 * handler that reports something builds its object from NewObject or EntryObject, adds its own
 * fields and passes it to WriteLine, so all output shares one encoding and one check for failure.
 * The handlers also add to counters, which ImageDone writes out at the end; it has to come last.
 * Since ordered_json keeps insertion order, the order of the statements is the order of the fields
 * in the output.
 */
#include "report/json_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/standard_streams.h"
#include "text/utf8.h"

namespace kestra {

namespace {

using Json = nlohmann::ordered_json;

std::string Hex(std::string_view bytes) {
  std::string hex;
  char pair[3];
  for (const char c : bytes) {
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 gives
    // "e9", where a signed char would widen to ffffffe9 and be cut to "ff".
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    hex += pair;
  }
  return hex;
}

// Sets object[name] to host text; where it is not valid UTF-8 the string gets
// U+FFFD (at dump) and its bytes go beside it in hex.
void PutText(Json& object, const std::string& name, const std::string& host_text) {
  object[name] = host_text;
  if (!IsValidUtf8(host_text)) object[name + "_hex"] = Hex(host_text);
}

void WriteLine(std::ostream& out, const Json& object) {
  // Indent -1 keeps the object on one line, and false leaves UTF-8 text unescaped. The replace
  // handler matters because the default one throws on invalid UTF-8, which PutText lets into the
  // object.
  out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  // The reason is known only now; the run's end says it.
  if (out.bad() && &out == &std::cout) NoteStandardOutputFailure(errno);
}

// Schema and event go in first, so they lead every line.
Json NewObject(const char* event) {
  Json object;
  object["schema"] = kJsonSchema;
  object["event"] = event;
  return object;
}

// An entry's object: the fields every entry object has.
Json EntryObject(const std::string& image, const EntryReport& entry) {
  Json object = NewObject("entry");
  PutText(object, "image", image);
  PutText(object, "path", entry.image_path);
  PutText(object, "short_name", entry.short_name);
  // 0x10 is the directory bit of the attribute byte; WriteEntry tests the same bit to choose its
  // counter.
  object["directory"] = (entry.attributes & 0x10) != 0;
  object["size"] = entry.size;
  object["attributes"] = AttributeLetters(entry.attributes);
  object["write_time"] = IsoDateTime(entry.write_time);
  object["access_date"] = IsoDate(entry.access_date);
  object["first_cluster"] = entry.first_cluster;
  return object;
}

// Readers of the JSON match on these strings, so changing one changes the format. Without a
// default case, a compiler can warn about a kind that is added and not named here; until then it
// gives "unknown".
const char* ProblemName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kBadLayout:
      return "bad-layout";
    case ProblemKind::kCannotCreateDirectory:
      return "cannot-create-directory";
    case ProblemKind::kDamagedDirectory:
      return "damaged-directory";
    case ProblemKind::kCannotCreateFile:
      return "cannot-create-file";
    case ProblemKind::kDamagedFile:
      return "damaged-file";
    case ProblemKind::kCannotReadImage:
      return "cannot-read-image";
    case ProblemKind::kCannotWriteFile:
      return "cannot-write-file";
    case ProblemKind::kCrossLinkedFile:
      return "cross-linked-file";
    case ProblemKind::kOutputBound:
      return "output-bound";
  }
  return "unknown";
}

// A system error number, where there is one, takes precedence over the text for the kind.
// Returning a std::string copies what strerror points to, which a later call may overwrite.
std::string Reason(const ProblemReport& problem) {
  if (problem.error != 0) return std::strerror(problem.error);
  switch (problem.kind) {
    case ProblemKind::kBadLayout:
      return "boot parameters that describe no possible disk";
    case ProblemKind::kDamagedDirectory:
      return "damaged directory chain";
    case ProblemKind::kDamagedFile:
      return "damaged cluster chain";
    case ProblemKind::kCrossLinkedFile:
      return "cluster chain shared with another file";
    case ProblemKind::kOutputBound:
      return "more than 64 times the image's size in files";
    default:
      return "unusable name";
  }
}

}  // namespace

// Bit n selects letter n, from bit 0 for R to bit 5 for A: 0x21 gives "RA". Bits 6 and 7 are
// ignored, and no bits set gives an empty string.
std::string AttributeLetters(std::uint8_t attributes) {
  constexpr char kLetters[] = "RHSVDA";
  std::string letters;
  for (int bit = 0; bit < 6; ++bit) {
    if ((attributes & (1u << bit)) != 0) letters += kLetters[bit];
  }
  return letters;
}

// The high word holds seven bits of years since 1980, four of month and five of day. 0x206E is 16,
// 3 and 14, so "1996-03-14". Nothing is checked for range: a zero stamp gives "1980-00-00".
std::string IsoDate(std::uint32_t stamp) {
  const unsigned date = stamp >> 16;
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980 + (date >> 9), (date >> 5) & 0x0F,
                date & 0x1F);
  return text;
}

// Seconds are stored in units of two, hence the doubling. A low word of 0x6000 is 12, 0 and 0, so
// "T12:00:00"; a seconds field of 31 would come out as 62.
std::string IsoDateTime(std::uint32_t stamp) {
  const unsigned time = stamp & 0xFFFF;
  char text[16];
  std::snprintf(text, sizeof text, "T%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3F,
                2 * (time & 0x1F));
  return IsoDate(stamp) + text;
}

// A null host_path leaves the field out, as for a listing. The bytes total adds up the sizes in
// the entries, for files alone; a directory's size is not counted.
void JsonLines::WriteEntry(const EntryReport& entry, const std::string* host_path) {
  Json object = EntryObject(image_, entry);
  if (host_path != nullptr) PutText(object, "host_path", *host_path);
  WriteLine(out_, object);
  if ((entry.attributes & 0x10) != 0) {
    ++directories_;
  } else {
    ++files_;
    bytes_ += entry.size;
  }
}

namespace {

// Shared by both deleted events, so that a listed and a written entry carry the same leading
// fields.
Json DeletedObject(const std::string& image, const DeletedListing& deleted) {
  Json object = EntryObject(image, deleted.entry);
  object["deleted"] = true;
  object["state"] = deleted.state;
  object["trusted_bytes"] = deleted.trusted_bytes;
  object["name_source"] = deleted.name_source;
  return object;
}

}  // namespace

// A deleted entry is no file of the tree: it counts in none of the totals.
void JsonLines::DeletedListed(const DeletedListing& deleted) {
  WriteLine(out_, DeletedObject(image_, deleted));
}

// Counted in deleted_written_ alone, apart from files_ and bytes_. The cut_by_image field appears
// only when true, so readers must take its absence as false.
void JsonLines::DeletedWritten(const DeletedWrite& written) {
  Json object = DeletedObject(image_, written.deleted);
  PutText(object, "host_path", written.host_path);
  object["written_bytes"] = written.written_bytes;
  if (written.cut_by_image) object["cut_by_image"] = true;
  WriteLine(out_, object);
  ++deleted_written_;
}

void JsonLines::Listed(const EntryReport& entry) {
  WriteEntry(entry, nullptr);
}

void JsonLines::DirectoryStarted(const EntryReport& entry, const std::string& host_path) {
  WriteEntry(entry, &host_path);
}

// Nothing is written yet: the path is kept for FileFinished, which is not given one. There is room
// for one path, so files must start and finish one at a time.
void JsonLines::FileStarted(const EntryReport& /*entry*/, const std::string& host_path) {
  file_host_path_ = host_path;
}

void JsonLines::FileFinished(const EntryReport& entry) {
  WriteEntry(entry, &file_host_path_);
}

void JsonLines::ProblemFound(const ProblemReport& problem) {
  Json object = NewObject("problem");
  PutText(object, "image", image_);
  object["kind"] = ProblemName(problem.kind);
  PutText(object, "path", problem.path);
  object["reason"] = Reason(problem);
  WriteLine(out_, object);
  ++problems_;
}

// The counts come from this object's own counters, not from outcome.counts. They are not reset
// here, so each image needs a fresh JsonLines. Optional fields are left out when unset rather than
// written as null.
void JsonLines::ImageDone(const ImageOutcome& outcome) {
  Json object = NewObject("image");
  PutText(object, "path", outcome.path);
  object["kind"] = outcome.kind;
  object["outcome"] = outcome.outcome;
  object["files"] = files_;
  object["directories"] = directories_;
  object["bytes"] = bytes_;
  object["problems"] = problems_;
  if (deleted_written_ > 0) object["deleted_written"] = deleted_written_;
  if (outcome.output) PutText(object, "output", *outcome.output);
  if (outcome.output_size) object["output_size"] = *outcome.output_size;
  if (outcome.code_page) object["code_page"] = *outcome.code_page;
  WriteLine(out_, object);
}

}  // namespace kestra
