// File drops from other programs: their paths go to the page's drop handler and the web view
// never sees the drop, so it cannot open or navigate to a dropped file. Drags inside the page
// (source widget set) stay with the web view.
#include "shell/gtk/gtk_shell.h"

namespace shell {
namespace {

// Drags from other programs are answered here, not by the page: whatever the page's own drag
// handlers would say, a file drag anywhere on the window is accepted.
bool OursToTake(GtkShell* shell, GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && shell->settings().deliverFileDrops &&
         !shell->settings().webViewAcceptsDrops;
}

gboolean OnDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!OursToTake(static_cast<GtkShell*>(data), context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  const GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  bool offersFiles = false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    offersFiles = offersFiles || GDK_POINTER_TO_ATOM(t->data) == uriList;
  gdk_drag_status(context, offersFiles ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

void OnDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (OursToTake(static_cast<GtkShell*>(data), context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (!OursToTake(shell, context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  shell->dropPending = true;
  shell->dropX = x;
  shell->dropY = y;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  // Data the web view asked for while the drag moved over it is the web view's.
  if (!shell->dropPending || gtk_drag_get_source_widget(context) != nullptr) return;
  shell->dropPending = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      // Only local files have a path; anything else is dropped silently.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) shell->DeliverDrop(shell->dropX, shell->dropY, paths);
}

}  // namespace

void ConnectDrops(GtkShell* shell) {
  // Connected before WebKit's own class handlers run, so stopping the emission keeps them out.
  g_signal_connect(shell->view(), "drag-motion", G_CALLBACK(OnDragMotion), shell);
  g_signal_connect(shell->view(), "drag-leave", G_CALLBACK(OnDragLeave), shell);
  g_signal_connect(shell->view(), "drag-drop", G_CALLBACK(OnDragDrop), shell);
  g_signal_connect(shell->view(), "drag-data-received", G_CALLBACK(OnDragDataReceived), shell);
}

}  // namespace shell
