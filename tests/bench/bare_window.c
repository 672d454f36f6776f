// The floor of the window benchmark: a bare GTK window holding one WebKitGTK view, the same
// toolkit and engine as the application and nothing else. WebKitWebDriver starts it with
// --automation where keys are typed into it; a start that is only timed is a plain exec, as a
// writer starts a program, and the page hands its times to --report (one line each).
//   bare-window [--automation] [--report FILE] <page URL>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;
static FILE* report;

static void on_report(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data)
{
    (void)content;
    (void)data;
    char* line = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    fprintf(report, "%s\n", line);
    fflush(report);
    g_free(line);
}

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
        else if (strcmp(argv[i], "--report") == 0 && i + 1 < argc)
            report = fopen(argv[++i], "a");
        else
            url = argv[i];
    }
    if (!url) {
        fprintf(stderr, "usage: bare-window [--automation] [--report FILE] <page URL>\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (report) {
        webkit_user_content_manager_register_script_message_handler(content, "bench");
        g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_report), NULL);
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
        "is-controlled-by-automation", automation, NULL));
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
