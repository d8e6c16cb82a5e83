// Each library of the Windows prefix once, in a small round trip where it can: a fault in how
// a library was built, linked or started under Wine shows here before the real tests.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <spng.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <utf8proc.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

namespace {

#define PROBE_STR2(x) #x
#define PROBE_STR(x) PROBE_STR2(x)

TEST(Jpeg, LibjpegWritesWhatTurboJpegReads) {
  std::printf("libjpeg-turbo %s\n", PROBE_STR(LIBJPEG_TURBO_VERSION));
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(16 * 3, 200);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  tjhandle tj = tjInitDecompress();
  ASSERT_NE(tj, nullptr);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, out, size, &width, &height, &subsampling, &colorspace), 0);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 8);
  tjDestroy(tj);
  std::free(out);
}

TEST(WebP, DemuxReadsTheCanvasOfAnEncodedPicture) {
  std::printf("libwebp encoder %06x decoder %06x demux %06x\n", WebPGetEncoderVersion(), WebPGetDecoderVersion(),
              WebPGetDemuxVersion());
  std::vector<uint8_t> rgba(5 * 3 * 4, 0x80);
  uint8_t* out = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), 5, 3, 5 * 4, &out);
  ASSERT_GT(size, 0u);
  WebPData data{out, size};
  WebPDemuxer* demux = WebPDemux(&data);
  ASSERT_NE(demux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), 5u);
  EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT), 3u);
  WebPDemuxDelete(demux);
  WebPFree(out);
}

TEST(Spng, EncodesAndDecodesThroughZlib) {
  std::printf("libspng %s\n", spng_version_string());
  const std::vector<uint8_t> pixels = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 128, 10, 11, 12, 0};
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  ASSERT_NE(enc, nullptr);
  spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = 2;
  ihdr.height = 2;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(enc, &ihdr);
  ASSERT_EQ(spng_encode_image(enc, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int err = 0;
  void* png = spng_get_png_buffer(enc, &size, &err);
  ASSERT_EQ(err, 0);
  spng_ctx_free(enc);

  spng_ctx* dec = spng_ctx_new(0);
  spng_set_png_buffer(dec, png, size);
  std::vector<uint8_t> decoded(pixels.size());
  EXPECT_EQ(spng_decode_image(dec, decoded.data(), decoded.size(), SPNG_FMT_RGBA8, 0), 0);
  EXPECT_EQ(decoded, pixels);
  spng_ctx_free(dec);
  std::free(png);
}

struct Bytes {
  std::vector<GifByteType> data;
  size_t read = 0;
};

TEST(Gif, DecodesWhatItEncoded) {
  std::printf("giflib %d.%d.%d\n", GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
  Bytes file;
  int err = 0;
  GifFileType* enc = EGifOpen(
      &file,
      [](GifFileType* g, const GifByteType* b, int n) {
        auto* out = static_cast<Bytes*>(g->UserData);
        out->data.insert(out->data.end(), b, b + n);
        return n;
      },
      &err);
  ASSERT_NE(enc, nullptr);
  const GifColorType colors[] = {{0, 0, 0}, {255, 128, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  GifPixelType line[] = {1, 0, 1};
  ASSERT_EQ(EGifPutScreenDesc(enc, 3, 1, 1, 0, map), GIF_OK);
  ASSERT_EQ(EGifPutImageDesc(enc, 0, 0, 3, 1, false, nullptr), GIF_OK);
  ASSERT_EQ(EGifPutLine(enc, line, 3), GIF_OK);
  ASSERT_EQ(EGifCloseFile(enc, &err), GIF_OK);
  GifFreeMapObject(map);

  GifFileType* dec = DGifOpen(
      &file,
      [](GifFileType* g, GifByteType* b, int n) {
        auto* in = static_cast<Bytes*>(g->UserData);
        const int available = std::min<int>(n, static_cast<int>(in->data.size() - in->read));
        std::memcpy(b, in->data.data() + in->read, available);
        in->read += available;
        return available;
      },
      &err);
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(DGifSlurp(dec), GIF_OK);
  EXPECT_EQ(dec->SWidth, 3);
  ASSERT_EQ(dec->ImageCount, 1);
  EXPECT_EQ(dec->SavedImages[0].RasterBits[0], 1);
  EXPECT_EQ(dec->SavedImages[0].RasterBits[1], 0);
  DGifCloseFile(dec, &err);
}

TEST(Tiff, HasTheCodecsThePrefixBuiltIn) {
  const char* version = TIFFGetVersion();
  std::printf("%.*s\n", static_cast<int>(std::strcspn(version, "\n")), version);
  EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_JPEG));
  EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_OJPEG));
  EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE));
  EXPECT_TRUE(TIFFIsCODECConfigured(COMPRESSION_LZW));
}

TEST(Lcms, SrgbToSrgbKeepsAPixel) {
  std::printf("lcms2 %d\n", cmsGetEncodedCMMversion());
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_NE(srgb, nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(t, nullptr);
  const uint8_t in[3] = {10, 128, 250};
  uint8_t out[3] = {};
  cmsDoTransform(t, in, out, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in[i], 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
}

TEST(Utf8proc, ComposesToNfc) {
  std::printf("utf8proc %s (Unicode %s)\n", utf8proc_version(), utf8proc_unicode_version());
  utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>("e\xCC\x81"));
  ASSERT_NE(nfc, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(nfc), "\xC3\xA9");
  std::free(nfc);
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

TEST(Stb, LoadsABmpFromMemory) {
  // A 2x1 24-bit BMP: file header, BITMAPINFOHEADER, one row padded to 4 bytes (BGR order).
  std::vector<uint8_t> bmp = {'B', 'M'};
  PutLe(bmp, 14 + 40 + 8, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 14 + 40, 4);
  for (uint32_t v : {40u, 2u, 1u}) PutLe(bmp, v, 4);
  PutLe(bmp, 1, 2);
  PutLe(bmp, 24, 2);
  for (int i = 0; i < 6; ++i) PutLe(bmp, 0, 4);
  bmp.insert(bmp.end(), {30, 20, 10, 60, 50, 40, 0, 0});
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(bmp.data(), static_cast<int>(bmp.size()), &w, &h, &n, 3);
  ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
  stbi_image_free(pixels);
}

TEST(Zlib, RoundTrip) {
  std::printf("zlib %s\n", zlibVersion());
  const std::string text(1000, 'p');
  std::vector<Bytef> packed(compressBound(text.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  std::string back(text.size(), '\0');
  uLongf back_size = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size, packed.data(), packed_size), Z_OK);
  EXPECT_EQ(back, text);
}

TEST(Json, ParsesAndDumps) {
  std::printf("nlohmann-json %d.%d.%d\n", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
              NLOHMANN_JSON_VERSION_PATCH);
  EXPECT_EQ(nlohmann::json::parse(R"({"a": [1, "b"]})").dump(), R"({"a":[1,"b"]})");
}

TEST(Threads, JthreadRunsAndJoins) {
  int value = 0;
  {
    std::jthread worker([&value] { value = 7; });
  }
  EXPECT_EQ(value, 7);
}

}  // namespace
