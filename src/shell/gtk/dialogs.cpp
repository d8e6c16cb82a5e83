// The open-files and choose-folder dialogs: built and shown on the main thread, answered to
// the bridge thread that asked, which waits meanwhile.
#include <cctype>
#include <future>

#include "shell/gtk/gtk_shell.h"

namespace shell {
namespace {

// GTK's patterns match case-sensitively; IMG_0001.JPG must pass "*.jpg" all the same.
std::string AnyCase(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct GtkShell::PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<std::vector<std::string>> answer;
};

void GtkShell::CancelDialog(PendingDialog& pending) {
  g_signal_handlers_disconnect_by_data(pending.dialog, &pending);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending.dialog));
  g_object_unref(pending.dialog);
  pending.answer.set_value({});
}

std::vector<std::string> GtkShell::AskFiles(GtkFileChooserAction action, const std::string& title, bool multiple,
                                            const std::vector<app::FileFilter>& filters, const std::string& folder) {
  std::future<std::vector<std::string>> answer;
  const bool shown = OnMain([&] {
    auto pending = std::make_shared<PendingDialog>();
    answer = pending->answer.get_future();
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), action, nullptr, nullptr);
    pending->dialog = dialog;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const app::FileFilter& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.displayName.c_str());
      size_t start = 0;
      while (start <= f.pattern.size()) {
        size_t end = f.pattern.find(';', start);
        if (end == std::string::npos) end = f.pattern.size();
        if (end > start) gtk_file_filter_add_pattern(filter, AnyCase(f.pattern.substr(start, end - start)).c_str());
        start = end + 1;
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the reference
    }
    // Without a current folder the folder chooser ignores a path typed into its location bar.
    if (!folder.empty())
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    else if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    dialogs_.insert(pending);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* self = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(d), "pictavo-shell"));
                       auto* raw = static_cast<PendingDialog*>(data);
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
                         g_slist_free_full(names, g_free);
                       }
                       for (auto it = self->dialogs_.begin(); it != self->dialogs_.end(); ++it) {
                         if (it->get() != raw) continue;
                         const auto done = self->dialogs_.extract(it);  // keeps the dialog alive to answer it
                         g_signal_handlers_disconnect_by_data(d, raw);
                         g_object_unref(d);
                         done.value()->answer.set_value(std::move(paths));
                         break;
                       }
                     }),
                     pending.get());
    g_object_set_data(G_OBJECT(dialog), "pictavo-shell", this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!shown) return {};
  return answer.get();
}

imagecore::Result<std::vector<std::string>> GtkShell::OpenMultipleFilesDialog(const app::OpenDialogOptions& options) {
  return AskFiles(GTK_FILE_CHOOSER_ACTION_OPEN, options.title, options.multiple, options.filters,
                  options.defaultDirectory);
}

imagecore::Result<std::string> GtkShell::ChooseFolderDialog(const std::string& title) {
  std::vector<std::string> chosen = AskFiles(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, false, {}, "");
  return chosen.empty() ? std::string() : chosen.front();
}

}  // namespace shell
