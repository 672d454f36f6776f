// The floor of the window benchmark: a bare GTK window holding one WebKitGTK view, the same
// toolkit and engine as the application and nothing else. WebKitWebDriver starts it like the
// application (--automation) and reads the same timing mark from its page.
//   bare-window [--automation] <page URL>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data)
{
    (void)session;
    (void)data;
    return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data)
{
    (void)context;
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare-window");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv)
{
    gboolean automation = FALSE;
    char const* url = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--automation") == 0)
            automation = TRUE;
        else
            url = argv[i];
    }
    if (!url) {
        fprintf(stderr, "usage: bare-window [--automation] <page URL>\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
        automation, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The application's main window size, so both lay out and paint the same area.
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(view, url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
