#include "report/linux_walk_console.h"

#include <string>

#include "console/console.h"
#include "disk/attributes.h"
#include "report/line_digits.h"
#include "report/shown_text.h"

namespace kestra {

namespace {

bool IsDirectory(const EntryReport& entry) {
  return (entry.attributes & kAttrDirectory) != 0;
}

}  // namespace

std::string LinuxListingLine(const EntryReport& entry) {
  const std::uint32_t stamp = entry.write_time;
  const std::uint8_t a = entry.attributes;
  // The stamp's fields as they stand, unchecked: a listing shows the disk.
  char start[] = "YYYY-MM-DD HH:MM:SS ----- ";
  PutNumber(start + 4, 1980 + (stamp >> 25), 4, '0');  // 1980 to 2107
  PutTwoDigits(start + 5, (stamp >> 21) & 0x0F);
  PutTwoDigits(start + 8, (stamp >> 16) & 0x1F);
  PutTwoDigits(start + 11, (stamp >> 11) & 0x1F);
  PutTwoDigits(start + 14, (stamp >> 5) & 0x3F);
  PutTwoDigits(start + 17, 2 * (stamp & 0x1F));
  if ((a & kAttrDirectory) != 0) start[20] = 'D';
  if ((a & kAttrReadOnly) != 0) start[21] = 'R';
  if ((a & kAttrHidden) != 0) start[22] = 'H';
  if ((a & kAttrSystem) != 0) start[23] = 'S';
  if ((a & kAttrArchive) != 0) start[24] = 'A';
  std::string line(start, sizeof start - 1);
  AppendNumber(line, IsDirectory(entry) ? 0u : entry.size, 10, ' ');
  line += ' ';
  AppendShownImagePath(line, PathStyle::kLinux, entry.image_path);
  if (IsDirectory(entry)) line += '/';
  return line;
}

void LinuxWalkConsole::Line(int color, const std::string& text) {
  pager_.BeforeLine(text);
  if (pager_.Stopped()) return;
  TextColor(color);
  WriteLine(text);
  TextColor(kLightGray);
  pager_.AfterLine();
}

void LinuxWalkConsole::Listed(const EntryReport& entry) {
  if (choice_.quiet) return;
  if (kind_ == Kind::kListing) {
    Line(IsDirectory(entry) ? kBlue : kLightGray, LinuxListingLine(entry));
  } else if (choice_.verbose && !IsDirectory(entry)) {
    Line(kLightGray, "  " + ShownImagePath(PathStyle::kLinux, entry.image_path));
  }
}

namespace {

// "(deleted, whole)", "(deleted, partly: 512 bytes trusted)", "(deleted, lost)".
std::string DeletedState(const DeletedListing& deleted) {
  std::string state = deleted.state;
  if (state == "partly") state += ": " + std::to_string(deleted.trusted_bytes) + " bytes trusted";
  return "(deleted, " + state + ")";
}

}  // namespace

// In the listing's columns, its state after it.
void LinuxWalkConsole::DeletedListed(const DeletedListing& deleted) {
  if (choice_.quiet || (kind_ != Kind::kListing && !choice_.verbose)) return;
  Line(kYellow, LinuxListingLine(deleted.entry) + "  " + DeletedState(deleted));
}

// As a live file's line, its state after it; one not whole is said on
// standard error too, whatever the verbosity.
void LinuxWalkConsole::DeletedWritten(const DeletedWrite& written) {
  if (choice_.quiet || !choice_.verbose) return;
  Line(kYellow, "  " + ShownHostPath(PathStyle::kLinux, written.host_path) + "  " +
                    DeletedState(written.deleted));
}

void LinuxWalkConsole::DirectoryStarted(const EntryReport& /*entry*/,
                                        const std::string& host_path) {
  if (choice_.quiet || !choice_.verbose) return;
  Line(kBlue, "  " + ShownHostPath(PathStyle::kLinux, host_path) + "/");
}

void LinuxWalkConsole::FileStarted(const EntryReport& /*entry*/, const std::string& host_path) {
  if (choice_.quiet) return;
  if (choice_.verbose) Line(kLightGray, "  " + ShownHostPath(PathStyle::kLinux, host_path));
  bar_.Open();
}

void LinuxWalkConsole::FileFinished(const EntryReport& /*entry*/) {
  bar_.Close();
}

// The new name is the line above; why, standard error says.
void LinuxWalkConsole::FileRenamed(const RenameReport& /*rename*/) {
  reporter_.Warned();
}

}  // namespace kestra
