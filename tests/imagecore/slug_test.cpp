// Slug: titles in Vietnamese, English and other scripts → portable ASCII file base names.
#include "imagecore/pipeline/slug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imagecore {
namespace {

struct SlugCase {
  std::string title;
  std::string slug;
};

bool onlySlugCharacters(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::vector<SlugCase> Examples() {
  return {
      {"Ảnh đẹp Hà Nội 2024", "anh-dep-ha-noi-2024"},
      {"ĐƯỜNG PHỐ", "duong-pho"},
      {"Sản phẩm #1 – Giá 100.000đ", "san-pham-1-gia-100-000d"},
      {"Ống kính 50mm f/1.8", "ong-kinh-50mm-f-1-8"},
      {"Crème brûlée", "creme-brulee"},
      {"--Tiêu đề--", "tieu-de"},
      {"Hello, World! (with spaces around it)", "hello-world-with-spaces-around-it"},
      {"  Hello, World!  ", "hello-world"},
      {"Straße", "stra-e"},
      {"Ærø", "r"},
      {"日本語", "anh"},
      {"Ｗｉｄｅ", "anh"},  // full-width letters: only a compatibility decomposition
      {"ﬁle", "le"},        // the ligature likewise
      {"", "anh"},
      {"!?… – ()", "anh"},
      {"Москва Αθήνα ไทย 😀", "anh"},
      {"CON", "anh-con"},
      {"Prn", "anh-prn"},
      {"com1", "anh-com1"},
      {"LPT9", "anh-lpt9"},
      {"COM0", "com0"},
      {"lpt10", "lpt10"},
      {"nul.txt", "nul-txt"},
      {"Aux 1", "aux-1"},
      {"anh", "anh"},
      {"anh-con", "anh-con"},
      {std::string(200, 'a'), std::string(160, 'a')},
      // The cut falls right after the hyphen, which must not survive.
      {std::string(159, 'x') + " y", std::string(159, 'x')},
      {std::string(160, 'x') + " y", std::string(160, 'x')},
      // An Mn mark outside the Latin combining block still joins the letters.
      {"a\u20D7b", "ab"},
      // Lower-casing comes before decomposition: Ångström sign → å → a + ring.
      {"\u212B", "a"},
      {"\u212A", "k"},  // Kelvin sign lower-cases straight to ASCII
      {"Đà Lạt", "da-lat"},
  };
}

TEST(Slug, Examples) {
  for (const auto& c : Examples()) {
    EXPECT_EQ(Slug(c.title), c.slug) << "title: " << c.title;
  }
}

TEST(Slug, ResultIsItsOwnSlug) {
  for (const auto& c : Examples()) {
    const std::string once = Slug(c.title);
    EXPECT_EQ(Slug(once), once) << "title: " << c.title;
    EXPECT_TRUE(onlySlugCharacters(once)) << once;
    EXPECT_GE(once.size(), 1u);
    EXPECT_LE(once.size(), kMaxSlugBytes);
  }
}

// Only nonspacing marks vanish; spacing (Mc) and enclosing (Me) marks split words.
TEST(Slug, OnlyNonspacingMarksAreSkipped) {
  EXPECT_EQ(Slug("1\u03012"), "12");   // combining acute, Mn
  EXPECT_EQ(Slug("1\u093E2"), "1-2");  // Devanagari vowel sign AA, Mc
  EXPECT_EQ(Slug("1\u20DD2"), "1-2");  // combining enclosing circle, Me
  // A mark between separators neither adds a hyphen nor swallows one.
  EXPECT_EQ(Slug("a \u0301 b"), "a-b");
}

TEST(Slug, InvalidUtf8BytesSeparate) {
  EXPECT_EQ(Slug("a\xFF"
                 "b"),
            "a-b");
  EXPECT_EQ(Slug(std::string("a\0b", 3)), "a-b");
  EXPECT_EQ(Slug("x\xED\xA0\x80y"), "x-y");  // an encoded surrogate
  // Overlong forms of "a" must not be read as "a".
  EXPECT_EQ(Slug("\xC1\xA1"), "anh");
  EXPECT_EQ(Slug("\xE0\x81\xA1"), "anh");
  EXPECT_EQ(Slug("ok\xE1\xBA"), "ok");  // truncated at the end
}

TEST(Slug, LongTitlesAreCutWithoutTrailingHyphen) {
  // Every other byte a separator: the cut lands on a hyphen half of the time.
  for (size_t extra = 0; extra < 4; ++extra) {
    std::string title(extra, 'z');
    for (int i = 0; i < 300; ++i) title += "b ";
    const std::string slug = Slug(title);
    EXPECT_LE(slug.size(), kMaxSlugBytes);
    EXPECT_GE(slug.size(), kMaxSlugBytes - 1);
    EXPECT_NE(slug.back(), '-');
    EXPECT_EQ(Slug(slug), slug);
  }
  // Multi-byte letters: the limit counts output bytes, not input bytes.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "ế";
  EXPECT_EQ(Slug(accented), std::string(160, 'e'));
}

}  // namespace
}  // namespace imagecore
