// The one-line progress bar of conversions and file extraction.
#pragma once

namespace kestra {

// Opens the bar on the cursor's row: the 76-character frame from column 2.
void ProgressBarOpen();
// Fill of round(f x 74) blanks and the percentage round(f x 100), ties to even.
void ProgressBarShow(double fraction);
// The whole fill and "100%".
void ProgressBarFull();
// Deletes the bar's row and leaves the cursor in column 1 of it.
void ProgressBarClose();

}  // namespace kestra
