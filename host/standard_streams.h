// Standard input, output and error as the run finds and leaves them.
#pragma once

namespace kestra {

// Opens /dev/null on each standard descriptor that is closed, the wrong way
// round (for reading on output and error, for writing on input): a write to
// a closed standard output still fails (EBADF), and no file the run opens
// takes its number and gets the console's lines.
void TakeClosedStandardDescriptors();

// Keeps the errno of a write to standard output that failed: the C library
// drops what it could not write, and its reason with it. The first one counts.
void NoteStandardOutputFailure(int error);

// Sends what standard output's buffers hold; the errno that kept any of
// standard output's writes from going out (ENOSPC, EBADF, EPIPE ...), or 0.
int FlushStandardOutput();

}  // namespace kestra
