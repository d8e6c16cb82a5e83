// The bridge's own rules: argument counts, JSON types, missing and unknown keys, errors as text.
#include "app/fixture.h"

namespace apptest {
namespace {

using Dispatch = AppTest;

TEST_F(Dispatch, WrongArgumentCountIsRefusedWithoutRunningTheMethod) {
  const std::string id = Import(Write("a.jpg"));
  // RemoveImage with one argument too many would otherwise remove the image.
  EXPECT_FALSE(Call("RemoveImage", Json::array({id, "extra"})).ok);
  EXPECT_FALSE(Call("RemoveImage", Json::array()).ok);
  EXPECT_TRUE(app.source(id).has_value());
  EXPECT_FALSE(Call("CancelExport", Json::array({1})).ok);
  EXPECT_FALSE(Call("Export", Json::object()).ok);  // not an array
  EXPECT_EQ(Err("Nope", Json::array()), "Unknown method: Nope");
  EXPECT_FALSE(Call("source", Json::array({id})).ok);  // internal helpers are not bound
}

TEST_F(Dispatch, WrongJsonTypesAreRefused) {
  const std::string id = Import(Write("a.jpg"));
  const Json variants = Json::array({Variant("", JpgOptions())});
  struct Case {
    std::string method;
    Json args;
  } cases[] = {
      {"RemoveImage", Json::array({42})},
      {"ImportPaths", Json::array({"/a.jpg"})},
      {"ImportPaths", Json::array({Json::array({1})})},
      {"PreviewVariants", Json::array({id, "t", variants, "true"})},
      {"PreviewVariants", Json::array({id, "t", variants, 1})},
      {"PreviewVariants", Json::array({id, "t", Json::object(), false})},
      {"Preview", Json::array({id, Json{{"quality", 1.5}}, "t"})},
      {"Preview", Json::array({id, Json{{"quality", "12"}}, "t"})},
      {"Preview", Json::array({id, Json{{"quality", 1e3}}, "t"})},
      {"Preview", Json::array({id, Json{{"width", 18446744073709551615ull}}, "t"})},
      {"Preview", Json::array({id, Json{{"crop", 1}}, "t"})},
      {"Preview", Json::array({id, Json::array(), "t"})},
      {"Export", Json::array({Json{{"items", Json::object()}}})},
      {"Export", Json::array({Json{{"items", Json::array({Json{{"id", 7}}})}}})},
      {"Export", Json::array({Json{{"variants", Json::array({Json{{"key", false}}})}}})},
  };
  for (const Case& c : cases) {
    app::Answer a = Call(c.method, c.args);
    EXPECT_FALSE(a.ok) << c.method << " " << c.args.dump();
    EXPECT_FALSE(a.error.empty());
  }
  EXPECT_TRUE(app.source(id).has_value());
}

TEST_F(Dispatch, MissingKeysAndNullTakeZeroValuesAndUnknownKeysAreIgnored) {
  const std::string id = Import(Write("a.jpg"));
  // Options with only "quality": the zero format fails validation inside the method, which
  // shows the method ran with zero values rather than the bridge refusing the call.
  Json options = JpgOptions();
  options["unknown"] = Json::array({1, 2});
  options["padding"] = nullptr;
  options["width"] = 9223372036854775807LL;  // the largest 64-bit integer is still an integer
  app::Answer big = Call("Preview", Json::array({id, options, nullptr}));
  EXPECT_FALSE(big.ok);
  EXPECT_FALSE(big.error.find("argument") != std::string::npos) << big.error;  // Validate's text
  options["width"] = 32;
  Json preview = Ok("Preview", Json::array({id, options, nullptr}));
  EXPECT_EQ(preview["width"], 32);
  EXPECT_EQ(preview["filename"], imagecore::Slug("") + ".jpg");
  // An Export request with no keys at all reaches the method: its first check answers.
  EXPECT_EQ(Err("Export", Json::array({Json::object()})), Err("Export", Json::array({nullptr})));
}

TEST_F(Dispatch, MethodErrorsArriveAsTheirExactText) {
  EXPECT_EQ(Err("Export", Json::array({Json{{"variants", Json::array({Variant("", JpgOptions())})}}})),
            "Select between 1 and 200 images to export");
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// The answers' data URLs are tens to hundreds of MB: they must reach the JSON value as the very
// buffers the backend made, in the keys' order.
TEST(Records, AnswersTakeTheirDataUrlsWithoutCopying) {
  const std::string url = "data:image/png;base64," + std::string(4096, 'A');
  app::ImportResult imported;
  for (int i = 0; i < 3; ++i) imported.Items.push_back({"id", "a.png", "a", 1, 1, 1, url});
  imported.Errors = {"b.txt: unsupported format"};
  const char* thumbnail = imported.Items[2].Thumbnail.data();
  const app::Json items = app::ToJson(std::move(imported));
  EXPECT_EQ(items["items"][2]["thumbnail"].get_ref<const std::string&>().data(), thumbnail);
  EXPECT_EQ(app::Dump(items["items"][0]).substr(0, 30), R"({"id":"id","name":"a.png","tit)");

  app::PreviewSet set;
  set.Original = imagecore::Preview{url, 1, 1, 0, ""};
  set.Variants.push_back({"article", imagecore::Preview{url, 1, 1, 9, "a-article.jpg"}});
  const char* original = set.Original->URL.data();
  const char* variant = set.Variants[0].Preview.URL.data();
  const app::Json previews = app::ToJson(std::move(set));
  EXPECT_EQ(previews["original"]["url"].get_ref<const std::string&>().data(), original);
  EXPECT_EQ(previews["variants"][0]["preview"]["url"].get_ref<const std::string&>().data(), variant);
  EXPECT_EQ(app::Dump(previews["variants"][0]["preview"]).substr(0, 6), R"({"url")");
}

}  // namespace
}  // namespace apptest
