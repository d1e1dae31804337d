/* The floor for the real shell's hand-over figures: a minimal WebKitGTK
 * window that loads one address and answers the page's bare script messages
 * with the length of their text, and nothing else. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

static gboolean on_bare(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                        gpointer data) {
  (void)manager;
  (void)data;
  char *text = jsc_value_to_string(value);
  const double length = text != NULL ? (double)strlen(text) : -1.0;
  g_free(text);
  JSCValue *answer = jsc_value_new_number(jsc_value_get_context(value), length);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void on_destroy(GtkWidget *w, gpointer data) {
  (void)w;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  if (argc < 2) return 64;
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget *view = webkit_web_view_new();
  WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_bare), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
