// The app:// scheme: the embedded page's files, and the bridge at /__bridge/<Method>, whose
// answers go back as response bodies so that a large answer never stalls the main loop.
#include <libsoup/soup.h>

#include <cstring>
#include <optional>

#include "platform/threads.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/paced_stream.h"

namespace shell {
namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'; worker-src 'none'; "
    "media-src 'none'; font-src 'none'; manifest-src 'none'; frame-ancestors 'none'";

// Answers with `body`, which the stream reads in place; `owner` is freed with the stream.
void Respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* type, const char* data,
             size_t size, GDestroyNotify freeData, gpointer owner, bool page = false,
             const std::string& movedImages = {}) {
  GBytes* bytes = g_bytes_new_with_free_func(data, size, freeData, owner);
  GInputStream* stream = NewPacedStream(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers given here replace the ones WebKit derives, the content type among them.
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (page) soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  if (!movedImages.empty()) soup_message_headers_append(headers, "X-Pictavo-Moved-Images", movedImages.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void RespondText(WebKitURISchemeRequest* request, int status, const char* reason, std::string text) {
  auto* owned = new std::string(std::move(text));
  Respond(
      request, status, reason, "text/plain", owned->data(), owned->size(),
      +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

std::string ReadBody(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // The body of a fetch is already in memory; this read does not wait.
  char chunk[65536];
  gssize n;
  while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0) body.append(chunk, n);
  g_object_unref(stream);
  return body;
}

void RespondServed(WebKitURISchemeRequest* request, std::optional<PageBlobs::Served> served) {
  if (!served) return RespondText(request, 404, "Not Found", "Not found");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(served->bytes, &size));
  Respond(
      request, 200, "OK", served->mime.c_str(), data, size, +[](gpointer b) { g_bytes_unref(static_cast<GBytes*>(b)); },
      served->bytes);
}

struct Reply {
  GtkShell* shell;
  WebKitURISchemeRequest* request;
  bool ok;
  std::string body;
  std::string movedImages;  // JSON list of the images the page fetches to complete the body
};

}  // namespace

void GtkShell::HandleSchemeRequest(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!IsPageUri(uri) || !path) return RespondText(request, 404, "Not Found", "Not found");
  const std::string_view p(path);
  constexpr std::string_view kBridge = "/__bridge/";
  if (p.starts_with(kBridge)) return ServeBridge(request, std::string(p.substr(kBridge.size())));
  constexpr std::string_view kBlob = "/__blob/";
  if (p.starts_with(kBlob)) return ServeBlob(request, std::string(p.substr(kBlob.size())));
  ServeAsset(request, std::string(p));
}

void GtkShell::ServeAsset(WebKitURISchemeRequest* request, const std::string& path) {
  const std::string name = path == "/" ? "/index.html" : path;
  const EmbeddedFile* file = settings_.assets->Find(name);
  if (!file) return RespondText(request, 404, "Not Found", "Not found");
  const std::string type(MimeTypeOf(name));
  Respond(request, 200, "OK", type.c_str(), file->bytes.data(), file->bytes.size(), nullptr, nullptr,
          name == "/index.html");
}

bool GtkShell::FromOurPage(WebKitURISchemeRequest* request) {
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  return view_ && from == WEBKIT_WEB_VIEW(view_) && IsPageUri(webkit_web_view_get_uri(from));
}

void GtkShell::ServeBlob(WebKitURISchemeRequest* request, const std::string& address) {
  if (!FromOurPage(request)) return RespondText(request, 403, "Forbidden", "Forbidden");
  const size_t slash = address.find('/');
  if (slash == std::string::npos) return RespondText(request, 404, "Not Found", "Not found");
  std::string token = address.substr(0, slash), what = address.substr(slash + 1);
  if (!blobs_.NeedsWork(token, what)) return RespondServed(request, blobs_.Serve(token, what));
  // A fitted rendition decodes the whole image: never on this thread. A preview's picture goes
  // before the list's renditions: after a shoot 200 of them wait, and the first preview waited
  // seconds behind them.
  g_object_ref(request);
  const bool preview = !blobs_.ListPicture(token);
  const bool queued = InBackground([this, request, token = std::move(token), what = std::move(what)] {
    struct Done {
      GtkShell* shell;
      WebKitURISchemeRequest* request;
      std::optional<PageBlobs::Served> served;
    };
    // A window closing does not wait for the renditions still asked for.
    auto* done = new Done{this, request, Closing() ? std::nullopt : blobs_.Serve(token, what)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* d = static_cast<Done*>(data);
          if (!d->shell->Closing()) {
            RespondServed(d->request, std::move(d->served));
          } else if (d->served) {
            g_bytes_unref(d->served->bytes);
          }
          g_object_unref(d->request);
          delete d;
          return G_SOURCE_REMOVE;
        },
        done, nullptr);
  }, preview);
  if (!queued) g_object_unref(request);
}

bool GtkShell::InBackground(std::function<void()> job, bool first) {
  std::scoped_lock lock(mu_);
  if (closing_) return false;
  (first ? firstJobs_ : jobs_).push_back(std::move(job));
  if (jobWorkers_ >= kBackgroundWorkers) return true;
  ++jobWorkers_;
  // The list asks for 200 renditions at once: a few threads take them in order, rather than a
  // thread each decoding its picture at the same time as all the others.
  hooks_.emplace_back([this] {
    platform::LowerThisThread(kBackgroundNiceness);
    for (;;) {
      std::function<void()> next;
      {
        std::scoped_lock lock(mu_);
        auto& queue = firstJobs_.empty() ? jobs_ : firstJobs_;
        if (queue.empty()) {
          --jobWorkers_;
          return;
        }
        next = std::move(queue.front());
        queue.pop_front();
      }
      next();
    }
  });
  return true;
}

void GtkShell::ServeBridge(WebKitURISchemeRequest* request, const std::string& method) {
  // Only the embedded page, shown in our view, may call the backend.
  if (!FromOurPage(request)) return RespondText(request, 403, "Forbidden", "Forbidden");
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0)
    return RespondText(request, 405, "Method Not Allowed", "The bridge takes POST requests");
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin && std::strcmp(origin, "app://localhost") != 0)
      return RespondText(request, 403, "Forbidden", "Forbidden");
  }

  app::Json args = app::ParseJson(ReadBody(request));
  if (!args.is_array()) return RespondText(request, 400, "Bad Request", "The arguments must be a JSON array");

  g_object_ref(request);
  const app::BridgeMethod* row = app::FindBridgeMethod(method);
  const app::Pictures pictures = row ? row->pictures : app::Pictures::kNone;
  dispatcher_.CallAsync(method, std::move(args), [this, request, pictures](app::Answer answer) {
    // Serialised here, on the call's own thread, not on the main thread.
    std::string moved;
    if (answer.ok) {
      app::Json images = blobs_.MoveOutPictures(answer.result, pictures);
      if (!images.empty()) moved = app::Dump(images);
    }
    auto* reply = new Reply{this, request, answer.ok, answer.ok ? app::Dump(answer.result) : std::move(answer.error),
                            std::move(moved)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* r = static_cast<Reply*>(data);
          if (r->shell->Closing()) {
            g_object_unref(r->request);
            delete r;
            return G_SOURCE_REMOVE;
          }
          // The Reply lives on with the body until WebKit has read it.
          WebKitURISchemeRequest* request = r->request;
          Respond(
              request, r->ok ? 200 : 500, r->ok ? "OK" : "Error", r->ok ? "application/json" : "text/plain",
              r->body.data(), r->body.size(), +[](gpointer p) { delete static_cast<Reply*>(p); }, r, false,
              r->movedImages);
          g_object_unref(request);
          return G_SOURCE_REMOVE;
        },
        reply, nullptr);
  });
}

}  // namespace shell
