// What one run is asked to do, read once from its command line: each of the
// two parsers turns its own options into this value, and nothing below them
// reads switch text or asks which command line it was.
#pragma once

namespace kestra {

struct Plan {
  // What a plain image gets.
  enum class Walk {
    kExtract,
    kList,
    kTest,  // every file read as an extraction would, nothing written
  };
  Walk walk = Walk::kExtract;
  // Compressed and DDI images become plain .IMA files and nothing more.
  bool keep_conversions = false;
  // With keep_conversions, a plain image becomes one too: every image found
  // is one exact plain .IMA, and nothing is extracted.
  bool plain_images_kept = false;
  // Each image into a directory named after it (X, then X~2).
  bool folder_per_image = false;
  // Which subdirectories of an image directory are searched too.
  enum class Subdirectories {
    kNone,
    kMatching,  // those whose names match the image pattern
    kEvery,
  };
  Subdirectories subdirectories = Subdirectories::kNone;
  // The directory the command line names fails when nothing in it matches.
  bool fails_when_nothing_matches = false;
  // A file named on the command line, or matched by its pattern, that is
  // no image fails the run.
  bool non_images_fail = false;
  // A read-only file that stood there before the run is replaced like any
  // other (else it is a file that cannot be created).
  bool replaces_read_only = false;
  // A listing or test lists the deleted entries too, each with what of it
  // the disk still holds.
  bool lists_deleted = false;
  // An extraction also writes the deleted files the disk still holds, into
  // a folder of their own at the top of each destination.
  bool undeletes = false;
  bool quiet = false;         // only warnings and failures
  bool summary_line = false;  // after each listing, as mdir ends one
  // Warnings (an image's size off, a file renamed, a second NAME.IMA kept
  // beside the first) go to standard error as well, with what they are of.
  bool warnings_on_stderr = false;
  // The members of an archive that are no images are passed over without a
  // line, as a directory's other files are; an archive without a single
  // image fails.
  bool archives_hold_images = false;

  bool Lists() const { return walk != Walk::kExtract; }
  bool Writes() const { return walk == Walk::kExtract || keep_conversions; }
};

}  // namespace kestra
