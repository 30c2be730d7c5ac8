// How a path inside an image is shown on each command line.
#include "report/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestra {
namespace {

struct ShownCase {
  std::string title;
  std::string image_path;
  std::string classic;
};

// The classic listing's path is cut as a 255-byte string holding the path
// and a "\" after it, less its last byte.
TEST(ShownImagePathTest, ClassicPathsAreCutAt254Bytes) {
  const std::string a253(253, 'a');
  const std::string chinese = "/\xe7\x9b\xae\xe5\xbd\x95/\xe6\x96\x87\xe4\xbb\xb6.TXT";
  const ShownCase cases[] = {
      {"short", "/DIR/FILE.TXT", "\\DIR\\FILE.TXT"},
      {"253 bytes", "/" + std::string(252, 'a'), "\\" + std::string(252, 'a')},
      {"254 bytes", "/" + a253, "\\" + a253},
      {"255 bytes", "/" + a253 + "b", "\\" + a253},
      {"300 bytes", "/" + a253 + std::string(46, 'c'), "\\" + a253},
      {"not ASCII", chinese, "\\\xe7\x9b\xae\xe5\xbd\x95\\\xe6\x96\x87\xe4\xbb\xb6.TXT"},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(ShownImagePath(PathStyle::kClassic, c.image_path), c.classic);
    EXPECT_EQ(ShownImagePath(PathStyle::kLinux, c.image_path), c.image_path);
  }
}

}  // namespace
}  // namespace kestra
