// The console on a pipe or a file: text and line ends, nothing else.
#include "console/stream_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace kestra {

namespace {

class StreamConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    console_ = new StreamConsole(file_);
  }
  void TearDown() override {
    delete console_;
    std::fclose(file_);
  }

  // What has reached the file itself, without flushing the stream first.
  std::string OnDisk() const {
    std::string content(4096, '\0');
    const ssize_t got = pread(fileno(file_), content.data(), content.size(), 0);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
  }
  std::string Written() const {
    std::fflush(file_);
    return OnDisk();
  }

  std::FILE* file_ = nullptr;
  StreamConsole* console_ = nullptr;
};

TEST_F(StreamConsoleTest, WritesOnlyTheTextAndTheLineEnds) {
  console_->ClearScreen();
  console_->TextColor(kYellow);
  console_->TextBackground(kLightGreen);
  console_->Write("kind line");
  console_->EndLine();
  console_->PlaceCursor(1, 1);
  console_->DeleteLine();
  console_->WaitForKey();
  console_->Write("next");
  console_->EndLine();
  EXPECT_EQ(Written(), "kind line\nnext\n");
  EXPECT_FALSE(console_->DrawsInPlace());
}

// Asked for (--color=always on a pipe), colours go out with the text drawn in
// them, only when they change, and are reset at the end.
TEST_F(StreamConsoleTest, ColoursWhenAskedForOnlyWhereTheyChange) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StreamConsole colored(file, true);
    colored.TextColor(kYellow);
    colored.Write("kind");
    colored.TextColor(kYellow);
    colored.Write(" line");
    colored.EndLine();
    colored.TextColor(kLightRed);
    colored.TextBackground(kGreen);
    colored.Write("failed");
    colored.EndLine();
  }
  std::rewind(file);
  std::string written(256, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(written, "\x1b[93;40mkind line\n\x1b[91;42mfailed\n\x1b[0m");
}

// Lines in quick succession go out together; once a moment has passed, the
// next line end sends everything, so a pipe's reader sees the run go on.
// The console reads a clock of a few milliseconds' steps: each wait is twice
// the gathering time.
TEST_F(StreamConsoleTest, LinesGoOutTogetherAndWithinAMoment) {
  std::this_thread::sleep_for(StreamConsole::kGatherTime * 2);
  console_->Write("first");
  console_->EndLine();
  EXPECT_EQ(OnDisk(), "first\n");
  console_->Write("second");
  console_->EndLine();
  if (OnDisk() != "first\n") GTEST_SKIP() << "the machine paused past the gathering time";
  std::this_thread::sleep_for(StreamConsole::kGatherTime * 2);
  console_->Write("third");
  console_->EndLine();
  EXPECT_EQ(OnDisk(), "first\nsecond\nthird\n");
}

struct TextCase {
  const char* name;
  std::string text;
  std::string shown;
};

class StreamTextTest : public StreamConsoleTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(StreamTextTest, PassesHostTextWithoutControlCodes) {
  console_->Write(GetParam().text);
  EXPECT_EQ(Written(), GetParam().shown);
}

std::string CaseName(const ::testing::TestParamInfo<TextCase>& tested) {
  return tested.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StreamTextTest,
    ::testing::Values(TextCase{"Ascii", "README.TXT", "README.TXT"},
                      TextCase{"Ideographs", "\xE4\xB8\xAD\xE6\x96\x87",
                               "\xE4\xB8\xAD\xE6\x96\x87"},
                      TextCase{"InvalidBytePassesUnchanged", "A\x80Z", "A\x80Z"},
                      TextCase{"LoneLeadBytePassesUnchanged", "\xE4", "\xE4"},
                      // A name from an image must not reach a terminal as a control code.
                      TextCase{"ControlCodes", "a\x1b[31mb\nc\x7f", "a?[31mb?c?"},
                      TextCase{"C1Control", "x\xC2\x85y", "x?y"},
                      TextCase{"OutsideThePlane", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}),
    CaseName);

TEST_F(StreamConsoleTest, TracksColumnsByDisplayWidthOnAnEndlessScreen) {
  console_->Write("\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(console_->CursorColumn(), 5);
  console_->Write(std::string(80, 'x'));
  EXPECT_EQ(console_->CursorColumn(), 5);
  EXPECT_EQ(console_->CursorRow(), 2);
  for (int i = 0; i < 500; ++i) console_->EndLine();
  EXPECT_EQ(console_->CursorRow(), 502);
  EXPECT_EQ(console_->CursorColumn(), 1);
  EXPECT_LT(console_->CursorRow(), console_->BottomRow()) << "a pager never reaches the bottom";
  console_->PlaceCursor(10, 3);
  EXPECT_EQ(console_->CursorRow(), 502) << "a stream cannot go back";
}

}  // namespace

}  // namespace kestra
