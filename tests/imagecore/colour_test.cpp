// Colour: sources tagged with a profile come out in sRGB as Little CMS converts them (relative
// colorimetric, black-point compensation), whichever container carries the profile; sRGB,
// untagged and badly tagged sources keep the bytes they always had.
#include "imagecore/colour/colour.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <spng.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "imagecore/colour/colour_kernels.h"
#include "imagecore/pipeline/load.h"
#include "imagecore/pipeline/versions.h"
#include "testdata.h"

// Each case names only the fields it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using imagecore::Image;
using imagecore::ImagePtr;
using imagecore::Load;
using namespace testfiles;

// ---- Profiles, made with Little CMS

struct ProfileDeleter {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileDeleter>;

Bytes Save(const Profile& p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p.get(), nullptr, &size);
  Bytes b(size);
  cmsSaveProfileToMem(p.get(), b.data(), &size);
  return b;
}

Profile Open(const Bytes& b) {
  return Profile(cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size())));
}

cmsToneCurve* SrgbCurve() {
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

// An RGB matrix profile with a D65 white; `curve` is shared by the three channels.
Bytes RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  const cmsCIExyY d65{0.3127, 0.3290, 1};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile p(cmsCreateRGBProfile(&d65, &primaries, curves));
  cmsFreeToneCurve(curve);
  return Save(p);
}

Bytes DisplayP3() { return RgbProfile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, SrgbCurve()); }
Bytes AdobeRgb() {
  return RgbProfile({{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, cmsBuildGamma(nullptr, 563.0 / 256));
}
Bytes Rec2020() { return RgbProfile({{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, SrgbCurve()); }
Bytes Srgb() {
  Profile p(cmsCreate_sRGBProfile());
  return Save(p);
}

// Display P3 with a copyright text long enough that the profile needs two JPEG segments.
Bytes LargeDisplayP3() {
  Profile p = Open(DisplayP3());
  std::unique_ptr<cmsMLU, decltype(&cmsMLUfree)> text(cmsMLUalloc(nullptr, 1), &cmsMLUfree);
  cmsMLUsetASCII(text.get(), "en", "US", std::string(70000, 'c').c_str());
  cmsWriteTag(p.get(), cmsSigCopyrightTag, text.get());
  return Save(p);
}

Bytes GreyGamma18() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  Profile p(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return Save(p);
}

// Debian's ghostscript profiles: real files from another maker.
std::optional<Bytes> SystemProfile(const std::string& name) {
  const std::string path = "/usr/share/color/icc/ghostscript/" + name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return ReadFile(path);
}

// ---- Files that carry a profile

// A colour with many hues, saturations and lights, the pure primaries among them.
Rgba Colourful(int x, int y) {
  if (y == 0 && x < 3)
    return {static_cast<uint8_t>(x == 0 ? 255 : 0), static_cast<uint8_t>(x == 1 ? 255 : 0),
            static_cast<uint8_t>(x == 2 ? 255 : 0), 255};
  return {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>((x * 7 + y * 13) & 0xFF), 255};
}

// Every colour test's JPEG: `Colourful` unless said otherwise.
Bytes Jpeg(const JpegFixture& fixture, const std::function<Rgba(int, int)>& at = Colourful) {
  return JpegFile(fixture, at);
}

struct PngFixture {
  bool grey = false;
  Bytes icc;
  bool srgbChunk = false;
  Bytes rawIccp;  // an iCCP payload written as it stands (name, method, compressed data)
};

// A lossless PNG (libspng) with the given colour chunks.
Bytes Png(const PngFixture& fixture, int w = 64, int h = 64) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h),
                 8,
                 static_cast<uint8_t>(fixture.grey ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR),
                 0,
                 0,
                 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  spng_iccp iccp{};
  if (!fixture.icc.empty()) {
    std::strcpy(iccp.profile_name, "test");
    iccp.profile_len = fixture.icc.size();
    iccp.profile = reinterpret_cast<char*>(const_cast<uint8_t*>(fixture.icc.data()));
    spng_set_iccp(ctx.get(), &iccp);
  }
  if (fixture.srgbChunk) spng_set_srgb(ctx.get(), 0);
  const int channels = fixture.grey ? 1 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) pixels[(static_cast<size_t>(y) * w + x) * channels + k] = Colourful(x, y)[k];
  EXPECT_EQ(spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx.get(), &size, &error);
  Bytes b(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
  std::free(png);
  if (fixture.rawIccp.empty()) return b;
  // Insert the raw chunk after IHDR (8 signature bytes + 25 bytes of IHDR chunk).
  Bytes chunk;
  Be32(chunk, static_cast<uint32_t>(fixture.rawIccp.size()));
  Put(chunk, "iCCP");
  Put(chunk, fixture.rawIccp);
  Be32(chunk, Crc32(chunk.data() + 4, chunk.size() - 4));
  b.insert(b.begin() + 33, chunk.begin(), chunk.end());
  return b;
}

// A lossless WebP in the extended format with an "ICCP" chunk.
Bytes WebPWithProfile(const Bytes& icc) {
  constexpr uint8_t kIccFlag = 0x20;
  const Bytes simple = LosslessWebP(64, 64, Colourful);
  return Riff({Vp8x(kIccFlag, 64, 64), Chunk("ICCP", icc), Bytes(simple.begin() + 12, simple.end())});
}

// An 8-bit RGB TIFF with the ICC tag.
Bytes TiffWithProfile(const ScratchDir& dir, const Bytes& icc) {
  const std::string path = dir.Path("tagged.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  std::vector<uint8_t> row(64 * 3);
  for (uint32_t y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<size_t>(x) * 3 + k] = Colourful(x, static_cast<int>(y))[k];
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  TIFFClose(tif);
  return ReadFile(path);
}

// EXIF data as cameras write it: IFD0 -> Exif directory (ColorSpace, interoperability
// pointer) -> interoperability directory (index).
Bytes ExifColourSpace(uint16_t colourSpace, const char (&index)[4]) {
  Bytes b;
  Put(b, std::string_view("Exif\0\0", 6));
  Put(b, std::string_view("II*\0", 4));
  Le32(b, 8);
  Le16(b, 1), Le16(b, 0x8769), Le16(b, 4), Le32(b, 1), Le32(b, 26), Le32(b, 0);  // IFD0 at 8, 18 bytes
  Le16(b, 2);                                                                    // Exif directory at 26
  Le16(b, 0xA001), Le16(b, 3), Le32(b, 1), Le16(b, colourSpace), Le16(b, 0);
  Le16(b, 0xA005), Le16(b, 4), Le32(b, 1), Le32(b, 56);
  Le32(b, 0);
  Le16(b, 1);  // interoperability directory at 56
  Le16(b, 0x0001), Le16(b, 2), Le32(b, 4);
  for (char c : index) b.push_back(static_cast<uint8_t>(c));
  Le32(b, 0);
  return b;
}

// ---- Expectations

// The reference: Little CMS's own transform of the untagged twin's pixels.
Bytes Reference(const Bytes& icc, cmsUInt32Number inFormat, const Image& untagged) {
  Profile source = Open(icc);
  Profile srgb(cmsCreate_sRGBProfile());
  const bool rgb = T_COLORSPACE(inFormat) == PT_RGB;
  cmsHTRANSFORM t = cmsCreateTransform(source.get(), inFormat, srgb.get(), TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | (rgb ? cmsFLAGS_COPY_ALPHA : 0));
  EXPECT_NE(t, nullptr);
  const size_t n = static_cast<size_t>(untagged.width) * static_cast<size_t>(untagged.height);
  Bytes in(untagged.pixels.get(), untagged.pixels.get() + n * 4);
  if (T_COLORSPACE(inFormat) == PT_GRAY)  // one grey byte a pixel from the decoded R=G=B
    for (size_t i = 0; i < n; ++i) in[i] = in[i * 4];
  Bytes out(n * 4, 255);
  cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(n));
  cmsDeleteTransform(t);
  return out;
}

int LargestDifference(const Image& image, const Bytes& expected) {
  int largest = 0;
  for (size_t i = 0; i < expected.size(); ++i) largest = std::max(largest, std::abs(image.pixels[i] - expected[i]));
  return largest;
}

bool SameBytes(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height &&
         std::equal(a.pixels.get(), a.pixels.get() + a.byteSize(), b.pixels.get());
}

class ColourTest : public ::testing::Test {
 protected:
  ImagePtr MustLoad(const std::string& name, const Bytes& bytes) {
    auto r = Load(dir_.Write(name, bytes));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : nullptr;
  }
  ScratchDir dir_;
};

// ================================================================================================

TEST_F(ColourTest, WideGamutJpegsComeOutAsLittleCmsConvertsThem) {
  const ImagePtr untagged = MustLoad("untagged.jpg", Jpeg({}));
  const struct {
    const char* name;
    Bytes icc;
  } cases[] = {{"display-p3", DisplayP3()},
               {"adobe-rgb", AdobeRgb()},
               {"rec2020", Rec2020()},
               {"a98.icc", SystemProfile("a98.icc").value_or(AdobeRgb())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePtr tagged = MustLoad(std::string(c.name) + ".jpg", Jpeg({.icc = c.icc}));
    ASSERT_TRUE(tagged && untagged);
    const Bytes expected = Reference(c.icc, TYPE_RGBA_8, *untagged);
    EXPECT_LE(LargestDifference(*tagged, expected), 1);
    EXPECT_FALSE(SameBytes(*tagged, *untagged)) << "the profile was not applied";
  }
}

TEST_F(ColourTest, SrgbColoursWrittenInWideGamutsComeBackAsSrgb) {
  // sRGB's red in Display P3 and its green in Adobe RGB, as colour-managed viewers give them.
  const struct {
    Bytes icc;
    Rgba stored, shown;
  } cases[] = {{DisplayP3(), {234, 51, 35, 255}, {255, 0, 0, 255}},
               {AdobeRgb(), {144, 255, 60, 255}, {0, 255, 0, 255}}};
  for (const auto& c : cases) {
    const ImagePtr image = MustLoad("anchor.webp", [&] {
      const Bytes simple = LosslessWebP(4, 4, [&](int, int) { return c.stored; });
      return Riff({Vp8x(0x20, 4, 4), Chunk("ICCP", c.icc), Bytes(simple.begin() + 12, simple.end())});
    }());
    ASSERT_TRUE(image);
    const Rgba got = At(*image, 1, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.shown[k], 3) << "channel " << k;
  }
}

TEST_F(ColourTest, EveryContainerAppliesItsProfile) {
  const Bytes p3 = DisplayP3();
  const ImagePtr untagged = MustLoad("untagged.png", Png({}));
  ASSERT_TRUE(untagged);
  const Bytes expected = Reference(p3, TYPE_RGBA_8, *untagged);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {{"tagged.png", Png({.icc = p3})},
               {"tagged.webp", WebPWithProfile(p3)},
               {"webp-content.png", WebPWithProfile(p3)},  // WebP decoded by content
               {"tagged.tif", TiffWithProfile(dir_, p3)},
               {"two-segments.jpg", Jpeg({.icc = LargeDisplayP3()})}};
  ASSERT_GT(LargeDisplayP3().size(), 65519u) << "the profile must need a second segment";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePtr tagged = MustLoad(c.name, c.file);
    ASSERT_TRUE(tagged);
    if (std::string(c.name).ends_with(".jpg")) {
      const ImagePtr twin = MustLoad("twin.jpg", Jpeg({}));
      EXPECT_LE(LargestDifference(*tagged, Reference(p3, TYPE_RGBA_8, *twin)), 1);
    } else {
      EXPECT_LE(LargestDifference(*tagged, expected), 1);
    }
  }
}

TEST_F(ColourTest, SrgbUntaggedAndUnusableProfilesKeepTodaysBytes) {
  const Bytes p3 = DisplayP3();
  Bytes truncated(p3.begin(), p3.begin() + static_cast<long>(p3.size() / 2));
  Bytes garbage = p3;
  for (size_t i = 128; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37);
  Bytes oversized = p3;  // a valid profile padded past the bound, its size field to match
  oversized.resize(imagecore::kMaxProfileBytes + 1, 0);
  const uint32_t size = static_cast<uint32_t>(oversized.size());
  oversized[0] = size >> 24, oversized[1] = size >> 16, oversized[2] = size >> 8, oversized[3] = size & 0xFF;
  const auto cmyk = SystemProfile("default_cmyk.icc");

  const ImagePtr untagged = MustLoad("untagged.jpg", Jpeg({}));
  ASSERT_TRUE(untagged);
  const struct {
    const char* name;
    Bytes icc;
  } cases[] = {
      {"built-in sRGB", Srgb()},
      {"ghostscript sRGB", SystemProfile("srgb.icc").value_or(Srgb())},
      {"truncated", truncated},
      {"garbage after the header", garbage},
      {"past the size bound", oversized},
      {"grey profile on colour pixels", GreyGamma18()},
      {"CMYK profile on colour pixels", cmyk.value_or(GreyGamma18())},
      {"a few bytes", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePtr tagged = MustLoad("tagged.jpg", Jpeg({.icc = c.icc}));
    ASSERT_TRUE(tagged);
    EXPECT_TRUE(SameBytes(*tagged, *untagged));
  }
  // The same for the other containers, and an "sRGB" chunk wins over a profile beside it.
  const ImagePtr plainPng = MustLoad("plain.png", Png({}));
  for (const PngFixture& fixture :
       {PngFixture{.icc = Srgb()}, PngFixture{.icc = truncated}, PngFixture{.icc = p3, .srgbChunk = true}})
    EXPECT_TRUE(SameBytes(*MustLoad("tagged.png", Png(fixture)), *plainPng));
  EXPECT_TRUE(SameBytes(*MustLoad("srgb.webp", WebPWithProfile(Srgb())),
                        *MustLoad("plain.webp", LosslessWebP(64, 64, Colourful))));
}

TEST_F(ColourTest, SamplePhotosTaggedSrgbKeepTheirBytes) {
  // Two of the untagged camera photos, once as they are and once with an sRGB profile in an
  // APP2 segment right after the start marker.
  for (const char* name : {"photos/fsf_IMG_20200124_231153_orient3.jpg", "photos/lomiri_Wine_by_Jakkub_Mede.jpg"}) {
    SCOPED_TRACE(name);
    if (!std::filesystem::exists(TestData(name))) GTEST_SKIP() << "sample photos missing";
    const Bytes photo = ReadFile(TestData(name));
    const Bytes icc = SystemProfile("srgb.icc").value_or(Srgb());
    const size_t length = 2 + 12 + 2 + icc.size();
    Bytes tagged{photo[0], photo[1], 0xFF, 0xE2, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    Put(tagged, std::string_view("ICC_PROFILE\0\1\1", 14));
    Put(tagged, icc);
    tagged.insert(tagged.end(), photo.begin() + 2, photo.end());
    const ImagePtr plain = MustLoad("plain.jpg", photo);
    const ImagePtr srgb = MustLoad("srgb.jpg", tagged);
    ASSERT_TRUE(plain && srgb);
    EXPECT_TRUE(SameBytes(*plain, *srgb));
  }
}

TEST_F(ColourTest, RealSrgbTaggedPhotoKeepsItsBytes) {
  REQUIRE_TESTDATA("edge/jpeg/fsf_canon_sx530_gimp_icc.JPG");
  const Bytes file = ReadFile(TestData("edge/jpeg/fsf_canon_sx530_gimp_icc.JPG"));
  // The same file without its APP2 segments.
  Bytes stripped(file.begin(), file.begin() + 2);
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
    const size_t length = 2 + (file[at + 2] << 8 | file[at + 3]);
    if (file[at + 1] != 0xE2)
      stripped.insert(stripped.end(), file.begin() + static_cast<long>(at),
                      file.begin() + static_cast<long>(at + length));
    at += length;
  }
  ASSERT_LT(at, file.size());
  stripped.insert(stripped.end(), file.begin() + static_cast<long>(at), file.end());
  ASSERT_LT(stripped.size(), file.size()) << "the sample carries a profile";
  EXPECT_TRUE(SameBytes(*MustLoad("tagged.jpg", file), *MustLoad("stripped.jpg", stripped)));
}

TEST_F(ColourTest, GreyAndCmykConvertThroughTheirProfiles) {
  const Bytes grey = GreyGamma18();
  const ImagePtr greyTwin = MustLoad("grey.jpg", Jpeg({.space = JCS_GRAYSCALE}));
  const ImagePtr greyTagged = MustLoad("grey-tagged.jpg", Jpeg({.space = JCS_GRAYSCALE, .icc = grey}));
  ASSERT_TRUE(greyTwin && greyTagged);
  EXPECT_LE(LargestDifference(*greyTagged, Reference(grey, TYPE_GRAY_8, *greyTwin)), 1);
  EXPECT_FALSE(SameBytes(*greyTagged, *greyTwin));
  // A grey PNG too, also through ghostscript's grey profile.
  const ImagePtr greyPng = MustLoad("grey.png", Png({.grey = true}));
  ASSERT_TRUE(greyPng);
  for (const Bytes& profile : {grey, SystemProfile("sgray.icc").value_or(grey)})
    EXPECT_LE(LargestDifference(*MustLoad("grey-tagged.png", Png({.grey = true, .icc = profile})),
                                Reference(profile, TYPE_GRAY_8, *greyPng)),
              1);

  const auto cmyk = SystemProfile("default_cmyk.icc");
  if (!cmyk) GTEST_SKIP() << "Debian's ghostscript profiles are not installed";
  for (const bool inverted : {true, false}) {
    SCOPED_TRACE(inverted ? "Adobe, inverted" : "plain CMYK");
    // The stored inks, read with libjpeg alone: the reference converts them.
    const JpegFixture fixture{.space = JCS_CMYK, .adobeInverted = inverted};
    const Bytes file = Jpeg(fixture);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    auto inks = imagecore::NewImage(64, 64);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = inks->row(static_cast<int>(d.output_scanline));
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    const ImagePtr tagged = MustLoad("cmyk.jpg", Jpeg({.space = JCS_CMYK, .adobeInverted = inverted, .icc = *cmyk}));
    ASSERT_TRUE(tagged);
    EXPECT_LE(LargestDifference(*tagged, Reference(*cmyk, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, *inks)), 1);
  }
}

TEST_F(ColourTest, CameraAdobeRgbIsReadFromExif) {
  const ImagePtr untagged = MustLoad("untagged.jpg", Jpeg({}));
  ASSERT_TRUE(untagged);
  const Bytes expected = Reference(AdobeRgb(), TYPE_RGBA_8, *untagged);
  const ImagePtr adobe = MustLoad("adobe.jpg", Jpeg({.app1 = ExifColourSpace(0xFFFF, "R03")}));
  ASSERT_TRUE(adobe);
  EXPECT_LE(LargestDifference(*adobe, expected), 1);
  EXPECT_FALSE(SameBytes(*adobe, *untagged));
  const struct {
    const char* name;
    JpegFixture fixture;
  } unchanged[] = {
      {"sRGB index", {.app1 = ExifColourSpace(0xFFFF, "R98")}},
      {"ColorSpace sRGB", {.app1 = ExifColourSpace(1, "R03")}},
      {"a profile wins", {.icc = Srgb(), .app1 = ExifColourSpace(0xFFFF, "R03")}},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SameBytes(*MustLoad("camera.jpg", Jpeg(c.fixture)), *untagged));
  }
}

TEST_F(ColourTest, CompressedProfileThatInflatesWithoutEndLoadsAsUntagged) {
  // 128 MB of zeros deflate to about half a megabyte; libspng stops inflating at its limit.
  std::vector<uint8_t> zeros(128u << 20, 0);
  uLongf size = compressBound(zeros.size());
  Bytes compressed(size);
  ASSERT_EQ(compress2(compressed.data(), &size, zeros.data(), zeros.size(), 1), Z_OK);
  compressed.resize(size);
  zeros = {};
  Bytes payload;
  Put(payload, std::string_view("bomb\0\0", 6));  // name, terminator, compression method 0
  Put(payload, compressed);
  const ImagePtr bomb = MustLoad("bomb.png", Png({.rawIccp = payload}));
  ASSERT_TRUE(bomb);
  EXPECT_TRUE(SameBytes(*bomb, *MustLoad("plain.png", Png({}))));
}

TEST_F(ColourTest, DecodeFollowingConvertsEveryRowWhateverTheOrientation) {
  // Large enough that the decode streams in many batches; orientation 3 fills bottom up and 6
  // turns rows into columns.
  const Bytes p3 = DisplayP3();
  auto orientation = [](uint32_t value) {
    Bytes b;
    Put(b, std::string_view("Exif\0\0", 6));
    Put(b, std::string_view("II*\0", 4));
    Le32(b, 8), Le16(b, 1), Le16(b, 274), Le16(b, 3), Le32(b, 1), Le16(b, value), Le16(b, 0), Le32(b, 0);
    return b;
  };
  for (const uint32_t o : {1u, 3u, 6u}) {
    SCOPED_TRACE(o);
    const JpegFixture untaggedFixture{.width = 600, .height = 700, .app1 = orientation(o)};
    const ImagePtr untagged =
        MustLoad("untagged.jpg", Jpeg(untaggedFixture, [](int x, int y) { return Colourful(x % 64, y % 64); }));
    JpegFixture taggedFixture = untaggedFixture;
    taggedFixture.icc = p3;
    const std::string path =
        dir_.Write("tagged.jpg", Jpeg(taggedFixture, [](int x, int y) { return Colourful(x % 64, y % 64); }));
    const auto loaded = Load(path);
    ASSERT_TRUE(loaded && untagged);
    EXPECT_LE(LargestDifference(**loaded, Reference(p3, TYPE_RGBA_8, *untagged)), 1);

    // Rendering while the decode runs gives the files of rendering the loaded image.
    imagecore::Options version;
    version.Format = "jpg", version.Quality = 90, version.Width = 300, version.Anchor = "center";
    version.Background = version.PaddingColor = "#ffffff";
    std::vector<uint8_t> streamed;
    const imagecore::Options versions[] = {version};
    ASSERT_TRUE(imagecore::RenderFile(path, "", versions, [&](size_t, imagecore::Result<imagecore::Rendered> r) {
      EXPECT_TRUE(r);
      if (r) streamed = r->bytes;
      return true;
    }));
    const auto direct = imagecore::RenderVersion(*loaded, "", version);
    ASSERT_TRUE(direct);
    EXPECT_EQ(streamed, direct->bytes);

    // A file that ends half-way fails with the decoder's error, also while being rendered.
    const Bytes whole = ReadFile(path);
    const std::string cut =
        dir_.Write("cut.jpg", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    EXPECT_FALSE(Load(cut));
    EXPECT_FALSE(
        imagecore::RenderFile(cut, "", versions, [](size_t, imagecore::Result<imagecore::Rendered>) { return true; }));
  }
}

TEST(ColourKernels, EveryLevelGivesThePortableBytesForEveryColour) {
  auto tables = std::make_unique<imagecore::MatrixShaperTables>();
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) tables->light[c][v] = (v * v * (c + 62)) / 256;  // rises to about 1.0
  // Rows that leave the gamut on both sides, so the clamps are exercised too.
  const int32_t matrix[9] = {37000, -14000, -6616, -2000, 19000, -616, 1000, -9000, 24384};
  std::copy(std::begin(matrix), std::end(matrix), tables->matrix);
  for (int i = 0; i <= imagecore::kLightOne; ++i)
    tables->encode[i] = static_cast<uint8_t>(i * 255 / imagecore::kLightOne);

  std::vector<uint8_t> all(size_t{1} << 26);  // every RGB triple, alpha varying
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    all[i * 4] = static_cast<uint8_t>(i), all[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
    all[i * 4 + 2] = static_cast<uint8_t>(i >> 16), all[i * 4 + 3] = static_cast<uint8_t>(i * 7);
  }
  std::vector<uint8_t> portable = all;
  // An odd length leaves a short last block.
  constexpr size_t kCount = (1u << 24) - 5;
  imagecore::ApplyMatrixShaper(*tables, imagecore::MixPortable, portable.data(), kCount);
  const imagecore::MixKernel best = imagecore::MixKernelFor(imagecore::BestSimd());
  if (best == imagecore::MixPortable) GTEST_SKIP() << "no vector level on this processor";
  imagecore::ApplyMatrixShaper(*tables, best, all.data(), kCount);
  EXPECT_TRUE(all == portable);
}

}  // namespace
