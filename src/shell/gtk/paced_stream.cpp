// GInputStream subclass: synchronous reads copy from the bytes; asynchronous ones do the same
// but hand their result back through an idle source, after any pending redraw.
#include "shell/gtk/paced_stream.h"

#include <algorithm>
#include <cstring>

namespace shell {
namespace {

struct PacedStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
};

struct PacedStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(PacedStream, paced_stream, G_TYPE_INPUT_STREAM)

gssize Read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<PacedStream*>(stream);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min(count, size - self->offset);
  std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

void ReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  // Below the frame clock's redraw priority, so drawing goes first whenever it is due.
  g_task_set_priority(task, G_PRIORITY_DEFAULT_IDLE);
  g_task_return_int(task, Read(stream, buffer, count, cancellable, nullptr));
  g_object_unref(task);
}

gssize ReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean Close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void Finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<PacedStream*>(object)->bytes);
  G_OBJECT_CLASS(paced_stream_parent_class)->finalize(object);
}

void paced_stream_class_init(PacedStreamClass* klass) {
  auto* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = Read;
  stream->read_async = ReadAsync;
  stream->read_finish = ReadFinish;
  stream->close_fn = Close;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
}

void paced_stream_init(PacedStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
}

}  // namespace

GInputStream* NewPacedStream(GBytes* bytes) {
  auto* stream = static_cast<PacedStream*>(g_object_new(paced_stream_get_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(stream);
}

}  // namespace shell
