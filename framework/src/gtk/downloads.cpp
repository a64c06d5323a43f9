// Downloads from any page: saved only where the person chooses in the save dialog, and never half-written.
#include "gtk/downloads.hpp"

#include <fcntl.h>  // AT_FDCWD
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/download_name.hpp"
#include "framework/fatal.hpp"

namespace framework {
namespace {

constexpr const char* state_key = "saving-download";

// Why a pause after each dialog: a page that starts a download again as soon as the dialog closes would
// otherwise keep the window behind one dialog after another; the pause leaves time for the keys that go back.
constexpr gint64 pause_after_dialog_us = 3 * G_USEC_PER_SEC;

// One dialog at a time for the whole context, and none during the pause after it.
struct DownloadGuard {
  bool dialog_open = false;
  gint64 refused_until_us = 0;  // monotonic time
};

// One download: where the person chose it goes, and how far it came.
struct SavingDownload {
  std::string chosen_path;  // the person's file
  std::string private_dir;  // beside it, made for this download alone
  std::string engine_path;  // inside private_dir: the only place the engine writes
  bool replace_confirmed = false;
  bool failed = false;
  bool ended = false;
};

SavingDownload& state_of(WebKitDownload* download) {
  return *static_cast<SavingDownload*>(g_object_get_data(G_OBJECT(download), state_key));
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
}

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

void tell_the_person(WebKitDownload* download, const std::string& text) {
  write_stderr_line("download: " + text);
  GtkWidget* message = gtk_message_dialog_new(window_of(download), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                              GTK_BUTTONS_CLOSE, "%s", text.c_str());
  g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(message);
}

std::string error_text(int error) { return std::strerror(error); }

// The private folder holds only what the engine wrote for this download (its intermediate file among them).
void remove_private_dir(const SavingDownload& saving) {
  if (saving.private_dir.empty()) return;
  if (GDir* dir = g_dir_open(saving.private_dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(saving.private_dir.c_str(), name, nullptr);
      unlink(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  if (rmdir(saving.private_dir.c_str()) != 0)
    write_stderr_line("download: cannot remove " + saving.private_dir + ": " + error_text(errno));
}

// Gives the complete file its chosen name: over an existing file only when the person confirmed that.
int move_into_place(const SavingDownload& saving) {
  if (saving.replace_confirmed) return rename(saving.engine_path.c_str(), saving.chosen_path.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, saving.engine_path.c_str(), AT_FDCWD, saving.chosen_path.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL) return errno;
  // Why: some file systems cannot rename without replacing; a hard link never replaces either.
  if (link(saving.engine_path.c_str(), saving.chosen_path.c_str()) != 0) return errno;
  unlink(saving.engine_path.c_str());
  return 0;
}

// The bytes the server announced and the bytes written; the announced count is 0 when it cannot be compared.
struct Completeness {
  guint64 announced = 0;
  guint64 written = 0;
};

// Why: the engine reports a download whose connection closed early as finished, short of its length.
Completeness completeness_of(WebKitDownload* download, const SavingDownload& saving) {
  Completeness seen;
  struct stat written;
  if (stat(saving.engine_path.c_str(), &written) == 0) seen.written = static_cast<guint64>(written.st_size);
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return seen;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  // The announced length counts encoded bytes; the file holds them decoded.
  if (headers != nullptr && soup_message_headers_get_one(headers, "Content-Encoding") != nullptr) return seen;
  seen.announced = webkit_uri_response_get_content_length(response);
  return seen;
}

// Makes the folder where the engine is to write, beside the chosen file; false (and the person told) if it cannot.
bool prepare_private_dir(WebKitDownload* download, SavingDownload& saving) {
  gchar* folder = g_path_get_dirname(saving.chosen_path.c_str());
  gchar* base = g_path_get_basename(saving.chosen_path.c_str());
  gchar* pattern = g_build_filename(folder, ".download-XXXXXX", nullptr);
  bool made = g_mkdtemp_full(pattern, 0700) != nullptr;
  if (made) {
    saving.private_dir = pattern;
    gchar* inside = g_build_filename(pattern, base, nullptr);
    saving.engine_path = inside;
    g_free(inside);
  } else {
    tell_the_person(download, std::string("The download cannot be saved in ") + folder + ": " + error_text(errno));
  }
  g_free(pattern);
  g_free(base);
  g_free(folder);
  return made;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = WEBKIT_DOWNLOAD(data);
  auto* guard = static_cast<DownloadGuard*>(g_object_get_data(G_OBJECT(dialog), "download-guard"));
  guard->dialog_open = false;
  guard->refused_until_us = g_get_monotonic_time() + pause_after_dialog_us;
  SavingDownload& saving = state_of(download);
  gchar* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (saving.ended) {
    // It failed while the dialog was open: nothing was written and nothing is to be.
  } else if (chosen == nullptr) {
    webkit_download_cancel(download);
  } else {
    saving.chosen_path = chosen;
    struct stat existing;
    // Why at this moment: the dialog asked about replacing a file that exists now, and the person agreed.
    saving.replace_confirmed = lstat(chosen, &existing) == 0;
    if (prepare_private_dir(download, saving)) {
      gchar* uri = g_filename_to_uri(saving.engine_path.c_str(), nullptr, nullptr);
      webkit_download_set_allow_overwrite(download, FALSE);
      webkit_download_set_destination(download, uri);
      g_free(uri);
    } else {
      webkit_download_cancel(download);
    }
  }
  g_free(chosen);
  g_object_unref(dialog);
  g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* guard = static_cast<DownloadGuard*>(data);
  if (guard->dialog_open || g_get_monotonic_time() < guard->refused_until_us) {
    write_stderr_line(guard->dialog_open ? "download: refused, the save dialog is already open"
                                         : "download: refused, a save dialog has just closed");
    webkit_download_cancel(download);
    return TRUE;  // the engine's own destination is never used
  }
  guard->dialog_open = true;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save the download", window_of(download),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, safe_download_name(suggested != nullptr ? suggested : "").c_str());
  g_object_set_data(G_OBJECT(dialog), "download-guard", guard);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

// Why: should the engine ever write elsewhere than it was told, that download does not go on.
void on_created_destination(WebKitDownload* download, const gchar* destination, gpointer) {
  SavingDownload& saving = state_of(download);
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  if (path == nullptr || saving.engine_path != path) {
    write_stderr_line(std::string("download: the engine chose ") + destination + "; cancelled");
    webkit_download_cancel(download);
  }
  g_free(path);
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  SavingDownload& saving = state_of(download);
  saving.failed = true;
  const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (!cancelled && !saving.chosen_path.empty()) {
    tell_the_person(download, "The download of " + saving.chosen_path + " failed: " + error->message);
  }
}

// The engine emits this last, after "failed" too.
void on_finished(WebKitDownload* download, gpointer) {
  SavingDownload& saving = state_of(download);
  saving.ended = true;
  if (saving.engine_path.empty()) return;
  if (!saving.failed) {
    if (Completeness seen = completeness_of(download, saving); seen.announced != 0 && seen.written != seen.announced)
      tell_the_person(download, "The download of " + saving.chosen_path +
                                    " was cut off: " + std::to_string(seen.written) + " of " +
                                    std::to_string(seen.announced) + " bytes arrived");
    else if (int error = move_into_place(saving); error != 0)
      tell_the_person(download, "The download cannot be saved as " + saving.chosen_path + ": " + error_text(error));
  }
  remove_private_dir(saving);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer guard) {
  g_object_set_data_full(G_OBJECT(download), state_key, new SavingDownload,
                         [](gpointer saving) { delete static_cast<SavingDownload*>(saving); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), guard);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void guard_downloads(WebKitWebContext* context) {
  auto* guard = new DownloadGuard;
  g_object_set_data_full(G_OBJECT(context), "download-guard", guard,
                         [](gpointer data) { delete static_cast<DownloadGuard*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), guard);
}

}  // namespace framework
